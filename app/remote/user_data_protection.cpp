#include "remote/user_data_protection.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <openssl/evp.h>

#include <memory>

namespace plenk {

namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// The user's key file, made on first use with permissions for the owner only.
std::optional<QByteArray> userKey(const QString &dataDirectory, bool create) {
    const QString path = QDir(dataDirectory).filePath(QStringLiteral(".protection-key"));
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray key = file.readAll();
        if (key.size() == kKeySize)
            return key;
    }
    if (!create)
        return std::nullopt;
    QByteArray key(kKeySize, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), kKeySize / 4);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return std::nullopt;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(key);
    if (!out.commit())
        return std::nullopt;
    return key;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

QByteArray protectForUser(const QByteArray &plain, const QString &dataDirectory) {
    const auto key = userKey(dataDirectory, true);
    if (!key)
        return {};
    QByteArray nonce(kNonceSize, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(nonce.data()), kNonceSize / 4);
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(plain.size(), Qt::Uninitialized);
    int length = 0, finalLength = 0;
    QByteArray tag(kTagSize, Qt::Uninitialized);
    const auto *k = reinterpret_cast<const unsigned char *>(key->constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(nonce.constData());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &length,
                          reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + length, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) != 1)
        return {};
    return nonce + out.left(length + finalLength) + tag;
}

std::optional<QByteArray> unprotectForUser(const QByteArray &protectedBytes, const QString &dataDirectory) {
    if (protectedBytes.size() < kNonceSize + kTagSize)
        return std::nullopt;
    const auto key = userKey(dataDirectory, false);
    if (!key)
        return std::nullopt;
    const QByteArray nonce = protectedBytes.left(kNonceSize);
    const QByteArray body = protectedBytes.mid(kNonceSize, protectedBytes.size() - kNonceSize - kTagSize);
    QByteArray tag = protectedBytes.right(kTagSize);
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(body.size(), Qt::Uninitialized);
    int length = 0, finalLength = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char *>(key->constData()),
                           reinterpret_cast<const unsigned char *>(nonce.constData())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &length,
                          reinterpret_cast<const unsigned char *>(body.constData()), int(body.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + length, &finalLength) != 1)
        return std::nullopt;
    return out.left(length + finalLength);
}

} // namespace plenk
