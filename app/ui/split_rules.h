#pragma once

#include <optional>

namespace plenk::split {

// Logical pixels, used unscaled.
inline constexpr double kMinLeft = 300;
inline constexpr double kMaxLeft = 520;
inline constexpr double kWideWindow = 960;
inline constexpr double kCompactUpTo = 450;
inline constexpr double kNarrowCategoryPaneUpTo = 500;
inline constexpr double kHandle = 10;
// The narrowest task page beside the list: its title, date row and sub-task actions still fit.
// Narrower, the page is pushed over the list instead (the narrow layout).
inline constexpr double kMinTaskPage = 360;
inline constexpr double kTwoColumnsFrom = kMinLeft + kHandle + kMinTaskPage;

[[nodiscard]] inline bool twoColumns(double available) { return available >= kTwoColumnsFrom; }
// A value of 1 or more is a width in pixels, below 1 a fraction of the available width; the
// result stays within 300..520 and leaves the task page its minimum.
[[nodiscard]] double leftWidth(double value, double available);
// The stored value when there is one, else 500 on a window of 960 pixels or more, else 300.
[[nodiscard]] double startValue(std::optional<double> stored, double windowWidth);
// A drag step: pixel values stay pixels within 300..520, fractions stay fractions whose width
// stays within 300..520 pixels.
[[nodiscard]] double dragged(double value, double dx, double available);
// The category pane beside the list: none up to 450 pixels of list pane, 200 up to 500, then
// the list pane minus 300, at most 250.
[[nodiscard]] double categoryPaneWidth(double listPaneWidth);
[[nodiscard]] inline bool compactLayout(double listPaneWidth) { return listPaneWidth <= kCompactUpTo; }

} // namespace plenk::split
