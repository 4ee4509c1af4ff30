#include "remote/remote_credentials.h"

#include "core/preference_store.h"
#include "remote/remote_client.h"
#include "remote/user_data_protection.h"

#include <QCryptographicHash>

namespace plenk {

namespace {
const QString kKey = QStringLiteral("authCode");
}

RemoteCredentials::RemoteCredentials(PreferenceStore &preferences, QString dataDirectory)
    : m_preferences(preferences), m_dataDirectory(std::move(dataDirectory)) {
    const QString stored = m_preferences.readPreference(kKey, QString()).toString();
    if (stored.isEmpty())
        return;
    const auto decoded = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto plain = decoded ? unprotectForUser(*decoded, m_dataDirectory) : std::nullopt;
    // A value that does not unprotect is used as it stands.
    m_authCode = plain ? QString::fromUtf8(*plain) : stored;
}

void RemoteCredentials::setAuthCode(const QString &code) {
    m_authCode = code;
    const QByteArray protectedCode = protectForUser(code.toUtf8(), m_dataDirectory);
    // Never stored in clear: without the protection this session keeps the code and the next
    // start asks for the password again.
    if (protectedCode.isEmpty() && !code.isEmpty())
        qCWarning(lcRemote) << "the authorisation code could not be protected and is not remembered";
    m_preferences.writePreference(kKey, QString::fromLatin1(protectedCode.toBase64()));
    m_preferences.sync();
}

QString RemoteCredentials::codeForPassword(const QString &password) {
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace plenk
