#pragma once

#include <QString>

namespace plenk {

// Values fixed per installation, read from one place: the file "config.ini" in the data
// directory (section [plenk]) overrides the documented defaults. No call site hard-wires them.
class AppConfig {
public:
    AppConfig() = default;
    // Reads dataDirectory/config.ini when it exists.
    explicit AppConfig(const QString &dataDirectory);

    // Shown under "备案号" in the About section; empty by default.
    [[nodiscard]] const QString &filingNumber() const { return m_filingNumber; }
    // Key text of the stored records' cipher (32 characters). Data written under one key
    // text is readable only under the same one.
    [[nodiscard]] const QString &storeKeyText() const { return m_storeKeyText; }
    // Initialisation-vector text (16 characters) of both the stored-record and the wire
    // cipher; every instance that exchanges data with another must use the same one.
    [[nodiscard]] const QString &cipherIvText() const { return m_cipherIvText; }
    // The maker's web site and issue tracker, opened from the About section.
    [[nodiscard]] const QString &websiteUrl() const { return m_websiteUrl; }
    [[nodiscard]] const QString &feedbackUrl() const { return m_feedbackUrl; }
    // Host (and optional ":port") of the DNS provider's API that the domain binding calls.
    [[nodiscard]] const QString &ddnsEndpoint() const { return m_ddnsEndpoint; }

private:
    QString m_filingNumber;
    QString m_websiteUrl = QStringLiteral("https://orvane.com");
    QString m_feedbackUrl = QStringLiteral("https://orvane.com/feedback");
    QString m_storeKeyText = QStringLiteral("7c3e9a15d04b86f2e1a97c5b30d8f46e");
    QString m_cipherIvText = QStringLiteral("mkqtdzrwbhxvjnsl");
    QString m_ddnsEndpoint = QStringLiteral("alidns.aliyuncs.com");
};

} // namespace plenk
