#include "ui/server_link.h"

#include "core/process_context.h"
#include "core/service_registry.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>

namespace plenk {

void ServerLink::bind(Actions actions) {
    m_actions = std::move(actions);
    emit changed();
}

void ServerLink::setState(State state) {
    if (state == m_state)
        return;
    m_state = std::move(state);
    emit changed();
}

bool ServerLink::available() const { return m_actions.open && !isRemote(); }

void ServerLink::open() {
    if (available())
        m_actions.open();
}

void ServerLink::runInBackground() {
    if (m_actions.runInBackground)
        m_actions.runInBackground();
}

void ServerLink::stop() {
    if (m_actions.stop)
        m_actions.stop();
}

void ServerLink::copyToClipboard(const QString &text) {
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

ServerLink *ServerLink::create(QQmlEngine *, QJSEngine *) {
    ServerLink *link = ServiceRegistry::instance().find<ServerLink>();
    if (!link)
        link = &ServiceRegistry::instance().add(std::make_unique<ServerLink>(nullptr));
    QQmlEngine::setObjectOwnership(link, QQmlEngine::CppOwnership);
    return link;
}

} // namespace plenk
