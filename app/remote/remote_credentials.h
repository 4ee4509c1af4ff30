#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace plenk {

class PreferenceStore;

// What this instance holds to reach other instances' servers, kept across restarts and
// protected for the user:
// - the authorisation code (the MD5 of the remote login password in lower-case hex), for
//   servers that do not offer the secure link; one code serves every such address (preference
//   "authCode");
// - per address, the device id and key a server gave this device over the secure link (preference
//   "linkDevices"), which replace the code there;
// - the addresses that once opened a secure session (preference "linkAddresses", not secret):
//   the code is never sent to them again.
class RemoteCredentials {
public:
    struct LinkDevice {
        QString id;
        QByteArray key; // 32 bytes
    };

    RemoteCredentials(PreferenceStore &preferences, QString dataDirectory);

    [[nodiscard]] const QString &authCode() const { return m_authCode; }
    // Replaces the code and stores it protected.
    void setAuthCode(const QString &code);

    // The device this instance registered at the address (its key text), if any.
    [[nodiscard]] std::optional<LinkDevice> linkDevice(const QString &address) const;
    // Stores (or, with nullopt, forgets) the device of an address, protected.
    void setLinkDevice(const QString &address, const std::optional<LinkDevice> &device);
    // Whether a secure session was ever opened at the address.
    [[nodiscard]] bool linkSeen(const QString &address) const { return m_linkAddresses.contains(address); }
    void rememberLink(const QString &address);

    // The code for a typed password (used exactly as typed).
    [[nodiscard]] static QString codeForPassword(const QString &password);

private:
    [[nodiscard]] QByteArray readProtected(const QString &key) const;
    void writeProtected(const QString &key, const QByteArray &plain, const char *what);

    PreferenceStore &m_preferences;
    QString m_dataDirectory;
    QString m_authCode;
    QMap<QString, LinkDevice> m_devices;
    QStringList m_linkAddresses;
};

} // namespace plenk
