#include "server/file_routes.h"

#include "attachments/file_jobs.h"
#include "core/background_job.h"
#include "core/path_guard.h"
#include "data/data_archive.h"
#include "data/data_management.h"
#include "protocol/result_envelope.h"
#include "server/data_file_handler.h"
#include "server/multipart_parser.h"
#include "server/request_origin.h"
#include "server/server_context.h"
#include "store/wire_cipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <stdexcept>

namespace plenk {

namespace {

HttpResponse encryptedAnswer(const HttpRequest &request, const QString &ivText, const ResultEnvelope &envelope) {
    // Inside the secure link the answer is plain JSON; the link seals it.
    if (request.sealed)
        return HttpResponse::bytes(200, QByteArray::fromStdString(envelope.toJson().dump()),
                                   QByteArrayLiteral("application/json"));
    const WireCipher cipher(originKey(request), ivText);
    const std::string text = envelope.toJson().dump();
    return HttpResponse::bytes(200, cipher.encryptBytes(QByteArrayView(text.data(), qsizetype(text.size()))),
                               QByteArrayLiteral("text/plain; charset=utf-8"));
}

ResultEnvelope done() { return ResultEnvelope::ok(Json(true)); }

// The place below the "uploads" folder that a part or body field names; the only base folder
// clients use, and the only one these routes may change. Names are taken in their NFC form,
// so that "é" composed and decomposed are one file, not two that look alike; a name with a
// bidirectional control ("a\u202Etxt.exe") is refused. A removal of a name stored before names
// were composed finds it as given.
QString uploadsTarget(const QString &dataDirectory, const QString &basePath, const QString &path, const QString &file,
                      bool asGivenIfThere = false) {
    if (hasBidiControl(path) || hasBidiControl(file))
        throw std::invalid_argument("a name with a bidirectional control character");
    const bool uploads = basePath == QLatin1String(data_archive::kUploadsItem);
    std::optional<QString> target =
        uploads ? DataFileHandler::uploadsPlace(dataDirectory, {path.normalized(QString::NormalizationForm_C),
                                                                file.normalized(QString::NormalizationForm_C)})
                : std::nullopt;
    if (asGivenIfThere && uploads && (!target || !QFileInfo::exists(*target)))
        if (const auto given = DataFileHandler::uploadsPlace(dataDirectory, {path, file});
            given && QFileInfo::exists(*given))
            target = given;
    if (!target)
        throw std::invalid_argument("target outside the uploads folder: " +
                                    QStringList{basePath, path, file}.join(QLatin1Char('|')).toStdString());
    return *target;
}

// [rfc7230] 5.4: a Host header that names no host.
HttpResponse badRequest() { return HttpResponse::text(400, QStringLiteral("Bad Request")); }

// The upload's file name: what follows the last "\" of the `file` field.
QString uploadName(const QByteArray &file) {
    const QString text = QString::fromUtf8(file);
    return text.mid(text.lastIndexOf(QLatin1Char('\\')) + 1);
}

QString textMember(const Json &body, const char *key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        throw std::invalid_argument(std::string("file/remove expects a text \"") + key + "\"");
    return QString::fromStdString(it->get<std::string>());
}

// The migration archive is removed once it has been sent: it holds the whole data and
// attachments in the clear, and the temporary directory may be readable by others.
class SentOnceFile final : public QFile {
public:
    using QFile::QFile;
    ~SentOnceFile() override {
        close();
        remove();
    }
};

} // namespace

QCoro::Task<HttpResponse> FileRoutes::upload(const HttpRequest &request) {
    // The code was judged before (Access::Code).
    if (!request.sealed && !originKeyOf(request))
        co_return badRequest();
    // A body written to a file as it arrived is parsed there, in pieces (in the background: it
    // is read whole once), and each part is copied from it: a chunk is never held in memory.
    const std::shared_ptr<const SpooledBody> spooled = request.spooledBody;
    multipart::Result form;
    if (spooled) {
        // The jobs take the path only: the file goes with this request (before its answer is
        // sent), never later on a pool thread.
        const auto parseJob = [path = spooled->path, contentType = request.headers.value("Content-Type")] {
            QFile body(path);
            if (!body.open(QIODevice::ReadOnly))
                throw std::runtime_error("the upload's body cannot be read: " + body.errorString().toStdString());
            return multipart::parseFile(contentType, body);
        };
        form = co_await runInBackground(parseJob);
    } else {
        form = multipart::parse(request.headers.value("Content-Type"), request.body);
    }
    if (form.status == multipart::Status::NotMultipart)
        throw std::invalid_argument("Not a multipart request.");
    if (form.status != multipart::Status::Ok)
        throw std::invalid_argument("malformed multipart body");

    const QString dataDirectory = m_server.options().dataDirectory;
    for (const multipart::Part &part : form.parts) {
        for (const char *name : {"index", "path", "file", "basePath"})
            if (!part.headers.contains(name))
                throw std::invalid_argument(std::string("upload part without \"") + name + "\"");
        const QString target =
            uploadsTarget(dataDirectory, QString::fromUtf8(part.headers.value("basePath")),
                          QString::fromUtf8(part.headers.value("path")), uploadName(part.headers.value("file")));
        // Index "0" starts the file anew; every other chunk is appended.
        const bool append = part.headers.value("index") != "0";
        if (spooled) {
            const auto job = [target, path = spooled->path, offset = part.contentOffset, size = part.contentSize,
                              append] { file_jobs::writeFrom(target, path, offset, size, append); };
            co_await runInBackground(job);
            continue;
        }
        const auto job = [target, content = part.content, append] { file_jobs::write(target, content, append); };
        co_await runInBackground(job);
    }
    co_return encryptedAnswer(request, m_server.options().cipherIvText, done());
}

QCoro::Task<HttpResponse> FileRoutes::remove(const HttpRequest &request) {
    // The code was judged before (Access::Code).
    if (!request.sealed && !originKeyOf(request))
        co_return badRequest();
    const QByteArray plain = request.sealed
                                 ? request.body
                                 : WireCipher(originKey(request), m_server.options().cipherIvText).decryptBytes(request.body);
    const Json body = parseJson(std::string_view(plain.constData(), size_t(plain.size())));
    if (!body.is_object())
        throw std::invalid_argument("file/remove expects an object");
    // An empty file names the folder itself.
    const QString target = uploadsTarget(m_server.options().dataDirectory, textMember(body, "basePath"),
                                         textMember(body, "path"), textMember(body, "file"), true);
    const auto job = [target] { file_jobs::remove(target); };
    co_await runInBackground(job);
    co_return encryptedAnswer(request, m_server.options().cipherIvText, done());
}

QCoro::Task<HttpResponse> FileRoutes::migrate(const HttpRequest &request) {
    // The code was judged before (Access::Code).
    if (!request.sealed && !originKeyOf(request))
        co_return badRequest();
    DataService *data = m_server.options().data;
    if (!data)
        throw std::runtime_error("no data service");
    // The archive holds the whole data: it is private from its first byte (created 0600 under
    // a fresh name, which libzip keeps when it writes), never made private afterwards.
    QTemporaryFile archive(QDir(QDir::tempPath()).filePath(QStringLiteral("plenk-migration-XXXXXX.zip")));
    if (!archive.open())
        throw std::runtime_error("the migration archive cannot be created: " + archive.errorString().toStdString());
    archive.setAutoRemove(false);
    const QString path = archive.fileName();
    archive.close();
    const QString dataDirectory = m_server.options().dataDirectory;
    try {
        co_await data_management::writeDataArchive(*data, dataDirectory, path);
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    auto file = std::make_unique<SentOnceFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        throw std::runtime_error("the migration archive cannot be read: " + path.toStdString());
    const qint64 size = file->size();
    co_return HttpResponse::streamed(200, std::move(file), size);
}

} // namespace plenk
