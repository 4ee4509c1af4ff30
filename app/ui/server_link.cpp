/*
 * Holds the server state and device list that are pushed in through the setters, and passes the
 * screens' requests on to bound callbacks. Each setter stores first and signals afterwards, so a
 * handler reads the new values. Until bind() supplies a callback, the matching request does
 * nothing.
 */
#include "ui/server_link.h"

#include "core/process_context.h"
#include "core/service_registry.h"
#include "ui/date_label.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>

#include <algorithm>

namespace plenk {

void ServerLink::bind(Actions actions) {
    m_actions = std::move(actions);
    emit changed();
}

void ServerLink::setState(State state) {
    // An equal state is dropped, so repeated pushes do not make every binding on changed()
    // evaluate again.
    if (state == m_state)
        return;
    m_state = std::move(state);
    emit changed();
}

void ServerLink::setDevices(QList<Device> devices) {
    // Stable, so devices with the same lastUse keep the order they came in; an invalid lastUse
    // sorts after every valid one.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const Device &a, const Device &b) { return a.lastUse > b.lastUse; });
    m_devices = std::move(devices);
    emit devicesChanged();
}

QVariantList ServerLink::devices() const {
    QVariantList list;
    for (const Device &device : m_devices)
        list << QVariantMap{{QStringLiteral("id"), device.id},
                            {QStringLiteral("name"), device.name},
                            {QStringLiteral("lastUse"), device.lastUse.isValid()
                                                            ? formatRelativeDate(device.lastUse.toLocalTime(), DateLabelForm::Detail)
                                                            : QString()}};
    return list;
}

// Also the guard that lets open() call m_actions.open without testing it again: calling an empty
// std::function throws.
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

bool ServerLink::removeDevice(const QString &id) { return m_actions.removeDevice && m_actions.removeDevice(id); }

void ServerLink::applySecureOnly(bool secureOnly) {
    if (m_actions.applySecureOnly)
        m_actions.applySecureOnly(secureOnly);
}

void ServerLink::copyToClipboard(const QString &text) {
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

ServerLink *ServerLink::create(QQmlEngine *, QJSEngine *) {
    ServerLink *link = ServiceRegistry::instance().find<ServerLink>();
    // Whoever comes first creates the instance; it stays unavailable until bind() is called on
    // this same registered object.
    if (!link)
        link = &ServiceRegistry::instance().add(std::make_unique<ServerLink>(nullptr));
    // The registry holds it in a unique_ptr, so the engine must not delete it as well.
    QQmlEngine::setObjectOwnership(link, QQmlEngine::CppOwnership);
    return link;
}

} // namespace plenk
