/*
 * Turns a record's JSON into its stored text and back: the bytes go through one AES-CTR cipher,
 * and the prefix tells encrypted values from plain ones. The QString overloads convert and call
 * the byte versions.
 */
#include "store/stored_value_cipher.h"

#include "core/app_config.h"

namespace plenk {

StoredValueCipher::StoredValueCipher(const AppConfig &config)
    : StoredValueCipher(config.storeKeyText(), config.cipherIvText()) {}

StoredValueCipher::StoredValueCipher(const QString &keyText, const QString &ivText)
    : m_cipher(keyText.toUtf8(), ivText.toUtf8()) {}

QByteArray StoredValueCipher::encrypt(QByteArrayView plain) const {
    return m_cipher.encrypt(plain, kPrefix);
}

QByteArray StoredValueCipher::decrypt(QByteArrayView stored) const {
    if (!stored.startsWith(kPrefix))
        return decodeUtf8Leniently(stored.toByteArray());
    // The cipher must not see the prefix: of "encrypted_QUJD" it gets "QUJD".
    return decodeUtf8Leniently(m_cipher.decrypt(stored.sliced(kPrefix.size())));
}

QString StoredValueCipher::encrypt(const QString &plain) const {
    return QString::fromLatin1(encrypt(QByteArrayView(plain.toUtf8())));
}

QString StoredValueCipher::decrypt(const QString &stored) const {
    return QString::fromUtf8(decrypt(QByteArrayView(stored.toUtf8())));
}

} // namespace plenk
