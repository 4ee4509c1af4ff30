/*
 * Connects the hub's records and files on disk to the calendar and Markdown conversions. recordsOf
 * copies what is needed out of the hub first; exportTo and planFromFile then take those copies by
 * value and do the file access and conversion in a background job. Errors thrown inside a job are
 * meant for whoever awaits the coroutine.
 */
#include "data/task_transfer.h"

#include "attachments/file_jobs.h"
#include "core/background_job.h"
#include "core/text_resources.h"
#include "domain/built_in_categories.h"
#include "domain/data_hub.h"
#include "domain/task_queries.h"

#include <QFile>
#include <QSaveFile>

namespace plenk::task_transfer {

namespace {

QString lookup(const char *text) { return TextResources::tr(QString::fromUtf8(text)); }

} // namespace

Records recordsOf(const DataHub &hub, const QString &categoryId) {
    Records records;
    if (categoryId.isEmpty()) {
        records.tasks.reserve(hub.tasks().size());
        for (const TaskPtr &task : hub.tasks())
            records.tasks.push_back(*task);
        for (const CategoryPtr &category : hub.categories())
            records.categories.push_back(*category);
        return records;
    }
    const CategoryPtr category = hub.findCategory(categoryId);
    if (category)
        records.categories.push_back(*category);
    const bool inbox = categoryId == InboxCategoryId;
    const TaskIndex index(hub.tasks());
    std::vector<TaskPtr> roots;
    // Tasks whose category can no longer be found count as the inbox's, which matches how
    // toMarkdown places them.
    for (const TaskPtr &task : hub.tasks())
        if (task->isTopLevel() && (task->category == categoryId || (inbox && !hub.findCategory(task->category))))
            roots.push_back(task);
    records.tasks = queries::copiesParentsFirst(index, roots);
    return records;
}

Format formatOf(const QString &path) {
    return path.endsWith(QLatin1String(".md"), Qt::CaseInsensitive) ? Format::Markdown : Format::ICalendar;
}

QByteArray encode(const Records &records, Format format) {
    return format == Format::Markdown ? task_calendar::toMarkdown(records.tasks, records.categories)
                                      : task_calendar::toICalendar(records.tasks, records.categories);
}

QCoro::Task<> exportTo(Records records, QString path, Format format) {
    // The job owns its records and path, so it does not depend on anything the caller may change
    // meanwhile.
    const auto job = [records = std::move(records), path, format] {
        const QByteArray bytes = encode(records, format);
        // QSaveFile writes to a temporary file and replaces the target only in commit(). A failed
        // open, a short write or a failed commit throws before that, and the old file stays.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            throw FileError(("Cannot write " + path + ": " + out.errorString()).toStdString());
    };
    co_await runInBackground(job);
}

QCoro::Task<task_calendar::ImportPlan> planFromFile(QString path, Records stored) {
    const auto job = [path, stored = std::move(stored)] {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            throw task_calendar::ImportError(lookup("所选文件无法读取或已损坏"));
        // One byte over the limit is enough to know the file is too large.
        const QByteArray bytes = in.read(task_calendar::kMaxFileBytes + 1);
        return task_calendar::planImport(bytes, stored.tasks, stored.categories);
    };
    co_return co_await runInBackground(job);
}

} // namespace plenk::task_transfer
