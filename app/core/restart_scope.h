#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plenk {

// The root of everything that is made anew when the data source changes: the session object
// (in the desktop app the home view-model with its MainController and DataHub) and every screen
// below it. restart() runs the restart hooks (rebuild hooks first, against the old
// dataAddress), then rebuilds the whole subtree; services and the process context survive.
class RestartScope final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RestartScope)
    Q_PROPERTY(int generation READ generation NOTIFY rebuilt)
    Q_PROPERTY(QObject *session READ session NOTIFY rebuilt)

public:
    using SessionFactory = std::function<QObject *()>;
    using Hook = std::function<void()>;

    // factory makes the session object of each generation; nullptr gives an empty session.
    // No default constructor: the screens reach the registered instance (ui/qml_types.h).
    explicit RestartScope(SessionFactory factory);
    ~RestartScope() override;

    [[nodiscard]] int generation() const { return m_generation; }
    // The session object of the current generation, made on first use.
    [[nodiscard]] QObject *session();

    // Hooks that run, in the order added, before dataAddress changes on a restart with an
    // address (navigator reset, server stop), after the rebuild hooks.
    void addAddressHook(Hook hook);
    // Hooks that run first on every restart, while the old session and its dataAddress still
    // hold (pending saves are written there).
    void addRebuildHook(Hook hook);

    void restart(const std::optional<QString> &address);
    // restart() once the current event (and `delay`) is over: for a screen whose own handler
    // asks, so that the item running it is not destroyed under it.
    void restartSoon(const std::optional<QString> &address, std::chrono::milliseconds delay = {});
    // From QML: an empty address means a rebuild without an address.
    Q_INVOKABLE void restart(const QString &address = {});

signals:
    // Screens below the scope let go of the old session.
    void aboutToRebuild();
    // The new generation and its session are ready; screens are built anew.
    void rebuilt();

private:
    SessionFactory m_factory;
    std::vector<Hook> m_addressHooks;
    std::vector<Hook> m_rebuildHooks;
    QObject *m_session = nullptr;
    int m_generation = 0;
};

} // namespace plenk
