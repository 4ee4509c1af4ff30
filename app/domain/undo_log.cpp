/*
 * Keeps entries for a limited time and reports the ids of their deleted tasks once they can no
 * longer be taken back. record() and take() change the list and then call armTimer(), which sets a
 * single-shot timer to the nearest deadline; its timeout runs expireDue(). A taken entry leaves
 * without the `expired` signal.
 */
#include "domain/undo_log.h"

#include <algorithm>

namespace plenk {

UndoLog::UndoLog(QObject *parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &UndoLog::expireDue);
}

UndoLog::~UndoLog() = default;

int UndoLog::record(Entry entry) {
    entry.id = m_nextId++;
    const int id = entry.id;
    const Kind kind = entry.kind;
    const int count = entry.count;
    m_entries.push_back(Held{Clock::now() + m_window, std::move(entry)});
    armTimer();
    emit recorded(id, kind, count);
    return id;
}

std::optional<UndoLog::Entry> UndoLog::take(int id) {
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [id](const Held &held) { return held.entry.id == id; });
    if (it == m_entries.end())
        return std::nullopt;
    Entry entry = std::move(it->entry);
    m_entries.erase(it);
    armTimer();
    return entry;
}

std::optional<UndoLog::Entry> UndoLog::takeLatest() {
    if (m_entries.empty())
        return std::nullopt;
    return take(m_entries.back().entry.id);
}

void UndoLog::expireAll() {
    m_timer.stop();
    // The list is emptied before the signals go out, so a receiver that calls back into the log
    // does not disturb this loop.
    std::vector<Held> entries = std::exchange(m_entries, {});
    for (Held &held : entries)
        expire(std::move(held.entry));
}

void UndoLog::expireDue() {
    const Clock::time_point now = Clock::now();
    std::vector<Held> due;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->expires <= now) {
            due.push_back(std::move(*it));
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    armTimer();
    for (Held &held : due)
        expire(std::move(held.entry));
}

void UndoLog::armTimer() {
    if (m_entries.empty()) {
        m_timer.stop();
        return;
    }
    // The front need not be the earliest: after setWindow() with a shorter time, a later entry can
    // be due first.
    const auto earliest = std::min_element(m_entries.begin(), m_entries.end(),
                                           [](const Held &a, const Held &b) { return a.expires < b.expires; });
    using std::chrono::milliseconds;
    // Rounded up, so 0.4 ms left waits 1 ms; rounding down could fire before the entry is due.
    const auto wait = std::chrono::ceil<milliseconds>(earliest->expires - Clock::now());
    m_timer.start(int(std::max(wait, milliseconds(0)).count()));
}

void UndoLog::expire(Entry entry) {
    QStringList ids;
    for (const Task &task : entry.deletedTasks)
        ids << task.id;
    // An entry without deleted tasks, such as a batch move, goes without a signal.
    if (!ids.isEmpty())
        emit expired(ids);
}

} // namespace plenk
