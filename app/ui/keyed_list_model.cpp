/*
 * Finds which rows may stay put while the others move, and reports changed rows to views as ranges
 * instead of one by one.
 */
#include "ui/keyed_list_model.h"

namespace plenk {

std::vector<bool> KeyedListModel::longestIncreasing(const std::vector<qsizetype> &values) {
    // Patience sorting: tails[k] is the index ending the best run of length k + 1.
    std::vector<qsizetype> tails;
    std::vector<qsizetype> previous(values.size(), -1);
    for (qsizetype i = 0; i < qsizetype(values.size()); ++i) {
        // Finds the first tail not below the value, so an equal value replaces it and runs stay
        // strict. For {2, 0, 1} tails ends as {1, 2}, marking {false, true, true}.
        const auto at = std::lower_bound(tails.begin(), tails.end(), values[size_t(i)],
                                         [&](qsizetype index, qsizetype value) { return values[size_t(index)] < value; });
        if (at != tails.begin())
            previous[size_t(i)] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<bool> inRun(values.size(), false);
    for (qsizetype i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[size_t(i)])
        inRun[size_t(i)] = true;
    return inRun;
}

void KeyedListModel::emitChangedRanges(const std::vector<bool> &changed) {
    for (size_t i = 0; i < changed.size(); ++i) {
        if (!changed[i])
            continue;
        size_t last = i;
        while (last + 1 < changed.size() && changed[last + 1])
            ++last;
        emit dataChanged(index(int(i)), index(int(last)));
        // Skips the reported run: flags {0, 1, 1, 0} give one signal, for rows 1 to 2.
        i = last;
    }
}

} // namespace plenk
