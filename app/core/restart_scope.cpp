#include "core/restart_scope.h"

#include "core/process_context.h"

#include <QTimer>

namespace plenk {

RestartScope::RestartScope(SessionFactory factory) : m_factory(std::move(factory)) {}

RestartScope::~RestartScope() { delete m_session; }

QObject *RestartScope::session() {
    if (!m_session) {
        m_session = m_factory ? m_factory() : new QObject;
        // Owned here: an object with a parent is never collected by the screens' script engine.
        if (!m_session->parent())
            m_session->setParent(this);
    }
    return m_session;
}

void RestartScope::addAddressHook(Hook hook) { m_addressHooks.push_back(std::move(hook)); }

void RestartScope::addRebuildHook(Hook hook) { m_rebuildHooks.push_back(std::move(hook)); }

void RestartScope::restart(const std::optional<QString> &address) {
    // The old session's pending saves leave first, while dataAddress is still theirs.
    for (const Hook &hook : m_rebuildHooks)
        hook();
    if (address) {
        for (const Hook &hook : m_addressHooks)
            hook();
        ProcessContext::setDataAddress(*address);
    }
    emit aboutToRebuild();
    // Screens may still hold the old session for the rest of this event; let it go after.
    if (m_session)
        m_session->deleteLater();
    m_session = nullptr;
    ++m_generation;
    emit rebuilt();
}

void RestartScope::restartSoon(const std::optional<QString> &address, std::chrono::milliseconds delay) {
    QTimer::singleShot(delay, this, [this, address] { restart(address); });
}

void RestartScope::restart(const QString &address) {
    restart(address.isEmpty() ? std::nullopt : std::optional<QString>(address));
}

} // namespace plenk
