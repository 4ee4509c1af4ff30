// Restoring a data archive into a data directory, all or nothing.
#include "data/data_archive.h"

#include "core/path_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <zip.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace plenk {

Q_DECLARE_LOGGING_CATEGORY(lcArchive)

namespace data_archive {

namespace {

constexpr zip_int64_t kReadBlock = 256 * 1024;
constexpr auto kOldSuffix = ".old";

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

// The swap of the present entries for the extracted ones, undone when a step fails.
class Swap {
public:
    explicit Swap(QString directory) : m_directory(std::move(directory)) {}

    void moveAside(const QString &name) {
        const QString path = pathOf(name);
        const QString old = path + QLatin1String(kOldSuffix);
        // A leftover of an earlier run is older than the entry that is there now.
        if (existsOrLink(old) && !removeEntry(old))
            fail(Reason::CannotWrite, QStringLiteral("Cannot delete ") + old);
        if (!QFile::rename(path, old))
            fail(Reason::CannotWrite, QStringLiteral("Cannot rename ") + path);
        m_asideNames << name;
    }

    void moveIn(const QString &stagedPath, const QString &name) {
        if (!QFile::rename(stagedPath, pathOf(name)))
            fail(Reason::CannotWrite, QStringLiteral("Cannot move ") + name + QStringLiteral(" into ") + m_directory);
        m_movedIn << name;
    }

    // Puts everything back as it was before the swap began.
    void undo() {
        for (const QString &name : std::as_const(m_movedIn))
            if (!removeEntry(pathOf(name)))
                qCWarning(lcArchive) << "cannot remove restored entry" << name;
        for (const QString &name : std::as_const(m_asideNames))
            if (!QFile::rename(pathOf(name) + QLatin1String(kOldSuffix), pathOf(name)))
                qCWarning(lcArchive) << "cannot put back" << name;
    }

private:
    [[nodiscard]] QString pathOf(const QString &name) const { return m_directory + QLatin1Char('/') + name; }

    QString m_directory;
    QStringList m_asideNames;
    QStringList m_movedIn;
};

} // namespace

void restore(const QStringList &items, const QString &directory, const PickedFile &file,
             const ProgressReport &report) {
    Archive archive = openArchive(file);
    if (!QDir().mkpath(directory))
        fail(Reason::CannotWrite, QStringLiteral("Cannot create folder ") + directory);
    const QString root = QDir(directory).absolutePath();

    // Inside the directory, so that moving the result in is a rename on one file system.
    QTemporaryDir staging(root + QStringLiteral("/.restore-XXXXXX"));
    if (!staging.isValid())
        fail(Reason::CannotWrite, QStringLiteral("Cannot create a staging folder in ") + root);
    extractAll(archive.get(), staging.path(), report);

    const QDir stagingDir(staging.path());
    const QStringList extracted =
        stagingDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    QStringList aside;
    for (const QString &name : items)
        if (existsOrLink(root + QLatin1Char('/') + name))
            aside << name;
    for (const QString &name : extracted)
        if (!aside.contains(name) && existsOrLink(root + QLatin1Char('/') + name))
            aside << name;

    Swap swap(root);
    try {
        for (const QString &name : std::as_const(aside))
            swap.moveAside(name);
        for (const QString &name : extracted)
            swap.moveIn(stagingDir.filePath(name), name);
    } catch (...) {
        swap.undo();
        throw;
    }

    // The data is in place; what is left of the old one goes.
    const QFileInfoList leftovers = QDir(root).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : leftovers)
        if (entry.fileName().endsWith(QLatin1String(kOldSuffix)) && !removeEntry(entry.absoluteFilePath()))
            qCWarning(lcArchive) << "cannot delete" << entry.absoluteFilePath();
}

} // namespace data_archive
} // namespace plenk
