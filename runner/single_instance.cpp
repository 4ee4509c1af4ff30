/*
 * Derives the names by which starts recognise each other: a window title and a hashed key.
 */
#include "single_instance.h"

#include "core/app_info.h"

#include <QCryptographicHash>
#include <QDir>

namespace plenk::runner {

QString SingleInstance::windowTitle() { return AppInfo::productName(); }

QString SingleInstance::keyFor(const QString &dataDirectory) {
    const QByteArray user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME")).toUtf8();
    const QByteArray path = QDir::cleanPath(dataDirectory).toUtf8();
    // The zero byte keeps the parts apart: "a" with "b/c" and "ab" with "/c" would otherwise hash
    // alike.
    const QByteArray digest = QCryptographicHash::hash(user + '\0' + path, QCryptographicHash::Sha256);
    return QStringLiteral("plenk-") + QString::fromLatin1(digest.toHex().left(24));
}

} // namespace plenk::runner
