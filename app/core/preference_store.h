#pragma once

#include <QJsonValue>
#include <QString>

#include <memory>

class QSettings;

namespace plenk {

// Small user choices that survive a restart ("viewRatio", "history", "authCode"). Each entry is
// stored as the JSON text of a one-member object named after its key: {"viewRatio":300.5}.
class PreferenceStore {
public:
    // Entries live in an INI file at filePath.
    explicit PreferenceStore(const QString &filePath);
    ~PreferenceStore();

    // The member `key` of the stored entry, or `defaultValue` unchanged when there is none.
    [[nodiscard]] QJsonValue readPreference(const QString &key, const QJsonValue &defaultValue = {}) const;
    // Written through Qt's settings cache; the file follows without the caller waiting.
    void writePreference(const QString &key, const QJsonValue &value);
    // The stored text itself, as it sits in the file.
    [[nodiscard]] QString storedText(const QString &key) const;
    void sync();

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace plenk
