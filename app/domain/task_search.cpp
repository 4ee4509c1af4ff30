/*
 * Finds the tasks whose folded text holds each typed term and arranges them as entries for
 * display. setQuery() builds the terms and one matcher for each; find() calls prepare() to bring
 * the cached folded texts in line with the table, then scans them slot by slot. Matches pull in
 * their ancestors, and the entries are built downwards from the top-level tasks reached.
 * contentLine() reads the same cache. Folding writes one unit for each unit read, so a position in
 * folded text is used on the original without conversion.
 */
#include "domain/task_search.h"

#include <algorithm>

namespace plenk {

namespace search {

namespace {

bool isLineBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029'; }

// How far into a line the first match may start before the shown line is cut in front of it,
// and how much of the text before the match then stays.
constexpr int kCutAfter = 12;
constexpr int kKeptBefore = 6;

} // namespace

namespace {

// Folds `text` into `to`, unit by unit (a surrogate pair by its code point, kept when its lower
// case would take another length). "İ" has only a full lower case ("i" and a combining dot),
// which Qt's per-character mapping leaves alone; its simple form is "i".
void foldInto(QStringView text, QChar *to) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            to[i] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            const char32_t lower = QChar::toLower(QChar::surrogateToUcs4(c, text[i + 1].unicode()));
            const bool sameLength = QChar::requiresSurrogates(lower);
            to[i] = sameLength ? QChar(QChar::highSurrogate(lower)) : QChar(c);
            to[i + 1] = sameLength ? QChar(QChar::lowSurrogate(lower)) : text[i + 1];
            ++i;
        } else {
            to[i] = c == u'\u0130' ? QChar(u'i') : text[i].toLower();
        }
    }
}

} // namespace

QString folded(QStringView text) {
    QString out(text.size(), Qt::Uninitialized);
    foldInto(text, out.data());
    return out;
}

QStringList termsOf(QStringView query) {
    QStringList terms;
    qsizetype start = -1;
    // The loop runs one past the end, which counts as a space, so a term reaching the end is
    // closed too. "Foo bar foo" gives "foo" and "bar": the repeat is dropped after folding.
    for (qsizetype i = 0; i <= query.size(); ++i) {
        const bool space = i == query.size() || query[i].isSpace();
        if (!space && start < 0) {
            start = i;
        } else if (space && start >= 0) {
            QString term = folded(query.mid(start, i - start));
            if (!terms.contains(term))
                terms.push_back(std::move(term));
            start = -1;
        }
    }
    return terms;
}

std::vector<std::pair<int, int>> matchRanges(QStringView text, const QStringList &terms) {
    std::vector<std::pair<int, int>> ranges;
    if (terms.isEmpty() || text.isEmpty())
        return ranges;
    const QString haystack = folded(text);
    for (const QString &term : terms) {
        // Searching on from one unit after each hit finds overlapping hits as well: "aa" in "aaaa"
        // gives [0, 2), [1, 3) and [2, 4), which merge to [0, 4) below.
        for (qsizetype at = haystack.indexOf(term); at >= 0; at = haystack.indexOf(term, at + 1))
            ranges.emplace_back(int(at), int(at + term.size()));
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto &range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    return merged;
}

QString contentLineAt(QStringView content, qsizetype firstMatch) {
    if (firstMatch < 0) {
        qsizetype end = 0;
        while (end < content.size() && !isLineBreak(content[end].unicode()))
            ++end;
        return content.left(end).toString();
    }
    qsizetype start = firstMatch;
    while (start > 0 && !isLineBreak(content[start - 1].unicode()))
        --start;
    qsizetype end = firstMatch;
    while (end < content.size() && !isLineBreak(content[end].unicode()))
        ++end;
    const QStringView line = content.mid(start, end - start);
    // A match 20 units into the line gives cut 14, so 6 units stay before it; one at 12 or less
    // shows the line whole. A cut between the halves of a surrogate pair moves back one unit to
    // keep the character.
    qsizetype cut = firstMatch - start > kCutAfter ? firstMatch - start - kKeptBefore : 0;
    if (cut > 0 && line[cut].isLowSurrogate())
        --cut;
    return cut > 0 ? QStringLiteral("…") + line.mid(cut).toString() : line.toString();
}

QString contentLine(QStringView content, const QStringList &terms) {
    const auto ranges = matchRanges(content, terms);
    return contentLineAt(content, ranges.empty() ? -1 : ranges.front().first);
}

} // namespace search

bool TaskSearch::setQuery(QStringView query) {
    QStringList terms = search::termsOf(query);
    // The folded terms are compared, so a change of case or an added space keeps the matchers and
    // answers false.
    if (terms == m_terms)
        return false;
    m_terms = std::move(terms);
    m_matchers.clear();
    for (const QString &term : m_terms)
        m_matchers.emplace_back(term, Qt::CaseSensitive);
    return true;
}

void TaskSearch::prepare(const TaskTable &table) {
    const auto n = size_t(table.size());
    if (table.generation() != m_generation) {
        m_generation = table.generation();
        m_removalsSeen = table.removalCount();
        // Slots of another generation name other tasks, so nothing cached carries over. Stamp 0
        // marks a slot as not folded yet; the table's stamps start at 1.
        m_stamps.assign(n, 0);
        m_folded.assign(n, QString());
    } else {
        // The texts of removed tasks go, the others move up with their slots.
        for (; m_removalsSeen < table.removalCount(); ++m_removalsSeen) {
            // Each removal counts slots as they stood before it, so removals are replayed one at a
            // time, in order. Slots beyond the cache, of tasks appended and removed since the last
            // call, are passed over.
            const std::vector<int> &removal = table.removal(m_removalsSeen);
            size_t kept = 0;
            size_t next = 0;
            for (size_t slot = 0; slot < m_stamps.size(); ++slot) {
                if (next < removal.size() && removal[next] == int(slot)) {
                    ++next;
                    continue;
                }
                if (kept != slot) {
                    m_stamps[kept] = m_stamps[slot];
                    m_folded[kept] = std::move(m_folded[slot]);
                }
                ++kept;
            }
            m_stamps.resize(kept);
            m_folded.resize(kept);
        }
        m_stamps.resize(n, 0);
        m_folded.resize(n);
    }
    for (size_t slot = 0; slot < n; ++slot) {
        const quint64 stamp = table.stamp(int(slot));
        if (m_stamps[slot] == stamp)
            continue;
        const Task &task = *table.task(int(slot));
        QString &text = m_folded[slot];
        // Both parts are folded straight into one buffer: a title of 3 units and content of 5 need
        // 9, with the break at index 3 and the content from index 4.
        text.resize(task.title.size() + 1 + task.content.size());
        QChar *to = text.data();
        search::foldInto(task.title, to);
        to[task.title.size()] = QLatin1Char('\n');
        search::foldInto(task.content, to + task.title.size() + 1);
        m_stamps[slot] = stamp;
    }
}

QString TaskSearch::contentLine(const TaskTable &table, int slot) const {
    const QString &content = table.task(slot)->content;
    qsizetype first = -1;
    // An equal stamp means the title is the one that was folded, so its length still tells where
    // the content begins. A stale slot, or one beyond the cache, has its content folded anew
    // instead.
    if (size_t(slot) < m_folded.size() && m_stamps[size_t(slot)] == table.stamp(slot)) {
        // The content follows the title and a line break in the folded text.
        const QStringView folded = QStringView(m_folded[size_t(slot)]).mid(table.task(slot)->title.size() + 1);
        for (const QStringMatcher &matcher : m_matchers) {
            const qsizetype at = matcher.indexIn(folded);
            if (at >= 0 && (first < 0 || at < first))
                first = at;
        }
        return search::contentLineAt(content, first);
    }
    return search::contentLine(content, m_terms);
}

// Needs prepare() to have covered the slot, as the index is not checked. Without matchers all_of()
// would accept every task, which find() rules out by testing active().
bool TaskSearch::matches(int slot) const {
    const QString &text = m_folded[size_t(slot)];
    return std::all_of(m_matchers.begin(), m_matchers.end(),
                       [&](const QStringMatcher &matcher) { return matcher.indexIn(text) >= 0; });
}

DisplaySlots TaskSearch::find(const TaskTable &table, const queries::DisplayOptions &options) {
    DisplaySlots found;
    if (!active())
        return found;
    prepare(table);
    constexpr int none = TaskTable::kNone;
    const int n = table.size();

    // Every match and the path up to its top-level task; a walk stops at a task already shown,
    // whose own walk went up before.
    std::vector<std::uint8_t> shown(size_t(n), 0);
    std::vector<int> roots;
    for (int i = 0; i < n; ++i) {
        if (shown[size_t(i)] || !matches(i))
            continue;
        int slot = i;
        for (int steps = 0; steps <= n; ++steps) {
            // Marking before climbing also ends a loop of parents: the walk meets a marked slot
            // and adds no root.
            shown[size_t(slot)] = 1;
            if (table.topLevel(slot)) {
                roots.push_back(slot);
                break;
            }
            const int parent = table.parent(slot);
            if (parent == none || shown[size_t(parent)])
                break; // an orphan is never listed, like in the display list
            slot = parent;
        }
    }
    if (roots.empty())
        return found;

    // The shown sub-tasks of each parent, by order; ties keep list order.
    std::vector<int> firstChild(size_t(n) + 1, 0);
    // Counts go one place ahead so that the running sum turns them into offsets. With 2 children
    // for slot 0 and 1 for slot 2 of three slots, [0, 2, 0, 1] becomes [0, 2, 2, 3]; the children
    // of p lie from firstChild[p] up to firstChild[p + 1].
    for (int i = 0; i < n; ++i) {
        if (shown[size_t(i)] && !table.topLevel(i) && table.parent(i) != none)
            ++firstChild[size_t(table.parent(i)) + 1];
    }
    for (int i = 0; i < n; ++i)
        firstChild[size_t(i) + 1] += firstChild[size_t(i)];
    const auto childCount = size_t(firstChild[size_t(n)]);
    std::vector<int> children(childCount);
    {
        // The next free place of each parent. Filling by ascending slot puts siblings in list
        // order, which the stable sort then keeps for equal orders.
        std::vector<int> fill(firstChild.begin(), firstChild.end() - 1);
        for (int i = 0; i < n; ++i) {
            if (shown[size_t(i)] && !table.topLevel(i) && table.parent(i) != none)
                children[size_t(fill[size_t(table.parent(i))]++)] = i;
        }
    }
    for (int p = 0; p < n; ++p) {
        const auto begin = children.begin() + firstChild[size_t(p)];
        const auto end = children.begin() + firstChild[size_t(p) + 1];
        if (end - begin > 1)
            std::stable_sort(begin, end, [&](int a, int b) { return table.order(a) < table.order(b); });
    }

    // Open pinned, open, then done entries, each newest first.
    const bool byUpdated = options.orderType == QLatin1String("updatedAt");
    const bool byCreated = options.orderType == QLatin1String("createdAt");
    // Done is tested first, so a done task ranks 2 even when pinned. With another orderType the
    // keys are all 0, and the stable sort keeps the order in which the walks found the roots.
    const auto rank = [&](int slot) { return table.done(slot) ? 2 : table.onTop(slot) ? 0 : 1; };
    const auto key = [&](int slot) { return byUpdated ? table.updatedAt(slot) : byCreated ? table.createdAt(slot) : 0; };
    std::stable_sort(roots.begin(), roots.end(), [&](int a, int b) {
        const int ra = rank(a);
        const int rb = rank(b);
        return ra != rb ? ra < rb : key(a) > key(b);
    });

    std::vector<std::uint8_t> emitted(size_t(n), 0);
    std::vector<int> stack;
    found.chain.reserve(roots.size());
    found.starts.reserve(roots.size() + 1);
    for (const int root : roots) {
        stack.assign(1, root);
        while (!stack.empty()) {
            const int slot = stack.back();
            stack.pop_back();
            // Tasks sharing an id lead to the same children, those of their first slot, so a child
            // can be pushed more than once; its first visit counts.
            if (emitted[size_t(slot)])
                continue;
            emitted[size_t(slot)] = 1;
            found.chain.push_back(slot);
            const int self = table.canonical(slot);
            // Pushed last to first, so the first child is popped next and its subtree comes before
            // its siblings.
            for (int at = firstChild[size_t(self) + 1]; at-- > firstChild[size_t(self)];)
                stack.push_back(children[size_t(at)]);
        }
        found.starts.push_back(int(found.chain.size()));
    }
    return found;
}

} // namespace plenk
