#pragma once

#include "domain/category.h"
#include "domain/task.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <vector>

namespace plenk::task_calendar {

// The common forms of a user's tasks, so they can move to and from other programs: iCalendar
// (RFC 5545, one VTODO per task) both ways, and a Markdown checklist to read.
//
// Other programs read the standard properties (UID, SUMMARY, DESCRIPTION, CREATED,
// LAST-MODIFIED, STATUS, COMPLETED, RELATED-TO, CATEGORIES, ATTACH); what only plenk has, and the
// exact times (records keep microseconds, iCalendar whole seconds), travels in X-PLENK-*
// properties so that a round trip through plenk loses nothing.

// Every task of `tasks` as one VCALENDAR; `categories` are the user's categories (those the
// tasks name and any others to keep), written as X-PLENK-CATEGORY definitions.
[[nodiscard]] QByteArray toICalendar(const std::vector<Task> &tasks, const std::vector<Category> &categories);

// A checklist for people: one heading per category (the inbox first, then the categories in
// their order), "- [ ] title" or "- [x] title", sub-tasks indented under their parent.
[[nodiscard]] QByteArray toMarkdown(const std::vector<Task> &tasks, const std::vector<Category> &categories);

// Why a file cannot be imported, in the words shown to the user.
class ImportError : public std::runtime_error {
public:
    explicit ImportError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    [[nodiscard]] const QString &message() const { return m_message; }

private:
    QString m_message;
};

// Limits of one import, far above a user's data and below what would exhaust memory.
inline constexpr qsizetype kMaxFileBytes = 64 * 1024 * 1024; // 64 MiB
inline constexpr int kMaxTasks = 100'000;
inline constexpr qsizetype kMaxTextLength = 1024 * 1024; // characters of one title or description

// What importing a file would change, decided before anything is written.
struct ImportPlan {
    // Categories the file names that do not exist yet.
    std::vector<Category> newCategories;
    // New and updated tasks, every parent before its children.
    std::vector<Task> tasks;
    int addedTasks = 0;
    int updatedTasks = 0;
    // Tasks whose stored version is as new as the file's, or newer: left as they are.
    int unchangedTasks = 0;
    // Components that are not tasks (events, journal entries), and repeated UIDs.
    int skippedItems = 0;
};

// Reads an iCalendar file against the data as it is: a VTODO whose UID is a stored task updates
// it only when the file's version is newer; its CATEGORIES name an existing category or a new
// one; RELATED-TO makes the tree (an unknown parent or a cycle leaves the task at the top).
// Throws ImportError for anything that is not a whole iCalendar file within the limits.
[[nodiscard]] ImportPlan planImport(const QByteArray &file, const std::vector<Task> &storedTasks,
                                    const std::vector<Category> &storedCategories);

} // namespace plenk::task_calendar
