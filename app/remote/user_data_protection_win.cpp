/*
 * Protects and unprotects small values through the Windows DPAPI calls, so the data directory
 * argument is ignored and no key file is involved.
 */
#include "remote/user_data_protection.h"

#include <windows.h>
#include <dpapi.h>

namespace plenk {

// DPAPI keeps the key with the user's account.
QString userKeyDirectory() { return {}; }

QByteArray protectForUser(const QByteArray &plain, const QString &) {
    // DATA_BLOB has no const form, hence the const_cast; the call only reads its input.
    DATA_BLOB in{DWORD(plain.size()), reinterpret_cast<BYTE *>(const_cast<char *>(plain.constData()))};
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
        return {};
    // The system allocates the output buffer and the caller must free it. QByteArray makes its own
    // copy first, so the order of these two steps matters.
    QByteArray result(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
    ::LocalFree(out.pbData);
    return result;
}

std::optional<QByteArray> unprotectForUser(const QByteArray &protectedBytes, const QString &) {
    DATA_BLOB in{DWORD(protectedBytes.size()),
                 reinterpret_cast<BYTE *>(const_cast<char *>(protectedBytes.constData()))};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
        return std::nullopt;
    QByteArray result(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
    ::LocalFree(out.pbData);
    return result;
}

} // namespace plenk
