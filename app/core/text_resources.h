#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace plenk {

class AssetBundle;

// The text lookup: every user-visible text is written in Chinese where it is used and passed
// through TextResources::tr, which maps it through the locale file chosen at start (or leaves
// it as written). Call it through the class; Qt's own QObject::tr is a different thing.
class TextResources {
public:
    [[nodiscard]] static QString tr(const QString &text);

    // Chooses the locale file for localeName ("zh_CN.UTF-8") among the manifest's asset names:
    // the full name before ".", then the language before "_".
    [[nodiscard]] static std::optional<QString> chooseLocaleAsset(const QStringList &assetNames,
                                                                  const QString &localeName);

    // Loads once per process. Throws StartError for a malformed asset list or locale file.
    static void load(AssetBundle &assets, const QString &localeName);
    // The language the interface speaks: that of the locale file loaded ("zh" for
    // "assets/locale_zh.json"), or "zh", the language the texts are written in.
    [[nodiscard]] static QString language();
    // The platform's locale name, e.g. "zh_CN.UTF-8".
    [[nodiscard]] static QString platformLocaleName();

    static void resetForTesting();
};


} // namespace plenk
