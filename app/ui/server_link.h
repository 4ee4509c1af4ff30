#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace plenk {

// What the screens see of this instance's cross-device server: the panel's state (hidden,
// starting, started, failed) with its access addresses, and the panel's three actions. The
// application's composition binds it to the server panel; without that binding (working on
// another instance's data, or in a process without a server) it is not available.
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
        friend bool operator==(const State &, const State &) = default;
    };
    struct Actions {
        std::function<void()> open;
        std::function<void()> runInBackground;
        std::function<void()> stop;
    };

    // No default constructor: QML must take the registered instance through create().
    explicit ServerLink(QObject *parent)
        : QObject(parent) {}

    // Bound by the composition; empty actions make the link unavailable.
    void bind(Actions actions);
    void setState(State state);

    [[nodiscard]] bool available() const;
    [[nodiscard]] bool hidden() const { return m_state.hidden; }
    [[nodiscard]] bool starting() const { return m_state.starting; }
    [[nodiscard]] bool started() const { return m_state.started; }
    [[nodiscard]] bool failed() const { return m_state.failed; }
    [[nodiscard]] const QStringList &accessUrls() const { return m_state.accessUrls; }
    [[nodiscard]] bool noNetworkAddress() const { return m_state.noNetworkAddress; }
    [[nodiscard]] int loginPauseMinutes() const { return m_state.loginPauseMinutes; }

    // The status icon: starts the server (or shows the panel of a running one).
    Q_INVOKABLE void open();
    // "后台运行" and "关闭服务".
    Q_INVOKABLE void runInBackground();
    Q_INVOKABLE void stop();
    // The copy buttons of the access addresses.
    Q_INVOKABLE static void copyToClipboard(const QString &text);

    static ServerLink *create(QQmlEngine *, QJSEngine *);

signals:
    void changed();

private:
    Actions m_actions;
    State m_state;
};

} // namespace plenk
