#pragma once

#include "data/task_calendar.h"
#include "domain/category.h"
#include "domain/task.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <vector>

namespace plenk {

class DataHub;

// The desktop's way to the common forms of the tasks (task_calendar): which records an export
// takes, and the export and the import's plan as background jobs, so that neither the
// formatting nor the parsing of a large file holds the interface.
namespace task_transfer {

// Values, not the hub's records: a background job shares nothing with the event thread.
struct Records {
    std::vector<Task> tasks;
    std::vector<Category> categories;
};

// Copies of the hub's records: every task and category when `categoryId` is empty; else the
// top-level tasks filed in that category with their whole sub-trees, and that category alone
// (the inbox, "0", also holds the tasks of categories that no longer exist).
[[nodiscard]] Records recordsOf(const DataHub &hub, const QString &categoryId = {});

enum class Format { ICalendar, Markdown };
// Markdown for a name ending in ".md", iCalendar for anything else.
[[nodiscard]] Format formatOf(const QString &path);
// The records in that form.
[[nodiscard]] QByteArray encode(const Records &records, Format format);

// Writes the records at `path` in the format: the file is replaced as a whole or not at all.
// Throws FileError when it cannot be written.
QCoro::Task<> exportTo(Records records, QString path, Format format);

// Reads the file and decides the import against the stored records. Throws
// task_calendar::ImportError, with the words for the user, also for a file it cannot read.
QCoro::Task<task_calendar::ImportPlan> planFromFile(QString path, Records stored);

} // namespace task_transfer
} // namespace plenk
