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
    start();
    emit layoutChanged();
}

double SplitLayout::value() const { return split::startValue(m_chosen, m_available); }

bool SplitLayout::twoColumns() const { return split::twoColumns(m_available); }

double SplitLayout::listPaneWidth() const {
    return twoColumns() ? split::leftWidth(value(), m_available) : m_available;
}

double SplitLayout::categoryPaneWidth() const { return split::categoryPaneWidth(listPaneWidth()); }

bool SplitLayout::compactLayout() const { return split::compactLayout(listPaneWidth()); }

void SplitLayout::drag(double dx) {
    // A value held back by the window drags from the width shown, so the handle follows the
    // pointer at once.
    double base = value();
    const double shown = listPaneWidth();
    if (base > 1 && base != shown)
        base = shown;
    else if (base < 1 && m_available > 0 && base * m_available != shown)
        base = shown / m_available;
    m_chosen = split::dragged(base, dx, m_available);
    if (m_home)
        m_home->setListPaneWidth(*m_chosen);
    emit layoutChanged();
}

void SplitLayout::componentComplete() {
    m_complete = true;
    start();
}

// The stored value is read once, at the first build with a width.
void SplitLayout::start() {
    if (m_started || !m_complete || !m_home || m_available <= 0)
        return;
    m_started = true;
    const QJsonValue stored = m_home->listPaneWidth();
    if (stored.isDouble())
        m_chosen = stored.toDouble();
    emit layoutChanged();
}

} // namespace plenk
