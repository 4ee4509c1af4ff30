#pragma once

#include <QtGlobal>

#include <array>

namespace plenk {

// The eleven category colours (32-bit ARGB) offered by the category editor and used by seeding.
struct CategoryPalette {
    static constexpr std::array<qint64, 11> colors = {
        4294198070, // 0xFFF44336 red
        4293467747, // 0xFFE91E63 pink
        4288423856, // 0xFF9C27B0 purple
        4282339765, // 0xFF3F51B5 indigo
        4280391411, // 0xFF2196F3 blue
        4278238420, // 0xFF00BCD4 cyan
        4278228616, // 0xFF009688 teal
        4283215696, // 0xFF4CAF50 green
        4294940672, // 0xFFFF9800 orange
        4286141768, // 0xFF795548 brown
        4284513675, // 0xFF607D8B blue grey
    };
};

} // namespace plenk
