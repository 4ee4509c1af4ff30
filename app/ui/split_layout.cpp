#include "ui/split_layout.h"

#include "ui/split_rules.h"

namespace plenk {

SplitLayout::SplitLayout(QObject *parent)
    : QObject(parent) {}

void SplitLayout::setHome(HomeViewModel *home) {
    if (home == m_home)
        return;
    m_home = home;
    emit homeChanged();
    start();
}

void SplitLayout::setAvailableWidth(double width) {
    if (width == m_available)
        return;
    m_available = width;
    if (!m_started) {
        start();
    } else {
        const double clamped = split::dragged(m_value, 0, m_available);
        if (clamped != m_value)
            store(clamped);
    }
    emit layoutChanged();
}

bool SplitLayout::twoColumns() const { return split::twoColumns(m_available); }

double SplitLayout::listPaneWidth() const {
    return twoColumns() ? split::leftWidth(m_value, m_available) : m_available;
}

double SplitLayout::categoryPaneWidth() const { return split::categoryPaneWidth(listPaneWidth()); }

bool SplitLayout::compactLayout() const { return split::compactLayout(listPaneWidth()); }

void SplitLayout::drag(double dx) {
    store(split::dragged(m_value, dx, m_available));
    emit layoutChanged();
}

void SplitLayout::componentComplete() {
    m_complete = true;
    start();
}

// The start value is taken once, at the first build with a width: the window fills the view.
void SplitLayout::start() {
    if (m_started || !m_complete || !m_home || m_available <= 0)
        return;
    m_started = true;
    const QJsonValue stored = m_home->listPaneWidth();
    m_value = split::startValue(stored.isDouble() ? std::optional(stored.toDouble()) : std::nullopt, m_available);
    emit layoutChanged();
}

void SplitLayout::store(double value) {
    m_value = value;
    if (m_home)
        m_home->setListPaneWidth(value);
}

} // namespace plenk
