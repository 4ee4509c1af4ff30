/*
 * Feeds a list view with one row per drawn task and turns each new state of the home view into row
 * differences instead of a model reset. recompute gathers the tasks, categories, selection and
 * search into a TaskRowSource, showEntries builds the next rows beside the current ones, and
 * takeOver merges them into m_rows, which data() reads. The saving rests on table slots and
 * stamps: a task whose stamp did not change keeps the texts its row already holds. Slots mean
 * something only within one table generation, so m_generation and m_removalsSeen must stay in step
 * with m_rows. In search mode the same path runs on the matches, cut to the pages listed so far.
 */
#include "ui/task_list_model.h"

#include "core/startup_trace.h"
#include "core/text_resources.h"
#include "domain/task_search.h"
#include "ui/date_label.h"
#include "ui/theme.h"

#include <algorithm>
#include <utility>

namespace plenk {

TaskListModel::TaskListModel(QObject *parent)
    : HomeListModel(parent) {
    // Single shot because the time to the next midnight differs from run to run; the handler has
    // to call scheduleMidnight again or the labels would be renewed only once.
    m_midnight.setSingleShot(true);
    m_midnight.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_midnight, &QTimer::timeout, this, [this] {
        if (!m_rows.empty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1), {DateLabelRole});
        scheduleMidnight();
    });
    scheduleMidnight();
    // The home view is not there yet in the constructor, so its signal is connected when
    // homeChanged comes; home() may also be null then.
    connect(this, &HomeListModel::homeChanged, this, [this] {
        if (home())
            connect(home(), &HomeViewModel::searchChanged, this, [this] {
                // Outside search mode the rows do not depend on the query, so typing costs this
                // model nothing.
                if (m_searchResults)
                    scheduleRefresh();
            });
    });
}

bool TaskListModel::canFetchMore(const QModelIndex &parent) const {
    // Counts entries, not rows, since one match can draw several rows. With 250 matches the limit
    // goes 100, 200, 300, and then nothing more is offered.
    return !parent.isValid() && m_searchResults && m_listedEntries < m_foundEntries;
}

void TaskListModel::fetchMore(const QModelIndex &parent) {
    if (!canFetchMore(parent))
        return;
    // Raised before the refresh because recompute cuts the matches at this limit. The terms are
    // unchanged here, so recompute does not set it back to the first page.
    m_listedEntries += kSearchPage;
    refresh();
}

void TaskListModel::setSearchResults(bool on) {
    if (on == m_searchResults)
        return;
    // Set before the signal and the refresh, so that listeners and recompute both see the new
    // mode.
    m_searchResults = on;
    emit searchResultsChanged();
    refresh();
}

// Walks the match ranges from left to right and escapes each piece separately; escaping the whole
// text first would shift the offsets. For "buy milk now" with the range 4 to 8, "buy " is copied,
// "milk" is wrapped, and the rest follows from 8. The ranges must be ascending and must not
// overlap.
QString TaskListModel::markup(QStringView text, const QStringList &terms) {
    // StyledText folds runs of spaces into one, as HTML does.
    const auto escaped = [](QStringView part) {
        // Escaping comes first: done after the replacement it would escape the ampersands of the
        // inserted entities too.
        return part.toString().toHtmlEscaped().replace(QLatin1Char(' '), QLatin1String("&nbsp;"));
    };
    const QString open = QStringLiteral("<font color=\"%1\"><b>").arg(Theme::primaryText().name());
    QString out;
    int at = 0;
    for (const auto &[begin, end] : search::matchRanges(text, terms)) {
        out += escaped(text.mid(at, begin - at)) + open + escaped(text.mid(begin, end - begin)) + QLatin1String("</b></font>");
        at = end;
    }
    // The tail after the last match; without a match this is the whole text.
    return out + escaped(text.mid(at));
}

int TaskListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant TaskListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const TaskRow &row = m_rows[size_t(index.row())];
    switch (role) {
    case TaskIdRole:
        return row.key;
    case TopTaskIdRole:
        return row.topId;
    case TitleRole:
        return row.title;
    case ContentLineRole:
        return row.contentLine;
    case DateLabelRole:
        // Formatted on demand: only the rows on screen pay for it.
        return row.lastInEntry && row.updatedAt.isValid()
                   ? formatRelativeDate(row.updatedAt.toLocal(), DateLabelForm::List)
                   : QString();
    case CategoryColorRole:
        return QColor::fromRgba(row.color);
    case HasColorRole:
        // Lets a delegate tell "no category colour" apart, as a colour of 0 would otherwise come
        // out of CategoryColorRole as transparent black.
        return row.color != 0;
    case ProgressRole:
        return row.progress();
    case PinnedRole:
        return row.pinned;
    case DoneRole:
        return row.done;
    case TopLevelRole:
        return row.topLevel;
    case FirstInEntryRole:
        return row.firstInEntry;
    case LastInEntryRole:
        return row.lastInEntry;
    case SelectedRole:
        return row.selected;
    case TitleMarkupRole:
        return m_terms.isEmpty() ? QString() : markup(row.title, m_terms);
    case ContentMarkupRole:
        return m_terms.isEmpty() ? QString() : markup(row.contentLine, m_terms);
    case DescriptionRole: {
        QStringList parts;
        // The names are filled by showEntries, while rows can also arrive through applyRows alone,
        // so a key may lie outside the vector.
        if (row.categoryKey >= 0 && row.categoryKey < int(m_categoryNames.size()) &&
            !m_categoryNames[size_t(row.categoryKey)].isEmpty())
            parts << m_categoryNames[size_t(row.categoryKey)];
        if (row.childCount > 0)
            parts << QStringLiteral("%1/%2").arg(row.doneChildCount).arg(row.childCount);
        if (row.pinned)
            parts << TextResources::tr(QStringLiteral("已置顶"));
        return parts.join(QStringLiteral(" · "));
    }
    default:
        return {};
    }
}

// A linear search that returns the first row with the id.
int TaskListModel::rowOfTask(const QString &taskId) const {
    if (taskId.isEmpty())
        return -1;
    const auto found = std::find_if(m_rows.begin(), m_rows.end(), [&](const TaskRow &row) { return row.key == taskId; });
    return found == m_rows.end() ? -1 : int(found - m_rows.begin());
}

QString TaskListModel::taskIdAt(int row) const {
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].key : QString();
}

bool TaskListModel::topLevelAt(int row) const {
    return row >= 0 && row < int(m_rows.size()) && m_rows[size_t(row)].topLevel;
}

QHash<int, QByteArray> TaskListModel::roleNames() const {
    return {{TaskIdRole, "taskId"},
            {TopTaskIdRole, "topTaskId"},
            {TitleRole, "title"},
            {ContentLineRole, "contentLine"},
            {DateLabelRole, "dateLabel"},
            {CategoryColorRole, "categoryColor"},
            {HasColorRole, "hasColor"},
            {ProgressRole, "progress"},
            {PinnedRole, "pinned"},
            {DoneRole, "done"},
            {TopLevelRole, "topLevel"},
            {FirstInEntryRole, "firstInEntry"},
            {LastInEntryRole, "lastInEntry"},
            {SelectedRole, "selected"},
            {TitleMarkupRole, "titleMarkup"},
            {ContentMarkupRole, "contentMarkup"},
            {DescriptionRole, "description"}};
}

void TaskRow::takeOver(TaskRow &&next) {
    // The old texts are moved into next before the assignment below overwrites this row. Valid
    // only when this row shows the same task state and top task that next was built from.
    if (next.textsKept) {
        next.key = std::move(key);
        next.topId = std::move(topId);
        next.title = std::move(title);
        next.contentLine = std::move(contentLine);
        // Cleared so that a stored row always counts as holding its own texts.
        next.textsKept = false;
    }
    *this = std::move(next);
}

bool operator==(const TaskRow &a, const TaskRow &b) {
    // Strings that share their data are equal without comparing characters, which is the usual
    // case for unchanged tasks.
    const auto same = [](const QString &x, const QString &y) { return x.constData() == y.constData() || x == y; };
    // The texts and date come from the task's state, which equal stamps share.
    const bool sameTask = a.stamp != 0 && a.stamp == b.stamp
                              ? a.slot == b.slot
                              : same(a.key, b.key) && same(a.title, b.title) && same(a.contentLine, b.contentLine) &&
                                    a.updatedAt == b.updatedAt;
    // A row with kept texts has an empty topId, so the slots are compared instead; comparing the
    // ids would report a change that is not there.
    const bool sameTop = a.textsKept || b.textsKept ? a.topSlot == b.topSlot : same(a.topId, b.topId);
    return sameTask && sameTop && a.color == b.color && a.childCount == b.childCount &&
           a.doneChildCount == b.doneChildCount && a.categoryKey == b.categoryKey &&
           a.pinned == b.pinned && a.done == b.done && a.topLevel == b.topLevel && a.firstInEntry == b.firstInEntry &&
           a.lastInEntry == b.lastInEntry && a.selected == b.selected;
}

std::vector<TaskRow> TaskListModel::buildRows(const DisplaySlots &entries, const TaskRowSource &source) {
    std::vector<TaskRow> rows;
    // With no current rows nothing can be kept, so the returned rows hold all their texts.
    buildRows(entries, source, {}, rows);
    return rows;
}

void TaskListModel::buildRows(const DisplaySlots &entries, const TaskRowSource &source,
                              const std::vector<TaskRow> &current, std::vector<TaskRow> &rows) {
    rows.clear();
    if (!source.table)
        return;
    const TaskTable &table = *source.table;
    constexpr int none = TaskTable::kNone;
    std::vector<QRgb> colours(size_t(table.categoryKeyCount()), 0);
    // Walking backwards makes the earliest category write last: if positions 0 and 3 share a key,
    // 3 is written and then 0 replaces it. Categories the table has no key for are skipped.
    for (auto it = source.categories.rbegin(); it != source.categories.rend(); ++it) { // the first wins
        if (const int key = table.categoryKey((*it)->id); key != none)
            colours[size_t(key)] = QRgb((*it)->color);
    }
    // Done and all direct sub-tasks of every task, for the progress rings.
    std::vector<int> doneChildren;
    std::vector<int> children;
    if (source.detailView) {
        doneChildren.assign(size_t(table.size()), 0);
        children.assign(size_t(table.size()), 0);
        // One pass over the table instead of a search per row. If tasks 7 (done) and 9 have parent
        // 4, children[4] becomes 2 and doneChildren[4] 1, which progress() turns into 0.5.
        for (int i = 0; i < table.size(); ++i) {
            if (const int parent = table.parent(i); parent != none) {
                doneChildren[size_t(parent)] += table.done(i) ? 1 : 0;
                ++children[size_t(parent)];
            }
        }
    }

    // The current rows by slot.
    std::vector<int> currentAt;
    if (!current.empty()) {
        currentAt.assign(size_t(table.size()), -1);
        for (size_t i = 0; i < current.size(); ++i) {
            // Rows whose task was removed no longer have a slot and must not be used as an index.
            if (current[i].slot >= 0 && current[i].slot < table.size())
                currentAt[size_t(current[i].slot)] = int(i);
        }
    }

    rows.reserve(size_t(entries.chain.size()));
    for (int entry = 0; entry < entries.entryCount(); ++entry) {
        const int begin = entries.entryBegin(entry);
        const int end = entries.entryEnd(entry);
        // An entry must have at least one element, its top task; every row of the entry takes its
        // colour and category from there.
        const int topSlot = entries.chain[size_t(begin)];
        const QRgb colour = colours[size_t(table.category(topSlot))];
        // A match is shown even where the list shows only the top-level rows.
        const int drawnEnd = source.detailView || source.search ? end : begin + 1;
        for (int at = begin; at < drawnEnd; ++at) {
            const int slot = entries.chain[size_t(at)];
            const Task &task = *table.task(slot);
            const int self = table.canonical(slot); // where its sub-tasks are counted
            TaskRow row;
            row.slot = slot;
            row.stamp = table.stamp(slot);
            row.topSlot = topSlot;
            const int before = currentAt.empty() ? -1 : currentAt[size_t(slot)];
            // During a search the content line depends on the query as well as on the task, so
            // nothing is kept then. Otherwise the same stamp covers the task's own texts and the
            // same top slot covers topId.
            row.textsKept = !source.search && before >= 0 && current[size_t(before)].stamp == row.stamp &&
                            current[size_t(before)].topSlot == topSlot;
            if (!row.textsKept) {
                row.key = task.id;
                row.title = task.title;
                row.contentLine = source.search ? source.search->contentLine(table, slot) : firstLine(task.content);
                row.topId = table.task(topSlot)->id;
            }
            row.updatedAt = task.updatedAt;
            row.color = colour;
            row.categoryKey = table.category(topSlot);
            if (source.detailView) {
                row.childCount = children[size_t(self)];
                row.doneChildCount = doneChildren[size_t(self)];
            }
            row.pinned = table.onTop(slot);
            row.done = table.done(slot);
            row.topLevel = at == begin;
            row.firstInEntry = at == begin;
            // Measured against the whole chain, not the drawn part: for elements 4 to 6 with only
            // row 4 drawn, that row is not the last and data() gives it no date label.
            row.lastInEntry = at + 1 == end;
            // Selection belongs to the entry, so only its first row can carry it, even if a
            // sub-task's id is in the set.
            row.selected = at == begin && source.selected.contains(task.id);
            rows.push_back(std::move(row));
        }
    }
}

void TaskListModel::applyRows(std::vector<TaskRow> rows, quint64 generation, int slotCount) {
    takeOver(rows, generation, slotCount);
}

void TaskListModel::takeOver(std::vector<TaskRow> &rows, quint64 generation, int slotCount) {
    // Stores the new entry count and returns whether it changed: going from 3 to 5, exchange
    // stores 5, returns 3, and the result is true. It reads m_rows, so it has to run once the new
    // rows are in.
    const auto recount = [this] {
        const int entries = m_searchResults ? m_foundEntries
                                            : int(std::count_if(m_rows.begin(), m_rows.end(),
                                                                [](const TaskRow &row) { return row.firstInEntry; }));
        return std::exchange(m_entryCount, entries) != entries;
    };
    // Compared before m_generation is overwritten. Slots of two generations number different
    // tables, so after a change, or with generation 0, rows are matched by text keys instead.
    const bool sameTable = generation != 0 && generation == m_generation;
    m_generation = generation;
    // Read before rows is moved from, because the order in which call arguments are evaluated is
    // not fixed.
    const auto size = qsizetype(rows.size());
    if (sameTable)
        takeRows(m_rows, std::move(rows), NumberKeys<TaskRow, &TaskRow::slot>(slotCount), recount);
    else
        takeRows(m_rows, std::move(rows), TextKeys<TaskRow>(size), recount);
    if (!m_rows.empty())
        startupTrace::markListFilled();
}

void TaskListModel::recompute() {
    const HomeViewModel *view = home();
    if (!view) {
        applyRows({});
        return;
    }
    const MainController &records = view->records();
    TaskRowSource source;
    source.table = &records.hub().taskTable();
    source.categories = records.allCategories();
    if (const SettingPtr setting = records.setting())
        source.detailView = setting->detailView;
    const QStringList selected = view->selectedTaskIds();
    source.selected = QSet<QString>(selected.begin(), selected.end());
    if (!m_searchResults) {
        showEntries(view->displaySlots(), source);
        return;
    }
    const QStringList terms = view->searchTerms();
    const bool termsChanged = terms != m_terms;
    // Stored before the rows change, so that a view asking for markup during the update gets the
    // new terms.
    m_terms = terms;
    DisplaySlots found = view->searching() ? view->searchSlots() : DisplaySlots{};
    source.search = &view->search();
    // Rows for the entries listed so far: a query matching most of 100,000 tasks builds one
    // page of them, not tens of thousands of rows nobody scrolls to.
    if (termsChanged)
        m_listedEntries = kSearchPage;
    // Taken before the cut below, since entryCount() of the matches and canFetchMore need the full
    // number.
    m_foundEntries = found.entryCount();
    if (found.entryCount() > m_listedEntries) {
        // With 250 matches and 100 listed, the chain ends where entry 100 would begin, and 101
        // starts remain, the last one closing entry 99.
        found.chain.resize(size_t(found.entryBegin(m_listedEntries)));
        found.starts.resize(size_t(m_listedEntries) + 1);
    }
    showEntries(found, source);
    // Rows of unchanged tasks compare equal and stay, but their matches moved.
    if (termsChanged && !m_rows.empty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {ContentLineRole, TitleMarkupRole, ContentMarkupRole});
}

void TaskListModel::showEntries(const DisplaySlots &entries, const TaskRowSource &source) {
    const TaskTable &table = *source.table;
    // Refilled before the rows are taken over, so data() finds a name for each key the new rows
    // bring.
    m_categoryNames.assign(size_t(table.categoryKeyCount()), QString());
    for (auto it = source.categories.rbegin(); it != source.categories.rend(); ++it) { // the first wins
        if (const int key = table.categoryKey((*it)->id); key != TaskTable::kNone)
            m_categoryNames[size_t(key)] = TextResources::tr((*it)->name);
    }
    const bool sameTable = table.generation() == m_generation;
    if (sameTable) {
        // Tasks went since: the rows follow their tasks' slots; a row of a removed task keeps
        // none and goes.
        for (; m_removalsSeen < table.removalCount(); ++m_removalsSeen) {
            const std::vector<int> &removal = table.removal(m_removalsSeen);
            for (TaskRow &row : m_rows) {
                row.slot = TaskTable::shifted(row.slot, removal);
                row.topSlot = TaskTable::shifted(row.topSlot, removal);
            }
        }
    }
    static const std::vector<TaskRow> none;
    // Both choices are existing vectors, so m_rows is passed by reference and not copied. For
    // another generation the empty one is used and every text is built anew.
    buildRows(entries, source, sameTable ? std::as_const(m_rows) : none, m_next);
    takeOver(m_next, table.generation(), table.size());
    // Rows just built already use the present slots, so all removals up to now count as seen, also
    // for a new table.
    m_removalsSeen = table.removalCount();
    m_next.clear();
}

void TaskListModel::scheduleMidnight() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime next = now.date().addDays(1).startOfDay();
    // At 23:59:50 this gives 10,000 + 1000 = 11,000 ms; the extra second makes sure the new day
    // has begun. The lower bound prevents a rapid loop. The upper one may end the wait before
    // midnight on a 25-hour day, which only renews the labels once more and schedules again.
    m_midnight.start(int(std::clamp<qint64>(now.msecsTo(next) + 1000, 1000, 24 * 3600 * 1000)));
}

} // namespace plenk
