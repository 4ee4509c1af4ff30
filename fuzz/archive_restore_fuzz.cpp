// A whole restore (data_archive::restore, what an import and a migration run) of a small zip
// archive into a data directory that already holds data.
//
// Input: a zip archive as it stands when it starts with "PK"; otherwise one entry per line,
// "name" or "name<TAB>content", written into an archive here (a name ending in "/" is a
// folder), so that the fuzzer works on the names rather than on checksums.
//
// Nothing lands outside the data directory. A restore that fails leaves the directory exactly
// as it was. One that succeeds leaves no staging folder and no "<name>.old" at the top (what
// it moved aside, and by its contract any other such entry, archived ones included); each other
// entry whose name is a plain relative path is a file at that path holding that entry's
// content; every file is either such an entry or an untouched file of an entry the archive
// does not replace; and an item of the data (database, uploads) that the archive lacks is gone.
#include "attachments/picked_file.h"
#include "data/data_archive.h"
#include "fuzz_support.h"

#include <QSet>
#include <QTemporaryDir>
#include <memory>
#include <zip.h>

using namespace plenk;

namespace {

struct Entry {
    QString name;
    std::optional<QByteArray> content; // nothing when it cannot be read
};

// The lines of the input as an archive; nothing when libzip cannot write it.
std::optional<QByteArray> archiveOf(QByteArrayView lines) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) return std::nullopt;
    zip_source_keep(buffer);
    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer);
        return std::nullopt;
    }
    QList<QByteArray> contents; // alive until the archive is written
    for (const QByteArrayView line : QByteArrayView(lines).toByteArray().split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        const QByteArray name = (tab < 0 ? line : line.first(tab)).toByteArray();
        contents.append(tab < 0 ? QByteArray() : line.sliced(tab + 1).toByteArray());
        zip_source_t *data =
            zip_source_buffer(archive, contents.last().constData(), zip_uint64_t(contents.last().size()), 0);
        if (data && zip_file_add(archive, name.constData(), data, ZIP_FL_OVERWRITE) < 0)
            zip_source_free(data);
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(buffer);
        return std::nullopt;
    }
    QByteArray bytes;
    if (zip_source_open(buffer) == 0) {
        zip_source_seek(buffer, 0, SEEK_END);
        bytes.resize(qsizetype(zip_source_tell(buffer)));
        zip_source_seek(buffer, 0, SEEK_SET);
        if (zip_source_read(buffer, bytes.data(), zip_uint64_t(bytes.size())) != bytes.size()) bytes.clear();
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return bytes;
}

// The entries as libzip reads them back, names decoded as the restore decodes them.
QList<Entry> entriesOf(const QByteArray &bytes) {
    QList<Entry> entries;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        if (source) zip_source_free(source);
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!name) continue;
        Entry entry{QString::fromUtf8(name), QByteArray()};
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        char block[4096];
        zip_int64_t read = 0;
        while (file && (read = zip_fread(file, block, sizeof block)) > 0)
            entry.content->append(block, qsizetype(read));
        if (!file || read < 0) entry.content.reset();
        if (file) zip_fclose(file);
        entries.append(entry);
    }
    zip_discard(archive);
    return entries;
}

bool hasDrive(const QString &segment) {
    return segment.size() >= 2 && segment.at(1) == QLatin1Char(':') && segment.at(0).isLetter();
}

// The relative path a name plainly means ("\" a separator too), nothing for a name that is
// absolute, names a drive, climbs with "..", or means the directory itself.
std::optional<QString> plainPath(QString name) {
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.startsWith(QLatin1Char('/'))) return std::nullopt;
    for (const QString &segment : name.split(QLatin1Char('/')))
        if (segment == QLatin1String("..") || hasDrive(segment)) return std::nullopt;
    const QString path = QDir::cleanPath(QLatin1Char('/') + name).mid(1);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

bool isFolderName(const QString &name) {
    return name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
}

QString topOf(const QString &path) {
    return path.section(QLatin1Char('/'), 0, 0);
}

// The data that is there before every restore: both items and a file of the user's own.
void plantData(const QString &directory) {
    QDir(directory).removeRecursively();
    fuzz::writeFile(directory + QStringLiteral("/plenk.db"), "the database before");
    fuzz::writeFile(directory + QStringLiteral("/uploads/t1/a.txt"), "an attachment before");
    fuzz::writeFile(directory + QStringLiteral("/notes.txt"), "a file of the user's own");
}

void checkRestored(const QString &directory, const QList<Entry> &entries,
                   const QMap<QString, QByteArray> &before) {
    // Where each plain entry puts its content, and which entries of the directory it replaces.
    QHash<QString, QSet<QByteArray>> expected;
    QHash<QString, QByteArray> last;
    QSet<QString> replaced;
    for (const QString &item : data_archive::items())
        replaced.insert(item);
    for (const Entry &entry : entries) {
        const std::optional<QString> path = plainPath(entry.name);
        if (!path) continue;
        replaced.insert(topOf(*path));
        if (isFolderName(entry.name) || !entry.content) continue;
        expected[*path].insert(*entry.content);
        last.insert(*path, *entry.content);
    }

    const QMap<QString, QByteArray> after = fuzz::treeOf(directory);
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        fuzz::require(!it.key().startsWith(QLatin1String(".restore-")) || replaced.contains(topOf(it.key())),
                      "no staging folder is left");
        if (it.value() == "<folder>") continue;
        if (replaced.contains(topOf(it.key())))
            fuzz::require(expected.value(it.key()).contains(it.value()),
                          "every restored file is an entry in its place");
        else
            fuzz::require(before.value(it.key()) == it.value(),
                          "a file the archive does not replace is untouched");
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        fuzz::require(!topOf(it.key()).endsWith(QLatin1String(".old")), "nothing moved aside is left");
    for (auto it = last.cbegin(); it != last.cend(); ++it)
        if (!topOf(it.key()).endsWith(QLatin1String(".old")))
            fuzz::require(after.value(it.key()) == it.value(), "the last entry of a name is the file there");
    for (const QString &item : data_archive::items()) {
        const bool inArchive = std::any_of(entries.begin(), entries.end(), [&item](const Entry &entry) {
            const std::optional<QString> path = plainPath(entry.name);
            return path && topOf(*path) == item;
        });
        if (!inArchive)
            fuzz::require(!QFileInfo::exists(directory + QLatin1Char('/') + item),
                          "an item the archive lacks is gone");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static QTemporaryDir parent;
    const QByteArrayView input = fuzz::bytesOf(data, size);
    const std::optional<QByteArray> archive = input.startsWith("PK") ? input.toByteArray() : archiveOf(input);
    if (!archive) return 0;
    const QString directory = parent.filePath(QStringLiteral("data"));
    plantData(directory);
    const QMap<QString, QByteArray> before = fuzz::treeOf(directory);

    bool restored = false;
    try {
        data_archive::restore(data_archive::items(), directory,
                              PickedFile::fromBytes(QStringLiteral("f.zip"), *archive));
        restored = true;
    } catch (const ArchiveError &) {
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        fuzz::fail("a restore fails with an ArchiveError");
    }

    fuzz::require(QDir(parent.path())
                          .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System) ==
                      QStringList{QStringLiteral("data")},
                  "nothing lands beside the data directory");
    if (!restored) {
        fuzz::require(fuzz::treeOf(directory) == before, "a failed restore leaves the directory as it was");
        return 0;
    }
    checkRestored(directory, entriesOf(*archive), before);
    return 0;
}
