#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace plenk {

// The application's assets by name ("AssetManifest.json", "assets/locale_zh.json", ...),
// read from the resources compiled into the app, or from a directory in tests. An asset once
// read stays in memory.
class AssetBundle {
public:
    // root is a resource prefix (":/") or a directory path.
    explicit AssetBundle(QString root = QStringLiteral(":/"));

    // The asset's text, or nothing when there is no such asset.
    [[nodiscard]] std::optional<QString> loadString(const QString &name);
    [[nodiscard]] std::optional<QByteArray> loadBytes(const QString &name) const;

private:
    QString m_root;
    QHash<QString, QString> m_cache;
};

} // namespace plenk
