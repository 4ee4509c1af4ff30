/*
 * Binds a list model to one home view-model and turns its change signals into a single queued
 * recompute, guarded by a pending flag that a direct refresh() clears.
 */
#include "ui/home_list_model.h"

namespace plenk {

HomeListModel::HomeListModel(QObject *parent)
    : KeyedListModel(parent) {}

void HomeListModel::setHome(HomeViewModel *home) {
    if (home == m_home)
        return;
    if (m_home) {
        disconnect(m_home, nullptr, this, nullptr);
        disconnect(&m_home->records(), nullptr, this, nullptr);
    }
    m_home = home;
    if (m_home) {
        connect(&m_home->records(), &MainController::changed, this, &HomeListModel::scheduleRefresh);
        connect(m_home, &HomeViewModel::selectionChanged, this, &HomeListModel::scheduleRefresh);
    }
    emit homeChanged();
    refresh();
}

void HomeListModel::refresh() {
    // Cleared before recompute(), so a call still queued does nothing and a change made during the
    // recompute can schedule another.
    m_refreshPending = false;
    recompute();
}

void HomeListModel::scheduleRefresh() {
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QMetaObject::invokeMethod(this, [this] {
        if (m_refreshPending)
            refresh();
    }, Qt::QueuedConnection);
}

} // namespace plenk
