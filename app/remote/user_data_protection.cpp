#include "remote/user_data_protection.h"

#include "remote/remote_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <openssl/evp.h>

#include <memory>

namespace plenk {

namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// The key that protects new values; keys moved in from data directories that differ from it
// are kept beside it as "protection-key-<digest>" and only unprotect.
const QString kKeyName = QStringLiteral("protection-key");
// Where earlier versions kept the key: inside the data directory.
const QString kDataDirectoryKeyName = QStringLiteral(".protection-key");

constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFolder = kOwnerOnlyFile | QFileDevice::ExeOwner;

std::optional<QByteArray> readKey(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray key = file.read(kKeySize + 1);
    if (key.size() != kKeySize)
        return std::nullopt;
    if (file.permissions() & ~(kOwnerOnlyFile | QFileDevice::ReadUser | QFileDevice::WriteUser))
        file.setPermissions(kOwnerOnlyFile);
    return key;
}

// The key folder, made owner-only; nothing when it cannot be had.
std::optional<QDir> keyFolder(bool create) {
    const QString path = userKeyDirectory();
    if (path.isEmpty())
        return std::nullopt;
    if (!QFileInfo(path).isDir() && (!create || !QDir().mkpath(path)))
        return std::nullopt;
    if (create)
        QFile::setPermissions(path, kOwnerOnlyFolder);
    return QDir(path);
}

// Puts a key under `name` in the folder unless a file of that name exists: written to a
// private temporary file (0600 from its creation) that then takes the name without
// replacing anything, so that two processes starting at once agree on one key.
bool installKey(const QDir &folder, const QString &name, const QByteArray &key) {
    QTemporaryFile file(folder.filePath(name + QStringLiteral(".XXXXXX")));
    if (!file.open() || file.write(key) != key.size() || !file.flush())
        return false;
    // Once renamed the file is the key: the temporary file must not take it away with it.
    file.setAutoRemove(false);
    if (file.rename(folder.filePath(name)))
        return true;
    file.remove();
    return false;
}

QString movedKeyName(const QByteArray &key) {
    return kKeyName + QLatin1Char('-') +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
}

// A key left in the data directory moves to the key folder: as the key when there is none
// yet, else beside it. It leaves the data directory only once it is safely in place.
void adoptDataDirectoryKey(const QString &dataDirectory) {
    if (dataDirectory.isEmpty())
        return;
    const QString oldPath = QDir(dataDirectory).filePath(kDataDirectoryKeyName);
    if (!QFileInfo::exists(oldPath))
        return;
    const std::optional<QByteArray> old = readKey(oldPath);
    const std::optional<QDir> folder = keyFolder(old.has_value());
    if (!old || !folder)
        return;
    const auto holds = [&](const QString &name) { return readKey(folder->filePath(name)) == old; };
    if (!installKey(*folder, kKeyName, *old) && !holds(kKeyName))
        installKey(*folder, movedKeyName(*old), *old);
    if (holds(kKeyName) || holds(movedKeyName(*old))) {
        QFile::remove(oldPath);
        qCInfo(lcRemote) << "moved the protection key out of the data directory";
    }
}

// The keys that may have protected a value, the current one first.
QList<QByteArray> userKeys(const QString &dataDirectory) {
    adoptDataDirectoryKey(dataDirectory);
    QList<QByteArray> keys;
    if (const std::optional<QDir> folder = keyFolder(false)) {
        if (auto key = readKey(folder->filePath(kKeyName)))
            keys << *key;
        for (const QString &name : folder->entryList({kKeyName + QStringLiteral("-*")}, QDir::Files, QDir::Name))
            if (auto key = readKey(folder->filePath(name)))
                keys << *key;
    }
    // A key that could not be moved still reads what it protected.
    if (!dataDirectory.isEmpty())
        if (auto key = readKey(QDir(dataDirectory).filePath(kDataDirectoryKeyName)))
            keys << *key;
    return keys;
}

// The current key, made on first use.
std::optional<QByteArray> currentKey(const QString &dataDirectory) {
    adoptDataDirectoryKey(dataDirectory);
    const std::optional<QDir> folder = keyFolder(true);
    if (!folder)
        return std::nullopt;
    if (auto key = readKey(folder->filePath(kKeyName)))
        return key;
    QByteArray key(kKeySize, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), kKeySize / 4);
    // Another process may have made one first; its key wins.
    installKey(*folder, kKeyName, key);
    return readKey(folder->filePath(kKeyName));
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

QString userKeyDirectory() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("com.orvane/plenk"));
}

QByteArray protectForUser(const QByteArray &plain, const QString &dataDirectory) {
    const auto key = currentKey(dataDirectory);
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

namespace {

std::optional<QByteArray> openWith(const QByteArray &key, const QByteArray &protectedBytes) {
    const QByteArray nonce = protectedBytes.left(kNonceSize);
    const QByteArray body = protectedBytes.mid(kNonceSize, protectedBytes.size() - kNonceSize - kTagSize);
    QByteArray tag = protectedBytes.right(kTagSize);
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(body.size(), Qt::Uninitialized);
    int length = 0, finalLength = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(nonce.constData())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &length,
                          reinterpret_cast<const unsigned char *>(body.constData()), int(body.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + length, &finalLength) != 1)
        return std::nullopt;
    return out.left(length + finalLength);
}

} // namespace

std::optional<QByteArray> unprotectForUser(const QByteArray &protectedBytes, const QString &dataDirectory) {
    if (protectedBytes.size() < kNonceSize + kTagSize)
        return std::nullopt;
    // The tag tells the right key: any other fails to open the value.
    for (const QByteArray &key : userKeys(dataDirectory))
        if (auto plain = openWith(key, protectedBytes))
            return plain;
    return std::nullopt;
}

} // namespace plenk
