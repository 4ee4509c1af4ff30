#pragma once

#include "domain/task_queries.h"
#include "domain/task_table.h"

#include <QStringList>
#include <QStringMatcher>

#include <utility>
#include <vector>

namespace plenk {

// Searching the tasks by title and content, in every category and done ones too.
//
// The typed text is split at white space into terms; a task matches when every term occurs in
// its title or its content (a term need not stay in one of them, but never spans both).
// Comparison is by each UTF-16 unit's simple lower-case form, so Latin letters match in any
// case while Chinese text matches as typed, and a position in folded text is the same position
// in the original.
namespace search {

[[nodiscard]] QString folded(QStringView text);
// The folded terms of a typed text; none for a blank one.
[[nodiscard]] QStringList termsOf(QStringView query);
// Where any of the (folded) terms occurs in `text`, as sorted, merged [begin, end) ranges.
[[nodiscard]] std::vector<std::pair<int, int>> matchRanges(QStringView text, const QStringList &terms);
// The line of `content` to show under a matched title: the first line that holds a term, else
// the first line. A line whose first match lies far from its start begins shortly before it,
// after "…", so the match is not cut off at the row's end.
[[nodiscard]] QString contentLine(QStringView content, const QStringList &terms);
// The same from where the first match begins (-1 for none).
[[nodiscard]] QString contentLineAt(QStringView content, qsizetype firstMatch);

} // namespace search

// The search over one task table: keeps every task's folded title and content by slot,
// folding a slot again only when its stamp changed, so a keystroke folds nothing but scans
// the table's texts with one matcher per term.
class TaskSearch {
public:
    // Answers whether the terms changed.
    bool setQuery(QStringView query);
    [[nodiscard]] const QStringList &terms() const { return m_terms; }
    [[nodiscard]] bool active() const { return !m_terms.isEmpty(); }

    // The matching tasks as entries: each top-level task that matches or has matching
    // sub-tasks, followed by the matching sub-tasks with the path down to each (parents before
    // children, siblings by order). Open entries come before done ones, pinned open ones first,
    // each part newest first by `options.orderType` of the top-level task. No entry without
    // terms.
    [[nodiscard]] DisplaySlots find(const TaskTable &table, const queries::DisplayOptions &options);
    // Folds the texts of the tasks that are new or changed since the last search, which find()
    // does too; done ahead (when the search opens) it keeps the first keystroke from paying
    // for all of them.
    void prepare(const TaskTable &table);
    // search::contentLine of the task at `slot` of the table last searched, read from its folded
    // text rather than folding its content again.
    [[nodiscard]] QString contentLine(const TaskTable &table, int slot) const;

private:
    [[nodiscard]] bool matches(int slot) const;

    QStringList m_terms;
    std::vector<QStringMatcher> m_matchers;
    quint64 m_generation = 0;
    size_t m_removalsSeen = 0; // of the table's removals in this generation
    std::vector<quint64> m_stamps;
    // Title, a line break, content; a term holds no white space, so it cannot span both.
    std::vector<QString> m_folded;
};

} // namespace plenk
