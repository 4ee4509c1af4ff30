/*
 * Overlays the defaults set in the class with the values of an INI file, once, at construction;
 * later edits to the file do not reach this object.
 */
#include "core/app_config.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace plenk {

AppConfig::AppConfig(const QString &dataDirectory) {
    const QString path = QDir(dataDirectory).filePath(QStringLiteral("config.ini"));
    if (!QFileInfo::exists(path))
        return;
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("plenk"));
    // The member's current value is the fallback, so a missing key keeps its default.
    m_filingNumber = file.value(QStringLiteral("filingNumber"), m_filingNumber).toString();
    m_websiteUrl = file.value(QStringLiteral("websiteUrl"), m_websiteUrl).toString();
    m_feedbackUrl = file.value(QStringLiteral("feedbackUrl"), m_feedbackUrl).toString();
    m_storeKeyText = file.value(QStringLiteral("storeKeyText"), m_storeKeyText).toString();
    m_cipherIvText = file.value(QStringLiteral("cipherIvText"), m_cipherIvText).toString();
    m_ddnsEndpoint = file.value(QStringLiteral("ddnsEndpoint"), m_ddnsEndpoint).toString();
}

} // namespace plenk
