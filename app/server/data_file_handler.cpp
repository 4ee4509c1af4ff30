/*
 * Turns a request path into one file of the data directory and builds the HTTP answer for it. The
 * path is percent-decoded, split and judged by name before the disk is looked at. Only then is it
 * resolved to a real place and tested for links. The answer follows from that file's size and
 * modification time: 304, 416, 206 with a slice, or 200 with the whole file. When no file can be
 * named or opened, the result is empty instead of an error status.
 */
#include "server/data_file_handler.h"

#include "core/path_guard.h"
#include "data/data_archive.h"
#include "server/browser_safety.h"
#include "server/file_range_device.h"
#include "server/server_context.h"
#include "server/web_client_handler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>

namespace plenk {

namespace {

// The type of a known extension; nothing for an unknown one.
QByteArray contentTypeOf(const QString &path) {
    // Only the name decides, the contents are never read. The database answers an unknown
    // extension with its default type; that becomes an empty result here, which
    // addFileAnswerHeaders sends as application/octet-stream to be saved.
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.isDefault() ? QByteArray() : type.name().toLatin1();
}

// GMT is quoted, so it is literal text and carries no zone when parsed. Both users of the format
// must therefore handle UTC themselves.
const QString kHttpDateFormat = QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'");

// The database file and the side files SQLite keeps beside it.
const QStringList &databaseFiles() {
    static const QStringList names = [] {
        const QString database = QLatin1String(data_archive::kDatabaseItem);
        return QStringList{database, database + QStringLiteral("-wal"), database + QStringLiteral("-shm"),
                           database + QStringLiteral("-journal")};
    }();
    return names;
}

// The percent-decoded, non-empty segments of a request path.
std::optional<QStringList> segmentsOf(QByteArrayView path) {
    // Decoding comes before the split, so an encoded slash separates too: "uploads%2Fa.png" and
    // "/uploads//a.png" both give "uploads", "a.png". Segments such as ".." are kept here, so a
    // caller that touches the disk has to resolve them against a base directory.
    const std::optional<QByteArray> decoded = percentDecode(path);
    if (!decoded)
        return std::nullopt;
    return QString::fromUtf8(*decoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

std::optional<QString> DataFileHandler::uploadsPlace(const QString &dataDirectory, const QStringList &pieces) {
    // An empty directory would make the path below relative to the process's working directory.
    if (dataDirectory.isEmpty())
        return std::nullopt;
    const QString uploads = QDir(dataDirectory).filePath(QLatin1String(data_archive::kUploadsItem));
    // A linked "uploads" could lead back to the data directory's own files.
    if (QFileInfo(uploads).isSymLink())
        return std::nullopt;
    return resolveInside(uploads, pieces);
}

bool DataFileHandler::isServedPath(QByteArrayView path) {
    const std::optional<QStringList> segments = segmentsOf(path);
    if (!segments || segments->isEmpty())
        return false;
    // A lone segment must be a database file name, compared with case, so "uploads" by itself is
    // refused. With two or more segments the first must be the uploads folder.
    if (segments->size() == 1)
        return databaseFiles().contains(segments->first());
    return segments->first() == QLatin1String(data_archive::kUploadsItem);
}

std::optional<QString> DataFileHandler::fileFor(const QString &dataDirectory, QByteArrayView path) {
    if (!isServedPath(path))
        return std::nullopt;
    // Dereferencing without a test is fine because isServedPath has just decoded the same path and
    // found at least one segment.
    const QStringList segments = *segmentsOf(path);
    std::optional<QString> file;
    if (segments.size() == 1) {
        file = resolveInside(dataDirectory, segments);
        // The database files are served as themselves, never through a link to another file.
        if (file && QFileInfo(*file).isSymLink())
            return std::nullopt;
    } else {
        // uploadsPlace puts the "uploads" folder in front itself, so the first segment is dropped.
        file = uploadsPlace(dataDirectory, segments.mid(1));
        // Uploads are stored under the NFC form of their names (FileRoutes).
        if (!file || !QFileInfo::exists(*file)) {
            // The name as sent is tried first. Only when it is missing are its segments composed,
            // for example "e" plus U+0301 into U+00E9, and the result passes through uploadsPlace
            // again so it meets the same checks.
            QStringList composed;
            for (const QString &segment : segments.mid(1))
                composed << segment.normalized(QString::NormalizationForm_C);
            file = uploadsPlace(dataDirectory, composed);
        }
    }
    // Only a regular file with one name: a hard link made inside the data may lead anywhere.
    if (!file || !isSingleLinkFile(*file))
        return std::nullopt;
    return file;
}

std::optional<DataFileHandler::ByteRange> DataFileHandler::parseRange(QByteArrayView header, qint64 size) {
    if (!header.startsWith("bytes="))
        return std::nullopt;
    const QByteArrayView rangeSet = header.sliced(6).trimmed();
    if (rangeSet.contains(','))
        return std::nullopt;
    const qsizetype dash = rangeSet.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    const QByteArrayView from = rangeSet.first(dash).trimmed();
    const QByteArrayView to = rangeSet.sliced(dash + 1).trimmed();
    bool ok = false;
    if (from.isEmpty()) {
        // The last n bytes.
        const qint64 suffix = to.toLongLong(&ok);
        if (!ok || suffix < 0)
            return std::nullopt;
        // Length -1 marks a range that serve answers with 416, unlike an empty result, which makes
        // it ignore the header.
        if (suffix == 0 || size == 0)
            return ByteRange{0, -1};
        // A suffix longer than the file means all of it: "bytes=-500" gives 500 bytes from 500 for
        // size 1000, but 200 bytes from 0 for size 200.
        const qint64 length = std::min(suffix, size);
        return ByteRange{size - length, length};
    }
    const qint64 first = from.toLongLong(&ok);
    if (!ok || first < 0)
        return std::nullopt;
    qint64 last = size - 1;
    if (!to.isEmpty()) {
        // The order test uses the end as sent, before it is cut to the file. For size 1000,
        // "bytes=1500-1600" must pass it and be reported as unsatisfiable; cut to 999 first, it
        // would look malformed and be ignored.
        last = to.toLongLong(&ok);
        if (!ok || last < first)
            return std::nullopt;
        last = std::min(last, size - 1);
    }
    if (first >= size)
        return ByteRange{0, -1};
    // Both ends are inclusive, so "bytes=0-99" is 100 bytes.
    return ByteRange{first, last - first + 1};
}

QByteArray DataFileHandler::httpDateOf(const QDateTime &time) {
    return QLocale::c().toString(time.toUTC(), kHttpDateFormat).toLatin1();
}

std::optional<QDateTime> DataFileHandler::parseHttpDate(QByteArrayView text) {
    QDateTime time = QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()), kHttpDateFormat);
    if (!time.isValid())
        return std::nullopt;
    // Relabels the parsed clock time as UTC without shifting it; a conversion would move it by the
    // local offset.
    time.setTimeSpec(Qt::UTC);
    return time;
}

QCoro::Task<std::optional<HttpResponse>> DataFileHandler::serve(const HttpRequest &request) {
    const std::optional<QString> path = fileFor(m_server.options().dataDirectory, request.path);
    if (!path)
        co_return std::nullopt;

    const QFileInfo info(*path);
    const qint64 size = info.size();
    // HTTP dates have whole seconds.
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(info.lastModified().toSecsSinceEpoch(), Qt::UTC);
    HttpResponse response;
    // A browser shows a file inline only when it cannot carry script; anything else it saves.
    browser_safety::addFileAnswerHeaders(response.headers, info.fileName(), contentTypeOf(*path),
                                         request.queryValue(u"download") == QLatin1String("true"));
    response.headers.add("Last-Modified", httpDateOf(modified));
    response.headers.add("Accept-Ranges", "bytes");

    // Both sides are whole seconds, so a file changed at 10.7 s is announced as 10 and matches
    // when the client sends 10 back. This test precedes the range, so an unchanged file gives 304
    // even when a range was asked for.
    if (const auto since = parseHttpDate(request.headers.value("If-Modified-Since")); since && modified <= *since) {
        response.status = 304;
        co_return response;
    }

    std::optional<ByteRange> range;
    if (request.headers.contains("Range"))
        range = parseRange(request.headers.value("Range"), size);
    if (range && range->length < 0) {
        response.status = 416;
        response.headers.add("Content-Range", "bytes */" + QByteArray::number(size));
        co_return response;
    }
    if (range) {
        auto device = std::make_unique<FileRangeDevice>(*path, range->first, range->length);
        if (!device->isOpen())
            co_return std::nullopt;
        response.status = 206;
        // Turns first and length back into an inclusive end: first 0 and length 100 of 1000 bytes
        // give "bytes 0-99/1000".
        response.headers.add("Content-Range", "bytes " + QByteArray::number(range->first) + '-' +
                                                  QByteArray::number(range->first + range->length - 1) + '/' +
                                                  QByteArray::number(size));
        response.stream = std::move(device);
        response.streamLength = range->length;
        co_return response;
    }
    // Reached without a Range header or with one that parseRange ignores; both get the whole file.
    auto file = std::make_unique<QFile>(*path);
    if (!file->open(QIODevice::ReadOnly))
        co_return std::nullopt;
    response.status = 200;
    response.stream = std::move(file);
    response.streamLength = size;
    co_return response;
}

} // namespace plenk
