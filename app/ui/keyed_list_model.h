#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>

#include <algorithm>
#include <vector>

namespace plenk {

// A list model whose rows carry a unique key (a record id). New rows are taken by difference:
// removals, moves, insertions and changes keyed by the rows' keys, never a reset, so views keep
// their delegates, scroll position and swipe state. Rows that keep their relative order (the
// longest increasing run) stay where they are; only the others move.
class KeyedListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

protected:
    // Where each key is among the new rows: hashed by the rows' `QString key`.
    template <typename Row> class TextKeys {
    public:
        explicit TextKeys(qsizetype size) { m_positions.reserve(size); }
        [[nodiscard]] bool insert(const Row &row, qsizetype position) {
            qsizetype &at = m_positions[row.key];
            if (at != 0)
                return false;
            at = position + 1;
            return true;
        }
        [[nodiscard]] qsizetype find(const Row &row) const { return m_positions.value(row.key) - 1; }

    private:
        QHash<QString, qsizetype> m_positions; // position + 1; 0 for none
    };
    // The same for rows that also carry a small number unique to their key, below `count`.
    template <typename Row, auto Number> class NumberKeys {
    public:
        explicit NumberKeys(qsizetype count) : m_positions(size_t(count), -1) {}
        [[nodiscard]] bool insert(const Row &row, qsizetype position) {
            qsizetype &at = m_positions[size_t(row.*Number)];
            if (at >= 0)
                return false;
            at = position;
            return true;
        }
        // A number outside the range (a row whose number went) is found nowhere.
        [[nodiscard]] qsizetype find(const Row &row) const {
            const auto number = row.*Number;
            return number >= 0 && size_t(number) < m_positions.size() ? m_positions[size_t(number)] : -1;
        }

    private:
        std::vector<qsizetype> m_positions;
    };

    // Row: a `QString key` and operator==. Later rows with a key seen before are dropped. A row
    // with `takeOver(Row &&)` becomes its new state through it (and may keep some of its own).
    // `keys` is an empty TextKeys<Row> or NumberKeys<Row, ...> that the current rows' keys
    // can be found in too.
    // `next` is used up: left with its elements moved from, its capacity there to be reused.
    template <typename Row, typename Keys> void replaceRows(std::vector<Row> &rows, std::vector<Row> &&next, Keys keys);
    template <typename Row> void replaceRows(std::vector<Row> &rows, std::vector<Row> &&next) {
        const auto size = qsizetype(next.size());
        replaceRows(rows, std::move(next), TextKeys<Row>(size));
    }

private:
    // Counts over positions 0..n-1: add and prefix sums in O(log n).
    class Counter {
    public:
        explicit Counter(qsizetype size)
            : m_tree(size_t(size) + 1, 0) {}
        void add(qsizetype at, int delta) {
            for (size_t i = size_t(at) + 1; i < m_tree.size(); i += i & (~i + 1))
                m_tree[i] += delta;
        }
        // The sum over positions [0, end).
        [[nodiscard]] int prefix(qsizetype end) const {
            int sum = 0;
            for (size_t i = size_t(end); i > 0; i -= i & (~i + 1))
                sum += m_tree[i];
            return sum;
        }

    private:
        std::vector<int> m_tree;
    };

    // Which elements of `values` form one longest strictly increasing subsequence.
    static std::vector<bool> longestIncreasing(const std::vector<qsizetype> &values);
    void emitChangedRanges(const std::vector<bool> &changed);
};

template <typename Row, typename Keys>
void KeyedListModel::replaceRows(std::vector<Row> &rows, std::vector<Row> &&next, Keys target) {
    {
        size_t unique = 0;
        for (size_t i = 0; i < next.size(); ++i) {
            if (!target.insert(next[i], qsizetype(unique)))
                continue;
            if (unique != i)
                next[unique] = std::move(next[i]);
            ++unique;
        }
        next.erase(next.begin() + qsizetype(unique), next.end());
    }
    // Where each current row goes, -1 for none.
    std::vector<qsizetype> targetOfRow(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        targetOfRow[i] = target.find(rows[i]);

    // Removals, back to front, one call per run of neighbouring rows.
    for (qsizetype i = qsizetype(rows.size()) - 1; i >= 0; --i) {
        if (targetOfRow[size_t(i)] >= 0)
            continue;
        const qsizetype last = i;
        while (i > 0 && targetOfRow[size_t(i - 1)] < 0)
            --i;
        beginRemoveRows({}, int(i), int(last));
        rows.erase(rows.begin() + i, rows.begin() + last + 1);
        targetOfRow.erase(targetOfRow.begin() + i, targetOfRow.begin() + last + 1);
        endRemoveRows();
    }

    // The remaining rows, by their rank r (current position), and where each must go.
    const qsizetype remaining = qsizetype(rows.size());
    const std::vector<qsizetype> &targetOf = targetOfRow;
    std::vector<qsizetype> rankAt(next.size(), -1);
    for (qsizetype r = 0; r < remaining; ++r) {
        rankAt[size_t(targetOf[size_t(r)])] = r;
    }
    const std::vector<bool> stable = longestIncreasing(targetOf);
    std::vector<qsizetype> stableBefore(size_t(remaining) + 1, 0);
    Counter unplaced(remaining); // rows still to move, by rank
    for (qsizetype r = 0; r < remaining; ++r) {
        stableBefore[size_t(r) + 1] = stableBefore[size_t(r)] + (stable[size_t(r)] ? 1 : 0);
        if (!stable[size_t(r)])
            unplaced.add(r, 1);
    }
    // Rows already placed, by the rank of the stable row they follow (+1; 0 is the top).
    Counter placed(remaining + 1);

    // Walk the new order: every row goes right after the one before it, which is in place.
    qsizetype anchor = -1; // rank of the last stable row passed
    for (qsizetype i = 0; i < qsizetype(next.size()); ++i) {
        const qsizetype r = rankAt[size_t(i)];
        if (r >= 0 && stable[size_t(r)]) {
            anchor = r;
            continue;
        }
        if (r >= 0) {
            const qsizetype from = stableBefore[size_t(r)] + unplaced.prefix(r) + placed.prefix(r + 1);
            unplaced.add(r, -1);
            const qsizetype to = i + unplaced.prefix(anchor + 1);
            if (from != to) {
                // Qt counts the destination before the row leaves its place.
                beginMoveRows({}, int(from), int(from), {}, int(to > from ? to + 1 : to));
                if (to > from)
                    std::rotate(rows.begin() + from, rows.begin() + from + 1, rows.begin() + to + 1);
                else
                    std::rotate(rows.begin() + to, rows.begin() + from, rows.begin() + from + 1);
                endMoveRows();
            }
            placed.add(anchor + 1, 1);
        } else {
            // A run of new rows goes in at once.
            qsizetype end = i + 1;
            while (end < qsizetype(next.size()) && rankAt[size_t(end)] < 0)
                ++end;
            const qsizetype to = i + unplaced.prefix(anchor + 1);
            beginInsertRows({}, int(to), int(to + end - i - 1));
            rows.insert(rows.begin() + to, next.begin() + i, next.begin() + end);
            endInsertRows();
            placed.add(anchor + 1, int(end - i));
            i = end - 1;
        }
    }

    // Every row is taken (what equality leaves out may still differ), those that differ are told.
    std::vector<bool> changed(next.size(), false);
    for (size_t i = 0; i < next.size(); ++i) {
        changed[i] = !(rows[i] == next[i]);
        if constexpr (requires { rows[i].takeOver(std::move(next[i])); })
            rows[i].takeOver(std::move(next[i]));
        else
            rows[i] = std::move(next[i]);
    }
    emitChangedRanges(changed);
}

} // namespace plenk
