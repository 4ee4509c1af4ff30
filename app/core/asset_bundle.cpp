/*
 * Reads assets by joining a root and a name; decoded texts are kept in a hash, raw bytes are read
 * anew on each call.
 */
#include "core/asset_bundle.h"

#include <QFile>

namespace plenk {

AssetBundle::AssetBundle(QString root) : m_root(std::move(root)) {
    if (!m_root.endsWith(QLatin1Char('/')))
        m_root += QLatin1Char('/');
}

std::optional<QByteArray> AssetBundle::loadBytes(const QString &name) const {
    QFile file(m_root + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QString> AssetBundle::loadString(const QString &name) {
    if (const auto it = m_cache.constFind(name); it != m_cache.cend())
        return *it;
    const auto bytes = loadBytes(name);
    // A miss is not cached, so a later call tries the file again.
    if (!bytes)
        return std::nullopt;
    return *m_cache.insert(name, QString::fromUtf8(*bytes));
}

} // namespace plenk
