/*
 * Keeps the list of devices that may log in with their own key, in memory and, when a path is set,
 * in a JSON file. The constructor loads the file once; later changes go to m_devices first and
 * then through save(), which rewrites the whole file and emits changed(). The salt and password
 * digest stored beside the list tie it to one code, which bindPassword() checks. add(), remove()
 * and clear() let a failed write out as an exception, while touch() and bindPassword() log it.
 */
#include "server/link_devices.h"

#include "protocol/json.h"
#include "protocol/link_crypto.h"
#include "server/link_sessions.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

namespace plenk {

namespace {

Q_LOGGING_CATEGORY(lcDevices, "plenk.server.devices")

QString text(const Json &object, const char *key) {
    // A missing field and one of another type both give an empty string, so load() can judge
    // entries without catching exceptions.
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? toQString(*it) : QString();
}

} // namespace

LinkDevices::LinkDevices(QString directory, QObject *parent) : QObject(parent) {
    // m_path stays empty without a directory, and load() and save() take that as "memory only".
    if (!directory.isEmpty())
        m_path = QDir(directory).filePath(QStringLiteral("link-devices.json"));
    load();
}

void LinkDevices::load() {
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDevices) << "cannot read" << m_path << file.errorString();
        return;
    }
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception. That is no object, so a damaged file ends in the warning below.
    const Json stored = Json::parse(file.readAll().toStdString(), nullptr, false);
    const auto list = stored.is_object() ? stored.find("devices") : stored.end();
    if (list == stored.end() || !list->is_array()) {
        qCWarning(lcDevices) << m_path << "holds no list of devices; no device may connect with a key";
        return;
    }
    m_salt = QByteArray::fromHex(text(stored, "salt").toLatin1());
    m_passwordCheck = QByteArray::fromHex(text(stored, "passwordCheck").toLatin1());
    for (const Json &entry : *list) {
        if (!entry.is_object())
            continue;
        Device device{text(entry, "id"), QByteArray::fromHex(text(entry, "keyHash").toLatin1()), text(entry, "name"),
                      QDateTime::fromString(text(entry, "created"), Qt::ISODateWithMs),
                      QDateTime::fromString(text(entry, "lastUse"), Qt::ISODateWithMs)};
        // fromHex() skips invalid characters, so a damaged hash comes out short of SHA-256's 32
        // bytes. Such an entry is left out, and the next save() drops it from the file.
        if (!device.id.isEmpty() && device.keyHash.size() == 32)
            m_devices.append(std::move(device));
    }
}

void LinkDevices::save() {
    if (!m_path.isEmpty()) {
        Json list = Json::array();
        for (const Device &device : std::as_const(m_devices))
            list.push_back({{"id", toStd(device.id)},
                            {"keyHash", device.keyHash.toHex().toStdString()},
                            {"name", toStd(device.name)},
                            {"created", toStd(device.created.toUTC().toString(Qt::ISODateWithMs))},
                            {"lastUse", toStd(device.lastUse.toUTC().toString(Qt::ISODateWithMs))}});
        const Json json = {{"salt", m_salt.toHex().toStdString()},
                           {"passwordCheck", m_passwordCheck.toHex().toStdString()},
                           {"devices", list}};
        // Private: the hashes open a session for their devices (the data directory is 0700 too).
        QSaveFile file(m_path);
        // QSaveFile writes to a temporary file that commit() renames into place, so a failed write
        // leaves the previous list on disk.
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(json.dump(2))) < 0 ||
            !file.commit() || !QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner))
            throw std::runtime_error("the devices cannot be written: " + file.errorString().toStdString());
    }
    emit changed();
}

// The pointer leads into m_devices and holds only until the list next changes.
const LinkDevices::Device *LinkDevices::find(const QString &id) const {
    const auto it = std::find_if(m_devices.cbegin(), m_devices.cend(), [&](const Device &d) { return d.id == id; });
    return it == m_devices.cend() ? nullptr : &*it;
}

LinkDevices::Issued LinkDevices::add(const QString &name, const QDateTime &now) {
    // With 256 devices present, the one with the earliest lastUse goes, and the new one makes it
    // 256 again.
    if (m_devices.size() >= kMaxDevices) {
        const auto unused = std::min_element(m_devices.begin(), m_devices.end(),
                                             [](const Device &a, const Device &b) { return a.lastUse < b.lastUse; });
        m_devices.erase(unused);
    }
    Issued issued{newLinkId(), link::randomBytes(link::kDeviceKeySize)};
    // hello() uses this hash as the device's secret, so the client must hash its key too.
    m_devices.append({issued.id, link::sha256(issued.key), name.left(kMaxNameLength), now, now});
    save();
    return issued;
}

void LinkDevices::touch(const QString &id, const QDateTime &now) {
    for (Device &device : m_devices)
        if (device.id == id) {
            device.lastUse = now;
            try {
                save();
            } catch (const std::exception &error) {
                qCWarning(lcDevices) << error.what();
            }
        }
}

bool LinkDevices::remove(const QString &id) {
    if (m_devices.removeIf([&](const Device &d) { return d.id == id; }) == 0)
        return false;
    save();
    return true;
}

QByteArray LinkDevices::passwordCheck(const QString &code) const {
    return link::sha256(m_salt + code.toLatin1());
}

void LinkDevices::bindPassword(const QString &code) {
    if (!m_salt.isEmpty() && link::equalInConstantTime(passwordCheck(code), m_passwordCheck))
        return;
    // Must be read before the new salt is set. The first binding has no earlier code to differ
    // from, so it removes nothing.
    const bool changed = !m_salt.isEmpty();
    m_salt = link::randomBytes(16);
    m_passwordCheck = passwordCheck(code);
    if (changed)
        m_devices.clear();
    try {
        save();
    } catch (const std::exception &error) {
        qCWarning(lcDevices) << error.what();
    }
}

void LinkDevices::clear() {
    if (m_devices.isEmpty())
        return;
    m_devices.clear();
    save();
}

} // namespace plenk
