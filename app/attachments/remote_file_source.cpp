#include "attachments/remote_file_source.h"

#include "attachments/file_jobs.h"
#include "core/app_exception.h"
#include "core/background_job.h"
#include "core/path_guard.h"
#include "remote/remote_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QRandomGenerator>

#include <algorithm>
#include <utility>
#include <vector>
#include <memory>

namespace plenk {

namespace {

// Characters that would change the address's structure if a segment carried them as they stand.
QString urlSegment(QString text) {
    return text.replace(QLatin1Char('%'), QLatin1String("%25"))
        .replace(QLatin1Char('#'), QLatin1String("%23"))
        .replace(QLatin1Char('?'), QLatin1String("%3F"));
}

// Part header values are single lines: a line break would forge further headers.
QByteArray headerValue(const QString &text) {
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
        throw FileError(("A line break in an upload field: " + text).toStdString());
    return text.toUtf8();
}

// One upload chunk as a multipart form of one part, and its content type. Built here rather than
// by Qt's form so that a sealed call can carry the same bytes.
std::pair<QByteArray, QByteArray> uploadForm(const QByteArray &chunk, const std::vector<std::pair<QByteArray, QByteArray>> &fields) {
    QByteArray boundary = QByteArrayLiteral("plenk-");
    for (int i = 0; i < 4; ++i)
        boundary += QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    QByteArray form = "--" + boundary + "\r\n";
    form += "Content-Disposition: form-data; name=\"file\"\r\n";
    form += "Content-Type: application/octet-stream\r\n";
    for (const auto &[name, value] : fields)
        form += name + ": " + value + "\r\n";
    form += "\r\n";
    form += chunk;
    form += "\r\n--" + boundary + "--\r\n";
    return {form, "multipart/form-data; boundary=" + boundary};
}

// The server answers an envelope; a refusal is a failure, and a lost authorisation is the
// "AuthError" that leads to the login screen.
void checkEnvelope(const ResultEnvelope &envelope, const char *what) {
    if (envelope.success)
        return;
    if (envelope.message == QLatin1String("AuthError"))
        throw AppException(QStringLiteral("AuthError"), QString());
    throw AppException(QStringLiteral("AppException"), QString::fromLatin1(what) + QStringLiteral(": ") + envelope.message);
}

// Built outside the coroutine: GCC 12 miscompiles braced JSON initialisers inside one.
Json removalBody(const QString &taskId, const QString &name, const QString &baseFolder) {
    Json body = Json::object();
    body["path"] = taskId.toStdString();
    body["file"] = name.toStdString();
    body["basePath"] = baseFolder.toStdString();
    return body;
}

} // namespace

RemoteFileSource::RemoteFileSource(QString baseAddress, RemoteClient &client)
    : FileSource(std::move(baseAddress)), m_client(client) {}

RemoteFileSource::~RemoteFileSource() = default;

QUrl RemoteFileSource::fileUrl(const QString &name, const QString &taskId) const {
    return QUrl(m_client.authorizedUrl(address(), {QStringLiteral("uploads"), urlSegment(taskId), urlSegment(name)}));
}

// The authorised address of a route of the file endpoints.
QString RemoteFileSource::routeUrl(const QString &route) const { return m_client.authorizedUrl(address(), {route}); }

QString RemoteFileSource::attachmentPath(const QString &name, const QString &taskId) const {
    // Without the code no player or browser is let in: the file comes sealed, as a copy.
    if (m_client.usesLink(address()))
        return {};
    return fileUrl(name, taskId).toString();
}

QCoro::Task<> RemoteFileSource::save(Progress progress, QString taskId, PickedFile file) {
    const QString url = routeUrl(QStringLiteral("file/upload"));
    const QByteArray pathValue = headerValue(taskId);
    const QByteArray fileValue = headerValue(file.name);
    qint64 sent = 0;
    for (int index = 0;; ++index) {
        QByteArray chunk;
        if (!file.hasStream()) {
            if (index > 0)
                break;
            chunk = *file.bytes;
        } else {
            const auto read = [path = file.streamPath, offset = sent, length = file.chunkSize] {
                return file_jobs::readChunk(path, offset, length);
            };
            chunk = co_await runInBackground(read);
            // An empty stream sends nothing at all.
            if (chunk.isEmpty())
                break;
        }
        if (index == 0)
            progress(0, 100);
        sent += chunk.size();
        const int percent = file.size > 0 ? int(std::min<qint64>(sent * 100 / file.size, 100)) : 100;

        auto [form, type] = uploadForm(chunk, {{"index", QByteArray::number(index)},
                                               {"path", pathValue},
                                               {"file", fileValue},
                                               {"basePath", QByteArrayLiteral("uploads")},
                                               {"progress", QByteArray::number(percent)}});
        chunk.clear();
        const ResultEnvelope envelope = co_await m_client.postForm(url, std::move(form), std::move(type), address());
        checkEnvelope(envelope, "upload refused");
        progress(percent, 100);
    }
}

QCoro::Task<> RemoteFileSource::remove(QString name, QString taskId, QString baseFolder) {
    const QString url = routeUrl(QStringLiteral("file/remove"));
    const Json body = removalBody(taskId, name, baseFolder);
    const ResultEnvelope envelope = co_await m_client.requestEnvelope(url, body, address());
    checkEnvelope(envelope, "removal refused");
}

namespace {

// A kind of file that the applications opening it do not run: a picture, a sound, a video, a
// PDF, plain text. Judged by the name, as the system's opener judges it.
bool opensWithoutRunning(const QString &path) {
    const QString type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    static const QStringList kInert = {QStringLiteral("application/pdf"), QStringLiteral("text/plain")};
    return type.startsWith(QLatin1String("image/")) || type.startsWith(QLatin1String("audio/")) ||
           type.startsWith(QLatin1String("video/")) || kInert.contains(type);
}

} // namespace

QCoro::Task<QString> RemoteFileSource::open(QString name, QString taskId, FileLauncher openFile, UrlLauncher openUrl) {
    if (!m_client.usesLink(address())) {
        const QUrl url = fileUrl(name, taskId);
        co_return openUrl(url) ? QStringLiteral("done") : QStringLiteral("there are some errors when open ") + url.toString();
    }
    const QString copy = co_await localCopy(std::move(name), std::move(taskId));
    // A file from another device that could run something (a program, a script, a shortcut) is
    // not handed to the system to open: its folder is shown, as a browser saves such a file
    // rather than run it.
    if (!opensWithoutRunning(copy)) {
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(copy).absolutePath());
        co_return openUrl && openUrl(folder) ? QStringLiteral("done")
                                             : QStringLiteral("there are some errors when open ") + folder.toString();
    }
    co_return openFile ? openFile(copy) : QStringLiteral("no application to open ") + copy;
}

QCoro::Task<QString> RemoteFileSource::localCopy(QString name, QString taskId) {
    if (!m_copies) {
        auto copies = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("plenk-files-XXXXXX")));
        if (!copies->isValid())
            throw FileError(("No folder for fetched files: " + copies->errorString()).toStdString());
        m_copies = std::move(copies);
    }
    const QString folder = m_copies->filePath(QString::number(++m_lastCopy));
    // The name comes from the task: only a plain file name is taken, nothing that leaves the
    // copy's folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')) || !isSafeRelativePiece(name))
        throw FileError(("Attachment name outside its folder: " + name).toStdString());
    const std::optional<QString> target = QDir(folder).filePath(name);
    const auto makeFolder = [folder] { return QDir().mkpath(folder); };
    if (!co_await runInBackground(makeFolder))
        throw FileError(("Cannot make " + folder).toStdString());
    std::exception_ptr failure;
    try {
        co_await download(std::move(name), std::move(taskId), *target);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const auto removeFolder = [folder] { QDir(folder).removeRecursively(); };
        co_await runInBackground(removeFolder);
        std::rethrow_exception(failure);
    }
    const qint64 size = QFileInfo(*target).size();
    m_kept.push_back({folder, size});
    m_keptBytes += size;
    // A copy still open in another application may stay until the folder goes.
    QStringList dropped;
    while (m_keptBytes > kCopiesBytes && m_kept.size() > 1) {
        m_keptBytes -= m_kept.front().size;
        dropped << m_kept.front().folder;
        m_kept.pop_front();
    }
    if (!dropped.isEmpty()) {
        const auto removeFolders = [dropped] {
            for (const QString &old : dropped)
                QDir(old).removeRecursively();
        };
        co_await runInBackground(removeFolders);
    }
    co_return *target;
}

QCoro::Task<> RemoteFileSource::download(QString name, QString taskId, QString target) {
    SequentialFileWriter writer(target);
    const std::function<void(const QByteArray &)> onChunk = [&writer](const QByteArray &chunk) { writer.append(chunk); };
    std::string failure;
    try {
        co_await m_client.download(fileUrl(name, taskId), onChunk);
    } catch (const std::exception &e) {
        failure = std::string("Download failed: ") + e.what();
    }
    try {
        co_await writer.finish();
    } catch (const std::exception &e) {
        if (failure.empty())
            failure = e.what();
    }
    if (failure.empty())
        co_return;
    // No half file is left in the Downloads folder.
    const auto removePartial = [target] { QFile::remove(target); };
    co_await runInBackground(removePartial);
    throw FileError(failure);
}

QCoro::Task<> RemoteFileSource::fetchDataArchive(std::function<void(const QByteArray &)> onChunk) {
    const QString url = routeUrl(QStringLiteral("data/migrate"));
    co_await m_client.requestStream(url, std::move(onChunk), nullptr, address());
}

} // namespace plenk
