#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace plenk {

// What the screens see of this instance's cross-device server: the panel's state (hidden,
// starting, started, failed) with its access addresses and whether the running server takes
// only the secure link, the devices that may connect with a key of their own, and the panel's
// actions. The application's composition binds it to the server panel and the server; without
// that binding (working on another instance's data, or in a process without a server) it is
// not available.
class ServerLink final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_DISABLE_COPY_MOVE(ServerLink)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(bool hidden READ hidden NOTIFY changed)
    Q_PROPERTY(bool starting READ starting NOTIFY changed)
    Q_PROPERTY(bool started READ started NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QStringList accessUrls READ accessUrls NOTIFY changed)
    Q_PROPERTY(bool noNetworkAddress READ noNetworkAddress NOTIFY changed)
    Q_PROPERTY(int loginPauseMinutes READ loginPauseMinutes NOTIFY changed)
    Q_PROPERTY(bool secureOnly READ secureOnly NOTIFY changed)
    // [{id, name, lastUse (a date label)}], the most recently used first.
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)

public:
    struct State {
        bool hidden = true;
        bool starting = false;
        bool started = false;
        bool failed = false;
        QStringList accessUrls;
        // No network address qualified: accessUrls holds this machine's own address.
        bool noNetworkAddress = false;
        // Minutes until new logins resume after too many wrong codes; 0: not paused.
        int loginPauseMinutes = 0;
        // The running server refuses the code: only the secure link opens the data.
        bool secureOnly = false;
        friend bool operator==(const State &, const State &) = default;
    };
    struct Actions {
        std::function<void()> open;
        std::function<void()> runInBackground;
        std::function<void()> stop;
        // Removes a device (and ends its sessions); answers whether there was one.
        std::function<bool(const QString &id)> removeDevice;
        // "仅允许安全连接" changed: a running server takes it at once.
        std::function<void(bool secureOnly)> applySecureOnly;
    };
    struct Device {
        QString id;
        QString name;
        QDateTime lastUse;
    };

    // No default constructor: QML must take the registered instance through create().
    explicit ServerLink(QObject *parent)
        : QObject(parent) {}

    // Bound by the composition; empty actions make the link unavailable.
    void bind(Actions actions);
    void setState(State state);
    // In any order; shown the most recently used first.
    void setDevices(QList<Device> devices);

    [[nodiscard]] bool available() const;
    [[nodiscard]] bool hidden() const { return m_state.hidden; }
    [[nodiscard]] bool starting() const { return m_state.starting; }
    [[nodiscard]] bool started() const { return m_state.started; }
    [[nodiscard]] bool failed() const { return m_state.failed; }
    [[nodiscard]] const QStringList &accessUrls() const { return m_state.accessUrls; }
    [[nodiscard]] bool noNetworkAddress() const { return m_state.noNetworkAddress; }
    [[nodiscard]] int loginPauseMinutes() const { return m_state.loginPauseMinutes; }
    [[nodiscard]] bool secureOnly() const { return m_state.secureOnly; }
    [[nodiscard]] QVariantList devices() const;

    // The status icon: starts the server (or shows the panel of a running one).
    Q_INVOKABLE void open();
    // "后台运行" and "关闭服务".
    Q_INVOKABLE void runInBackground();
    Q_INVOKABLE void stop();
    // The copy buttons of the access addresses.
    Q_INVOKABLE static void copyToClipboard(const QString &text);
    // "已连接的设备": the device may no longer connect; its open sessions end.
    Q_INVOKABLE bool removeDevice(const QString &id);
    // The settings' switch, after it was stored.
    void applySecureOnly(bool secureOnly);

    static ServerLink *create(QQmlEngine *, QJSEngine *);

signals:
    void changed();
    void devicesChanged();

private:
    Actions m_actions;
    State m_state;
    QList<Device> m_devices;
};

} // namespace plenk
