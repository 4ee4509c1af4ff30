/*
 * Moves tasks between a data directory and a file, for use from a command line. Both directions
 * first check that no other process holds the directory, then initialize the controller and work
 * through its hub. Export encodes the hub's records; import turns the file into a plan and saves
 * that. The result of either coroutine is an exit code, 0 or 1.
 */
#include "data_transfer.h"

#include "data/task_calendar.h"
#include "data/task_transfer.h"
#include "domain/data_hub.h"
#include "domain/main_controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include <cstdio>

namespace plenk {

namespace {

constexpr int kExitNormal = 0;
constexpr int kExitFailed = 1;

void say(const QString &line, FILE *stream = stdout) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stream);
    std::fflush(stream);
}

// Errors go to stderr, which keeps them out of an export written to stdout.
void complain(const QString &line) { say(QStringLiteral("plenk-server: ") + line, stderr); }

// Refuses the directory when another process has it open (an export also refuses a directory
// without data, which opening would seed; an import may start one).
bool mayTransfer(const QString &dataDirectory) {
    if (isDataDirectoryInUse(dataDirectory)) {
        complain(QStringLiteral("%1 is open in another process (the desktop app or a serving plenk-server); "
                                "stop it first")
                     .arg(QDir::toNativeSeparators(dataDirectory)));
        return false;
    }
    return true;
}

} // namespace

// Probes the app's lock and the server's by taking each for a moment; neither stays held on
// return. A lock file that cannot be created also counts as in use.
bool isDataDirectoryInUse(const QString &dataDirectory) {
    for (const char *name : {".instance.lock", kServerLockName}) {
        QLockFile lock(QDir(dataDirectory).filePath(QString::fromLatin1(name)));
        // Zero turns off expiry by age. By default QLockFile may treat a lock older than 30
        // seconds as stale, while these are held for as long as a program runs.
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            return true;
        lock.unlock();
    }
    return false;
}

// The parameters are references used after the first suspension, so the caller must keep all three
// alive until the task finishes. The same holds for importTasks.
QCoro::Task<int> exportTasks(const QString &dataDirectory, const QString &file, MainController &controller) {
    if (!mayTransfer(dataDirectory))
        co_return kExitFailed;
    if (!QFileInfo::exists(QDir(dataDirectory).filePath(QStringLiteral("plenk.db")))) {
        complain(QStringLiteral("no data in %1").arg(QDir::toNativeSeparators(dataDirectory)));
        co_return kExitFailed;
    }
    co_await controller.initialize();
    const task_transfer::Records records = task_transfer::recordsOf(controller.hub());
    const QByteArray bytes = task_transfer::encode(records, task_transfer::formatOf(file));
    // Here stdout carries the data itself, so no success line is printed: it would end up in the
    // export.
    if (file == QLatin1String("-")) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
        co_return kExitNormal;
    }
    // QSaveFile writes a temporary file and puts it in place on commit, so a failed write leaves
    // an existing file as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        complain(QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(file), out.errorString()));
        co_return kExitFailed;
    }
    say(QStringLiteral("exported %1 tasks to %2").arg(records.tasks.size()).arg(QDir::toNativeSeparators(file)));
    co_return kExitNormal;
}

// Plans first and saves afterwards: an ImportError returns before any imported record reaches the
// hub.
QCoro::Task<int> importTasks(const QString &dataDirectory, const QString &file, MainController &controller) {
    if (!mayTransfer(dataDirectory))
        co_return kExitFailed;
    // Opened before initialize, so an unreadable file ends the run before the data directory is
    // opened or seeded.
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        complain(QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(file), in.errorString()));
        co_return kExitFailed;
    }
    // One byte over the limit is enough to know the file is too large.
    const QByteArray bytes = in.read(task_calendar::kMaxFileBytes + 1);
    co_await controller.initialize();
    task_calendar::ImportPlan plan;
    try {
        const task_transfer::Records stored = task_transfer::recordsOf(controller.hub());
        plan = task_calendar::planImport(bytes, stored.tasks, stored.categories);
    } catch (const task_calendar::ImportError &error) {
        complain(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), error.message()));
        co_return kExitFailed;
    }
    // The loops move the records out but leave the plan's vectors at their length, so
    // newCategories.size() is still right in the summary.
    std::vector<CategoryPtr> categories;
    for (Category &category : plan.newCategories)
        categories.push_back(std::make_shared<Category>(std::move(category)));
    std::vector<TaskPtr> tasks;
    for (Task &task : plan.tasks)
        tasks.push_back(std::make_shared<Task>(std::move(task)));
    // Categories first, so no task names one that is not there; each kind is one batch.
    if (!categories.empty())
        co_await controller.hub().saveMany(std::move(categories));
    if (!tasks.empty())
        co_await controller.hub().saveMany(std::move(tasks));
    // Awaited before the summary, so success is not reported while writes are pending.
    co_await controller.hub().writePending();
    say(QStringLiteral("imported %1: %2 tasks added, %3 updated, %4 unchanged, %5 categories added, %6 items skipped")
            .arg(QDir::toNativeSeparators(file))
            .arg(plan.addedTasks)
            .arg(plan.updatedTasks)
            .arg(plan.unchangedTasks)
            .arg(plan.newCategories.size())
            .arg(plan.skippedItems));
    co_return kExitNormal;
}

} // namespace plenk
