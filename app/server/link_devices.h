#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace plenk {

// The devices that may open the secure link with a key of their own instead of the password:
// `link-devices.json` beside the server's configuration (0600). Each keeps its id, the SHA-256
// of its key (never the key), its name, when it was made and last used.
class LinkDevices final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkDevices)

public:
    struct Device {
        QString id;
        QByteArray keyHash;
        QString name;
        QDateTime created;
        QDateTime lastUse;
    };
    // What a device is given once: its id and its key.
    struct Issued {
        QString id;
        QByteArray key;
    };

    static constexpr int kMaxDevices = 256;
    static constexpr int kMaxNameLength = 100;

    // An empty directory keeps the devices in memory only.
    explicit LinkDevices(QString directory, QObject *parent = nullptr);

    [[nodiscard]] const QList<Device> &devices() const { return m_devices; }
    [[nodiscard]] const Device *find(const QString &id) const;
    // Adds a device (the oldest unused is dropped beyond kMaxDevices). Throws when the file
    // cannot be written: a device whose key is not kept cannot come back.
    Issued add(const QString &name, const QDateTime &now);
    void touch(const QString &id, const QDateTime &now);
    bool remove(const QString &id);
    void clear();
    // The server runs with this password's code now: a password other than the one the devices
    // were added under removes them all (a change made while the server was stopped included).
    void bindPassword(const QString &code);

signals:
    void changed();

private:
    void load();
    void save();

    [[nodiscard]] QByteArray passwordCheck(const QString &code) const;

    QString m_path;
    QList<Device> m_devices;
    // A salted digest of the code the devices were added under, and its salt.
    QByteArray m_passwordCheck;
    QByteArray m_salt;
};

} // namespace plenk
