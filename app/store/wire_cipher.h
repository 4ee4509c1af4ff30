#pragma once

#include "store/aes_ctr_cipher.h"

#include <QByteArray>
#include <QString>

namespace plenk {

class AppConfig;

// The keyed cipher of API bodies and live-channel messages. Both sides derive the key from a
// text they share (the server's address); the texts carry no prefix.
class WireCipher {
public:
    // The key text is cut to its first 32 characters or padded on the left with "0" to 32.
    // A key text whose first 32 characters are not all ASCII gives more than 32 bytes and is
    // rejected with a CipherError.
    WireCipher(const QString &keyText, const QString &ivText);
    // With the vector text of the installation's configuration.
    WireCipher(const QString &keyText, const AppConfig &config);

    [[nodiscard]] static QString deriveKeyText(const QString &keyText);

    [[nodiscard]] QString encrypt(const QString &plain) const;
    // Throws CipherError for text that is not standard Base64 or does not check.
    [[nodiscard]] QString decrypt(const QString &base64) const;

    // The same on UTF-8 bytes, for bodies that are already bytes.
    [[nodiscard]] QByteArray encryptBytes(QByteArrayView plainUtf8) const;
    [[nodiscard]] QByteArray decryptBytes(QByteArrayView base64) const;
    // encryptBytes() in pieces, for answers too large to hold whole.
    [[nodiscard]] AesCtrStream stream() const { return m_cipher.stream(); }

private:
    AesCtrCipher m_cipher;
};

} // namespace plenk
