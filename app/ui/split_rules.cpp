/*
 * Pure arithmetic behind the split: a start value is chosen, drags move it, and pane widths are
 * derived from it without changing it.
 */
#include "ui/split_rules.h"

#include <algorithm>

namespace plenk::split {

double leftWidth(double value, double available) {
    const double width = value < 1 ? available * value : value;
    // The inner clamp keeps this bound at 300 or more, since the outer std::clamp needs low <=
    // high: 700 available gives 330, 600 gives 300.
    const double widest = std::clamp(available - kHandle - kMinTaskPage, kMinLeft, kMaxLeft);
    return std::clamp(width, kMinLeft, widest);
}

double startValue(std::optional<double> stored, double windowWidth) {
    if (stored)
        return *stored;
    return windowWidth >= kWideWindow ? 500 : 300;
}

double dragged(double value, double dx, double available) {
    if (value > 1)
        return std::clamp(value + dx, kMinLeft, kMaxLeft);
    if (available <= 0)
        return value;
    // With 1000 available, 0.5 dragged by 100 becomes 0.6, which is 600 pixels, and is cut to
    // 0.52.
    double next = value + dx / available;
    if (available * next <= kMinLeft)
        next = kMinLeft / available;
    else if (available * next >= kMaxLeft)
        next = kMaxLeft / available;
    return std::clamp(next, 0.0, 1.0);
}

double categoryPaneWidth(double listPaneWidth) {
    if (listPaneWidth <= kCompactUpTo)
        return 0;
    if (listPaneWidth <= kNarrowCategoryPaneUpTo)
        return 200;
    return std::min(listPaneWidth - kMinLeft, 250.0);
}

} // namespace plenk::split
