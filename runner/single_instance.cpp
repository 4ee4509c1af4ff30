#include "single_instance.h"

#include "core/text_resources.h"

#include <QCryptographicHash>
#include <QDir>

namespace plenk::runner {

QString SingleInstance::windowTitle() { return TextResources::tr(QStringLiteral("Orvane待办")); }

QString SingleInstance::keyFor(const QString &dataDirectory) {
    const QByteArray user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME")).toUtf8();
    const QByteArray path = QDir::cleanPath(dataDirectory).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(user + '\0' + path, QCryptographicHash::Sha256);
    return QStringLiteral("plenk-") + QString::fromLatin1(digest.toHex().left(24));
}

} // namespace plenk::runner
