#pragma once

#include <QString>

namespace plenk {

class PreferenceStore;

// The authorisation code sent with every remote request: the MD5 of the remote login password
// in lower-case hex. One code serves every remote address; it survives restarts in the
// preference "authCode", protected for the user.
class RemoteCredentials {
public:
    RemoteCredentials(PreferenceStore &preferences, QString dataDirectory);

    [[nodiscard]] const QString &authCode() const { return m_authCode; }
    // Replaces the code and stores it protected.
    void setAuthCode(const QString &code);

    // The code for a typed password (used exactly as typed).
    [[nodiscard]] static QString codeForPassword(const QString &password);

private:
    PreferenceStore &m_preferences;
    QString m_dataDirectory;
    QString m_authCode;
};

} // namespace plenk
