/*
 * Maps the texts of the interface through one table per process. load() reads the asset manifest,
 * lets chooseLocaleAsset() pick a locale file and fills the table; tr() and language() then only
 * read it. Before load(), or when no locale file fits, tr() gives texts back as written and the
 * language is "zh".
 */
#include "core/text_resources.h"

#include "core/app_exception.h"
#include "core/asset_bundle.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace plenk {

namespace {

struct Table {
    QHash<QString, QString> texts;
    // The texts are written in Chinese: without a locale file they stay so.
    QString language = QStringLiteral("zh");
    bool loaded = false;
};

Table &table() {
    static Table t;
    return t;
}

// assetName serves only the error text, so that a failed start tells which file is at fault.
QJsonObject parseObject(const QString &text, const QString &assetName) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw StartError(QStringLiteral("%1 is not valid JSON: %2").arg(assetName, error.errorString()));
    if (!document.isObject())
        throw StartError(QStringLiteral("%1 is not a JSON object").arg(assetName));
    return document.object();
}

} // namespace

QString TextResources::tr(const QString &text) {
    const Table &t = table();
    const auto it = t.texts.constFind(text);
    return it == t.texts.cend() ? text : *it;
}

std::optional<QString> TextResources::chooseLocaleAsset(const QStringList &assetNames,
                                                        const QString &localeName) {
    // "zh_CN.UTF-8" becomes "zh_CN" here, which looks for assets/locale_zh_CN.json; failing that,
    // "zh" looks for assets/locale_zh.json.
    const QString full = localeName.section(QLatin1Char('.'), 0, 0);
    const auto fileFor = [](const QString &locale) {
        return QStringLiteral("assets/locale_") + locale + QStringLiteral(".json");
    };
    if (assetNames.contains(fileFor(full)))
        return fileFor(full);
    const QString language = full.section(QLatin1Char('_'), 0, 0);
    if (assetNames.contains(fileFor(language)))
        return fileFor(language);
    return std::nullopt;
}

void TextResources::load(AssetBundle &assets, const QString &localeName) {
    Table &t = table();
    if (t.loaded)
        return;
    const QString manifestName = QStringLiteral("AssetManifest.json");
    const auto manifestText = assets.loadString(manifestName);
    if (!manifestText)
        throw StartError(QStringLiteral("%1 is missing").arg(manifestName));
    QStringList localeNames;
    // Only the manifest's keys matter here; its values are not read.
    for (const QString &name : parseObject(*manifestText, manifestName).keys()) {
        if (name.startsWith(QLatin1String("assets/locale")))
            localeNames << name;
    }
    const auto chosen = chooseLocaleAsset(localeNames, localeName);
    if (!chosen) {
        // Finding no locale file is a normal outcome, so it counts as loaded and later calls
        // return at once.
        t.loaded = true;
        return;
    }
    const auto localeText = assets.loadString(*chosen);
    if (!localeText)
        throw StartError(QStringLiteral("%1 is listed but missing").arg(*chosen));
    // Collected apart from the table: if an entry throws, the table stays as it was and unloaded,
    // so load() can be tried again.
    QHash<QString, QString> texts;
    const QJsonObject object = parseObject(*localeText, *chosen);
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            throw StartError(QStringLiteral("%1: the entry \"%2\" is not a text").arg(*chosen, it.key()));
        texts.insert(it.key(), it.value().toString());
    }
    t.texts = std::move(texts);
    // Cuts the language out of the file name: "assets/locale_zh_CN.json" gives "zh_CN.json", then
    // "zh_CN", then "zh".
    t.language = chosen->section(QLatin1Char('_'), 1).section(QLatin1Char('.'), 0, 0).section(QLatin1Char('_'), 0, 0);
    t.loaded = true;
}

QString TextResources::language() { return table().language; }

QString TextResources::platformLocaleName() {
    // The POSIX variables carry the full form ("zh_CN.UTF-8"); Windows has only Qt's answer.
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // The order is the POSIX precedence, LC_ALL overriding the others; a variable set to an
        // empty text counts as unset.
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    return QLocale::system().name();
}


void TextResources::resetForTesting() { table() = Table{}; }

} // namespace plenk
