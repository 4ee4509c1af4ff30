#include "core/preference_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace plenk {

PreferenceStore::PreferenceStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

PreferenceStore::~PreferenceStore() = default;

QJsonValue PreferenceStore::readPreference(const QString &key, const QJsonValue &defaultValue) const {
    const QVariant stored = m_settings->value(key);
    if (!stored.isValid())
        return defaultValue;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(stored.toString().toUtf8(), &error);
    // An entry that is not our one-member form (edited by hand, written by another tool) reads
    // as absent rather than ending the caller.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return defaultValue;
    return document.object().value(key);
}

void PreferenceStore::writePreference(const QString &key, const QJsonValue &value) {
    const QJsonObject entry{{key, value}};
    m_settings->setValue(key, QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)));
}

QString PreferenceStore::storedText(const QString &key) const { return m_settings->value(key).toString(); }

void PreferenceStore::sync() { m_settings->sync(); }

} // namespace plenk
