#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace plenk {

// Where a ModalSheet sits: ModalPosition.Top, ModalPosition.Center, ModalPosition.Bottom.
namespace ModalPosition {
Q_NAMESPACE
QML_ELEMENT

enum Value { Top, Center, Bottom };
Q_ENUM_NS(Value)

} // namespace ModalPosition

} // namespace plenk
