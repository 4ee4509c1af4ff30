#pragma once

#include "store/aes_ctr_cipher.h"

#include <QByteArray>
#include <QString>

namespace plenk {

class AppConfig;

// The form of a record's JSON in the `value` column: "encrypted_" + Base64 cipher text under the
// configured store key. Reading also accepts a value without the prefix (plain JSON).
class StoredValueCipher {
public:
    static constexpr QByteArrayView kPrefix = "encrypted_";

    // Key text and vector text from the installation's configuration.
    explicit StoredValueCipher(const AppConfig &config);
    StoredValueCipher(const QString &keyText, const QString &ivText);

    // UTF-8 JSON text -> stored form.
    [[nodiscard]] QByteArray encrypt(QByteArrayView plain) const;
    // Stored form -> UTF-8 text (malformed sequences replaced); a value without the prefix is
    // returned as it stands, malformed sequences replaced too.
    [[nodiscard]] QByteArray decrypt(QByteArrayView stored) const;

    [[nodiscard]] QString encrypt(const QString &plain) const;
    [[nodiscard]] QString decrypt(const QString &stored) const;

private:
    AesCtrCipher m_cipher;
};

} // namespace plenk
