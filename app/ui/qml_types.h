#pragma once

#include "core/app_info.h"
#include "core/restart_scope.h"
#include "core/service_registry.h"
#include "core/text_resources.h"
#include "domain/main_controller.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

namespace plenk {

// The types of the layers below that the screens use by name. Those layers know nothing of QML
// (plenk-server links them without it); the screens' module registers them here.

// `AppInfo.version`, ...: the registered instance.
struct AppInfoForQml {
    Q_GADGET
    QML_FOREIGN(plenk::AppInfo)
    QML_NAMED_ELEMENT(AppInfo)
    QML_SINGLETON

public:
    static AppInfo *create(QQmlEngine *, QJSEngine *) {
        AppInfo *info = &service<AppInfo>();
        QQmlEngine::setObjectOwnership(info, QQmlEngine::CppOwnership);
        return info;
    }
};

// `RestartScope.session`, `RestartScope.restart(...)`: the registered instance.
struct RestartScopeForQml {
    Q_GADGET
    QML_FOREIGN(plenk::RestartScope)
    QML_NAMED_ELEMENT(RestartScope)
    QML_SINGLETON

public:
    static RestartScope *create(QQmlEngine *, QJSEngine *) {
        RestartScope *scope = &service<RestartScope>();
        QQmlEngine::setObjectOwnership(scope, QQmlEngine::CppOwnership);
        return scope;
    }
};

// A session's record operations, as a property type of the view-models.
struct MainControllerForQml {
    Q_GADGET
    QML_FOREIGN(plenk::MainController)
    QML_NAMED_ELEMENT(MainController)
    QML_UNCREATABLE("made with each session")
};

// tr for QML: `Texts.tr("全部待办")`.
class TextLookup final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Texts)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE [[nodiscard]] QString tr(const QString &text) const { return TextResources::tr(text); }
};

} // namespace plenk
