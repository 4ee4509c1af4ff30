// Restoring a data archive into a data directory, all or nothing.
#include "data/data_archive.h"

#include "core/path_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTemporaryDir>

#include <zip.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace plenk {

Q_DECLARE_LOGGING_CATEGORY(lcArchive)

namespace data_archive {

namespace {

constexpr zip_int64_t kReadBlock = 256 * 1024;
constexpr auto kOldSuffix = ".old";
constexpr auto kStagingPrefix = ".restore-";
constexpr auto kEntriesFolder = "entries";
constexpr auto kPlanFile = "swap-plan.json";

using Reason = ArchiveError::Reason;

[[noreturn]] void fail(Reason reason, const QString &text) { throw ArchiveError(reason, text.toStdString()); }

struct ArchiveCloser {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// Opens the picked file as a zip archive: its bytes in memory, or the file behind its stream.
// Anything that is not a zip archive fails here, before the directory is touched.
Archive openArchive(const PickedFile &file) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source =
        file.bytes ? zip_source_buffer_create(file.bytes->constData(), zip_uint64_t(file.bytes->size()), 0, &error)
                   : zip_source_file_create(QFile::encodeName(file.streamPath).constData(), 0, -1, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        if (source)
            zip_source_free(source);
        fail(Reason::NotAnArchive, QStringLiteral("Not a zip archive: ") + file.name + QStringLiteral(" (") + text + QLatin1Char(')'));
    }
    zip_error_fini(&error);
    return Archive(archive);
}

// Counts the bytes extracted against the archive's whole content.
class ExtractProgress {
public:
    ExtractProgress(zip_t *archive, const ProgressReport &report) : m_report(report) {
        if (!m_report)
            return;
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
                m_total += stat.size;
        }
        m_report(0);
    }

    void add(zip_uint64_t bytes) {
        if (!m_report || m_total == 0)
            return;
        m_done += bytes;
        m_report(std::min(1.0, double(m_done) / double(m_total)));
    }

private:
    const ProgressReport &m_report;
    zip_uint64_t m_total = 0;
    zip_uint64_t m_done = 0;
};

void extractFile(zip_t *archive, zip_uint64_t index, const QString &target, ExtractProgress &progress) {
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        fail(Reason::CannotWrite, QStringLiteral("Cannot create file ") + target);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(Reason::CannotWrite, QStringLiteral("Cannot create file ") + target);
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry)
        fail(Reason::CannotRead, QStringLiteral("Cannot read entry for ") + target + QStringLiteral(": ") +
             QString::fromUtf8(zip_strerror(archive)));
    QByteArray block(kReadBlock, Qt::Uninitialized);
    for (;;) {
        const zip_int64_t read = zip_fread(entry.get(), block.data(), zip_uint64_t(block.size()));
        if (read < 0)
            fail(Reason::CannotRead, QStringLiteral("Cannot read entry for ") + target + QStringLiteral(": ") +
                 QString::fromUtf8(zip_file_strerror(entry.get())));
        if (read == 0)
            break;
        if (out.write(block.constData(), read) != read)
            fail(Reason::CannotWrite, QStringLiteral("Cannot write file ") + target + QStringLiteral(": ") + out.errorString());
        progress.add(zip_uint64_t(read));
    }
    if (!out.flush())
        fail(Reason::CannotWrite, QStringLiteral("Cannot write file ") + target + QStringLiteral(": ") + out.errorString());
}

// Every entry in archive order into `staging`; entries that would leave it are skipped.
void extractAll(zip_t *archive, const QString &staging, const ProgressReport &report) {
    ExtractProgress progress(archive, report);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *rawName = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!rawName)
            fail(Reason::CannotRead, QStringLiteral("Cannot read the archive: ") + QString::fromUtf8(zip_strerror(archive)));
        const QString name = QString::fromUtf8(rawName);
        const std::optional<QString> target = resolveInside(staging, {name});
        if (!target) {
            qCWarning(lcArchive) << "archive entry outside the data directory skipped:" << name;
            continue;
        }
        if (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'))) {
            if (!QDir().mkpath(*target))
                fail(Reason::CannotWrite, QStringLiteral("Cannot create folder ") + *target);
        } else {
            extractFile(archive, zip_uint64_t(i), *target, progress);
        }
    }
}

bool existsOrLink(const QString &path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool removeEntry(const QString &path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

QString pathIn(const QString &folder, const QString &name) { return folder + QLatin1Char('/') + name; }

// What a restore is about to swap, written into its staging folder once every entry is
// extracted: from then on the restore is decided, and a start-up after a crash finishes it.
struct SwapPlan {
    // The entries of the data directory that go to "<name>.old" and then away.
    QStringList aside;
    // The extracted entries (in the staging folder's "entries") that take their place.
    QStringList staged;
};

QJsonArray toArray(const QStringList &names) {
    QJsonArray array;
    for (const QString &name : names)
        array.append(name);
    return array;
}

QStringList toNames(const QJsonValue &value) {
    QStringList names;
    for (const QJsonValue &name : value.toArray())
        names << name.toString();
    return names;
}

void writePlan(const QString &staging, const SwapPlan &plan) {
    // Written whole or not at all: a torn plan would be a plan nobody can follow.
    QSaveFile file(pathIn(staging, QLatin1String(kPlanFile)));
    const QByteArray text =
        QJsonDocument(QJsonObject{{QStringLiteral("aside"), toArray(plan.aside)},
                                  {QStringLiteral("staged"), toArray(plan.staged)}})
            .toJson(QJsonDocument::Compact);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        fail(Reason::CannotWrite, QStringLiteral("Cannot write ") + file.fileName() + QStringLiteral(": ") +
             file.errorString());
}

std::optional<SwapPlan> readPlan(const QString &staging) {
    QFile file(pathIn(staging, QLatin1String(kPlanFile)));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        fail(Reason::CannotRead, QStringLiteral("Cannot read ") + file.fileName());
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    if (!object.value(QStringLiteral("aside")).isArray() || !object.value(QStringLiteral("staged")).isArray())
        fail(Reason::CannotRead, QStringLiteral("Not a restore plan: ") + file.fileName());
    return SwapPlan{toNames(object.value(QStringLiteral("aside"))), toNames(object.value(QStringLiteral("staged")))};
}

// The swap of the present entries for the extracted ones. It goes forward from whatever state
// an earlier, interrupted run of the same plan left: until the first entry is moved in, what is
// still in place is moved aside; then every extracted entry still staged is moved in. Each
// step is a rename on one file system, so a crash between two steps leaves a state this picks
// up again. A failure in this process is undone instead.
class Swap {
public:
    Swap(QString directory, QString entries) : m_directory(std::move(directory)), m_entries(std::move(entries)) {}

    void forward(const SwapPlan &plan) {
        QStringList remaining;
        for (const QString &name : plan.staged)
            if (existsOrLink(pathIn(m_entries, name)))
                remaining << name;
        if (remaining.size() == plan.staged.size()) {
            for (const QString &name : plan.aside) {
                const QString path = pathIn(m_directory, name);
                if (!existsOrLink(path))
                    continue;
                const QString old = path + QLatin1String(kOldSuffix);
                if (existsOrLink(old) || !QFile::rename(path, old))
                    fail(Reason::CannotWrite, QStringLiteral("Cannot rename ") + path);
                m_asideNames << name;
            }
        }
        for (const QString &name : std::as_const(remaining)) {
            const QString path = pathIn(m_directory, name);
            if (existsOrLink(path) || !QFile::rename(pathIn(m_entries, name), path))
                fail(Reason::CannotWrite, QStringLiteral("Cannot move ") + name + QStringLiteral(" into ") + m_directory);
            m_movedIn << name;
        }
    }

    // Puts back what this run moved: first what it moved in, then what it moved aside. True
    // when all of it went back.
    bool undo() {
        bool complete = true;
        for (const QString &name : std::as_const(m_movedIn))
            if (!QFile::rename(pathIn(m_directory, name), pathIn(m_entries, name))) {
                qCWarning(lcArchive) << "cannot take back restored entry" << name;
                complete = false;
            }
        if (!complete)
            return false;
        for (const QString &name : std::as_const(m_asideNames))
            if (!QFile::rename(pathIn(m_directory, name) + QLatin1String(kOldSuffix), pathIn(m_directory, name))) {
                qCWarning(lcArchive) << "cannot put back" << name;
                complete = false;
            }
        return complete;
    }

private:
    QString m_directory;
    QString m_entries;
    QStringList m_asideNames;
    QStringList m_movedIn;
};

// The data is in place; what is left of the old one goes.
void dropOldEntries(const QString &root) {
    const QFileInfoList leftovers =
        QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : leftovers)
        if (entry.fileName().endsWith(QLatin1String(kOldSuffix)) && !removeEntry(entry.absoluteFilePath()))
            qCWarning(lcArchive) << "cannot delete" << entry.absoluteFilePath();
}

// The database's journal files belong to the file they sit beside: they go aside with it, so
// that a journal left by a crash is never played back into the restored database.
QStringList databaseCompanions() {
    const QString database = QString::fromLatin1(kDatabaseItem);
    return {database + QStringLiteral("-journal"), database + QStringLiteral("-wal"),
            database + QStringLiteral("-shm")};
}

} // namespace

void restore(const QStringList &items, const QString &directory, const PickedFile &file,
             const ProgressReport &report) {
    Archive archive = openArchive(file);
    if (!QDir().mkpath(directory))
        fail(Reason::CannotWrite, QStringLiteral("Cannot create folder ") + directory);
    const QString root = QDir(directory).absolutePath();

    // Inside the directory, so that moving the result in is a rename on one file system.
    QTemporaryDir staging(root + QLatin1Char('/') + QLatin1String(kStagingPrefix) + QStringLiteral("XXXXXX"));
    if (!staging.isValid())
        fail(Reason::CannotWrite, QStringLiteral("Cannot create a staging folder in ") + root);
    const QString entries = pathIn(staging.path(), QLatin1String(kEntriesFolder));
    if (!QDir().mkpath(entries))
        fail(Reason::CannotWrite, QStringLiteral("Cannot create folder ") + entries);
    extractAll(archive.get(), entries, report);

    SwapPlan plan;
    plan.staged = QDir(entries).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    QStringList candidates = items;
    if (items.contains(QString::fromLatin1(kDatabaseItem)))
        candidates << databaseCompanions();
    candidates << plan.staged;
    for (const QString &name : std::as_const(candidates))
        if (!plan.aside.contains(name) && existsOrLink(pathIn(root, name)))
            plan.aside << name;
    // A leftover of an earlier run is older than the entry that is there now.
    for (const QString &name : std::as_const(plan.aside)) {
        const QString old = pathIn(root, name) + QLatin1String(kOldSuffix);
        if (existsOrLink(old) && !removeEntry(old))
            fail(Reason::CannotWrite, QStringLiteral("Cannot delete ") + old);
    }
    writePlan(staging.path(), plan);

    Swap swap(root, entries);
    try {
        swap.forward(plan);
    } catch (...) {
        // Back as before, the plan goes and the staging folder with it; if not, the next start
        // finishes the swap from its plan.
        const bool undone = swap.undo() && QFile::remove(pathIn(staging.path(), QLatin1String(kPlanFile)));
        if (!undone) {
            staging.setAutoRemove(false);
            qCWarning(lcArchive) << "restore left for the next start to finish:" << staging.path();
        }
        throw;
    }
    dropOldEntries(root);
}

bool finishInterruptedRestore(const QString &directory) {
    const QString root = QDir(directory).absolutePath();
    bool finished = false;
    const QStringList stagings =
        QDir(root).entryList({QLatin1String(kStagingPrefix) + QLatin1Char('*')},
                             QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QString &name : stagings) {
        const QString staging = pathIn(root, name);
        if (const std::optional<SwapPlan> plan = readPlan(staging)) {
            // Decided before the crash: the extracted data takes its place.
            Swap(root, pathIn(staging, QLatin1String(kEntriesFolder))).forward(*plan);
            dropOldEntries(root);
            finished = true;
            qCInfo(lcArchive) << "finished an interrupted restore from" << staging;
        }
        // Not decided (a crash while extracting), or now done: the staging folder goes.
        if (!removeEntry(staging))
            qCWarning(lcArchive) << "cannot delete" << staging;
    }
    return finished;
}

} // namespace data_archive
} // namespace plenk
