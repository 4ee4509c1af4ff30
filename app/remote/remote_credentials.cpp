/*
 * Loads the stored login code, the per-address device keys and the list of secure-link addresses
 * once, at construction, and answers from memory afterwards. Each setter changes its member first
 * and then writes the complete value back and syncs, so a value that cannot be protected still
 * works until the program ends. The code and the devices are stored as base64 text of protected
 * bytes, the address list as plain JSON.
 */
#include "remote/remote_credentials.h"

#include "core/preference_store.h"
#include "remote/remote_client.h"
#include "remote/user_data_protection.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace plenk {

namespace {
const QString kKey = QStringLiteral("authCode");
const QString kDevicesKey = QStringLiteral("linkDevices");
const QString kLinkAddressesKey = QStringLiteral("linkAddresses");
} // namespace

RemoteCredentials::RemoteCredentials(PreferenceStore &preferences, QString dataDirectory)
    : m_preferences(preferences), m_dataDirectory(std::move(dataDirectory)) {
    const QString stored = m_preferences.readPreference(kKey, QString()).toString();
    if (!stored.isEmpty()) {
        // Decoding alone does not tell a protected value from a clear one: a code of 32 hex digits
        // is itself valid base64 and decodes to 24 bytes. The failing unprotectForUser decides;
        // with AES-GCM, 24 bytes already fall short of the 28 that nonce and tag take.
        const auto decoded =
            QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const auto plain = decoded ? unprotectForUser(*decoded, m_dataDirectory) : std::nullopt;
        // A value that does not unprotect is used as it stands.
        m_authCode = plain ? QString::fromUtf8(*plain) : stored;
    }

    // Devices are never taken in clear: a value that does not unprotect is no device.
    const QJsonObject devices = QJsonDocument::fromJson(readProtected(kDevicesKey)).object();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const QJsonObject device = it.value().toObject();
        const auto key = QByteArray::fromBase64Encoding(device.value(QLatin1String("key")).toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
        const QString id = device.value(QLatin1String("id")).toString();
        // An entry with a bad key, a key of another length or no id is skipped as if the address
        // had no device. The next setLinkDevice rewrites the preference from m_devices, so skipped
        // entries disappear from it then.
        if (key && key.decoded.size() == 32 && !id.isEmpty())
            m_devices.insert(it.key(), LinkDevice{id, key.decoded});
    }
    const QJsonArray seen =
        QJsonDocument::fromJson(m_preferences.readPreference(kLinkAddressesKey, QStringLiteral("[]")).toString().toUtf8())
            .array();
    for (const QJsonValue &value : seen) {
        if (value.isString())
            m_linkAddresses << value.toString();
    }
}

QByteArray RemoteCredentials::readProtected(const QString &key) const {
    const QString stored = m_preferences.readPreference(key, QString()).toString();
    const auto decoded = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // An absent preference reads as empty text, which decodes without error to no bytes, hence the
    // extra test. Each failure ends as an empty array, which the constructor's JSON parsing turns
    // into an object without devices.
    const auto plain = decoded && !decoded.decoded.isEmpty() ? unprotectForUser(*decoded, m_dataDirectory) : std::nullopt;
    return plain.value_or(QByteArray());
}

void RemoteCredentials::writeProtected(const QString &key, const QByteArray &plain, const char *what) {
    // Empty input means "clear the value": it bypasses protection, which could otherwise turn it
    // into a non-empty blob, and is stored as empty text without a warning.
    const QByteArray protectedBytes = plain.isEmpty() ? QByteArray() : protectForUser(plain, m_dataDirectory);
    // Never stored in clear: without the protection this session keeps it and the next start
    // asks for the password again.
    if (protectedBytes.isEmpty() && !plain.isEmpty())
        qCWarning(lcRemote) << what << "could not be protected and is not remembered";
    // This also runs when protection failed. The empty text then replaces the older value, so the
    // next start does not load a code or key that has since been superseded.
    m_preferences.writePreference(key, QString::fromLatin1(protectedBytes.toBase64()));
    m_preferences.sync();
}

void RemoteCredentials::setAuthCode(const QString &code) {
    m_authCode = code;
    writeProtected(kKey, code.toUtf8(), "the authorisation code");
}

std::optional<RemoteCredentials::LinkDevice> RemoteCredentials::linkDevice(const QString &address) const {
    const auto it = m_devices.constFind(address);
    if (it == m_devices.constEnd())
        return std::nullopt;
    return *it;
}

void RemoteCredentials::setLinkDevice(const QString &address, const std::optional<LinkDevice> &device) {
    if (device)
        m_devices.insert(address, *device);
    else
        m_devices.remove(address);
    // One preference holds the devices of all addresses, so a change to one address serialises the
    // whole map again.
    QJsonObject devices;
    for (auto it = m_devices.cbegin(); it != m_devices.cend(); ++it) {
        devices.insert(it.key(), QJsonObject{{QStringLiteral("id"), it->id},
                                             {QStringLiteral("key"), QString::fromLatin1(it->key.toBase64())}});
    }
    // With no device left, empty bytes go in rather than a protected "{}", so the preference
    // itself becomes empty.
    writeProtected(kDevicesKey, m_devices.isEmpty() ? QByteArray() : QJsonDocument(devices).toJson(QJsonDocument::Compact),
                   "the device key");
}

void RemoteCredentials::rememberLink(const QString &address) {
    // A known address returns early, which keeps the list free of duplicates and avoids a needless
    // write and sync.
    if (m_linkAddresses.contains(address))
        return;
    m_linkAddresses << address;
    const QJsonArray array = QJsonArray::fromStringList(m_linkAddresses);
    m_preferences.writePreference(kLinkAddressesKey,
                                  QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
    m_preferences.sync();
}

QString RemoteCredentials::codeForPassword(const QString &password) {
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace plenk
