/*
 * Packs chosen items of the data directory into a zip file through libzip. write() opens the
 * archive, queues the database snapshot and then the other wanted entries, folders through
 * addTree(), and closing the archive does the actual reading and writing. Source files must
 * therefore stay in place until write() returns. Failures surface as ArchiveError with a reason
 * and a text, and the archive handle is discarded on the way out.
 */
#include "data/data_archive.h"

#include "core/path_guard.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <zip.h>

#include <memory>
#include <vector>

namespace plenk {

Q_LOGGING_CATEGORY(lcArchive, "plenk.data")

namespace data_archive {

namespace {

constexpr qint64 kCopyBlock = 256 * 1024;
constexpr zip_uint32_t kUnixFile = 0100000;
constexpr zip_uint32_t kUnixDirectory = 0040000;
// The MS-DOS directory flag, set beside the Unix mode as zip tools do.
constexpr zip_uint32_t kDosDirectory = 0x10;

using Reason = ArchiveError::Reason;

// Marked noreturn, so callers can go on as if the failed condition were settled.
[[noreturn]] void fail(Reason reason, const QString &text) { throw ArchiveError(reason, text.toStdString()); }

// Copies the text, because libzip's string belongs to the archive and goes away with it.
QString zipErrorText(zip_t *archive) { return QString::fromUtf8(zip_strerror(archive)); }

zip_uint32_t unixMode(const QFileInfo &info) {
    const QFile::Permissions p = info.permissions();
    zip_uint32_t mode = 0;
    // Qt's permission flags have other values than the Unix bits, so each is mapped by hand: read
    // and write for the owner and read for group and others give 0400 + 0200 + 040 + 04 = 0644.
    const std::pair<QFile::Permission, zip_uint32_t> bits[] = {
        {QFile::ReadOwner, 0400}, {QFile::WriteOwner, 0200}, {QFile::ExeOwner, 0100},
        {QFile::ReadGroup, 040},  {QFile::WriteGroup, 020},  {QFile::ExeGroup, 010},
        {QFile::ReadOther, 04},   {QFile::WriteOther, 02},   {QFile::ExeOther, 01},
    };
    for (const auto &[permission, bit] : bits)
        if (p.testFlag(permission))
            mode |= bit;
    return mode;
}

// Stamps an entry with the time and mode of the file or folder it came from.
void stamp(zip_t *archive, zip_int64_t index, const QFileInfo &origin, bool directory) {
    zip_file_set_mtime(archive, zip_uint64_t(index), time_t(origin.lastModified().toSecsSinceEpoch()), 0);
    // For a Unix entry the upper 16 bits of the attributes hold type and mode, the lower ones the
    // MS-DOS flags. A folder with mode 0755 gets 0040755 shifted up, plus 0x10.
    const zip_uint32_t mode = unixMode(origin) | (directory ? kUnixDirectory : kUnixFile);
    zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                     (mode << 16) | (directory ? kDosDirectory : 0));
}

// source gives the content, origin the time and mode. They differ for the database, whose snapshot
// is stored with the stamp of the live file.
void addFile(zip_t *archive, const QString &entryName, const QString &source, const QFileInfo &origin) {
    zip_source_t *data = zip_source_file(archive, QFile::encodeName(source).constData(), 0, -1);
    if (!data)
        fail(Reason::CannotRead, QStringLiteral("Cannot read ") + source + QStringLiteral(": ") + zipErrorText(archive));
    // Without an overwrite flag, a name that is already in the archive makes this fail.
    const zip_int64_t index = zip_file_add(archive, entryName.toUtf8().constData(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // libzip takes over the source only when the add succeeds; after a failure it is still
        // ours to free.
        zip_source_free(data);
        fail(Reason::CannotWrite, QStringLiteral("Cannot add ") + entryName + QStringLiteral(": ") + zipErrorText(archive));
    }
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
    stamp(archive, index, origin, false);
}

void addDirectory(zip_t *archive, const QString &entryName, const QFileInfo &origin) {
    const zip_int64_t index = zip_dir_add(archive, entryName.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
    if (index < 0)
        fail(Reason::CannotWrite, QStringLiteral("Cannot add ") + entryName + QStringLiteral(": ") + zipErrorText(archive));
    stamp(archive, index, origin, true);
}

// A folder's whole tree under "<folder name>/<relative path>": a directory entry for every
// sub-folder, a file entry for every file. Links are not followed.
void addTree(zip_t *archive, const QString &folder, const QString &entryPrefix) {
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    // Sorted, so that each folder's entry comes before its content and archives compare.
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isSymLink())
            continue;
        // With folder /data/uploads and prefix "uploads", the file /data/uploads/a/b.png becomes
        // "uploads/a/b.png". The folder itself is not among the paths, so it gets no entry of its
        // own.
        const QString entry = entryPrefix + QLatin1Char('/') + root.relativeFilePath(path);
        if (info.isDir())
            addDirectory(archive, entry + QLatin1Char('/'), info);
        else if (info.isFile())
            addFile(archive, entry, path, info);
    }
}

// Discarding closes the archive without writing the queued changes, which is what an exception
// before zip_close() needs.
struct ArchiveCloser {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};

} // namespace

QStringList items() { return {QString::fromLatin1(kDatabaseItem), QString::fromLatin1(kUploadsItem)}; }

void write(const QString &zipPath, const QString &dataDirectory, const QStringList &items,
           const std::optional<QString> &databaseSnapshot, const ProgressReport &report) {
    // An empty file the caller made is written over; libzip then gives the archive that
    // file's mode (a private temporary file stays private from its first byte).
    const QFileInfo existing(zipPath);
    // Anything else already at the path, such as a file with content or a link, leads to ZIP_EXCL
    // below, and opening fails instead of replacing it.
    const bool prepared = existing.isFile() && !existing.isSymLink() && existing.size() == 0;
    int errorCode = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(QFile::encodeName(zipPath).constData(),
                                                           prepared ? ZIP_CREATE | ZIP_TRUNCATE : ZIP_CREATE | ZIP_EXCL,
                                                           &errorCode));
    if (!archive) {
        // A failed zip_open() leaves no archive to ask, so the text is built from the bare error
        // code.
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        fail(Reason::CannotWrite, QStringLiteral("Cannot create ") + zipPath + QStringLiteral(": ") + text);
    }

    const QDir directory(dataDirectory);
    const QString database = QString::fromLatin1(kDatabaseItem);
    // The database enters the archive only by way of a snapshot: the loop below skips its name, so
    // without one it is left out.
    if (databaseSnapshot && items.contains(database))
        addFile(archive.get(), database, *databaseSnapshot, QFileInfo(directory.filePath(database)));
    const QFileInfoList entries =
        directory.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (!items.contains(entry.fileName()) || entry.fileName() == database || entry.isSymLink())
            continue;
        if (entry.isDir())
            addTree(archive.get(), entry.absoluteFilePath(), entry.fileName());
        else if (entry.isFile())
            addFile(archive.get(), entry.fileName(), entry.absoluteFilePath(), entry);
    }

    // libzip writes everything when the archive is closed, and tells how far it is in steps of 1 %.
    if (report) {
        // A lambda without captures converts to the plain function pointer libzip wants; the
        // report travels as the state pointer. It stays valid because the archive is closed before
        // this function returns.
        const auto onProgress = [](zip_t *, double done, void *state) {
            (*static_cast<const ProgressReport *>(state))(done);
        };
        zip_register_progress_callback_with_state(archive.get(), 0.01, onProgress, nullptr,
                                                  const_cast<ProgressReport *>(&report));
    }
    // On success zip_close() frees the archive, so the pointer must be released, not discarded a
    // second time. On failure the archive stays open: its error text can still be read, and the
    // unique_ptr discards it when fail() throws.
    if (zip_close(archive.get()) != 0) {
        const QString text = zipErrorText(archive.get());
        QFile::remove(zipPath);
        fail(Reason::CannotWrite, QStringLiteral("Cannot write ") + zipPath + QStringLiteral(": ") + text);
    }
    (void)archive.release();
    // libzip's last step may fall short of the whole.
    if (report)
        report(1.0);
}

} // namespace data_archive
} // namespace plenk
