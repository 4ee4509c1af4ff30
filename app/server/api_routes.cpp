#include "server/api_routes.h"

#include "core/app_info.h"
#include "domain/data_service.h"
#include "protocol/db_action.h"
#include "protocol/result_envelope.h"
#include "server/authorisation.h"
#include "server/request_origin.h"
#include "server/server_context.h"
#include "store/wire_cipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace plenk {

namespace {

// The request body: Base64 cipher text under the request's origin, holding a JSON text. Any
// failure throws and so answers 500.
Json readEncryptedBody(const HttpRequest &request, const WireCipher &cipher) {
    const QByteArray plain = cipher.decryptBytes(request.body);
    return parseJson(std::string_view(plain.constData(), size_t(plain.size())));
}

HttpResponse encryptedAnswer(const WireCipher &cipher, const ResultEnvelope &envelope) {
    const std::string text = envelope.toJson().dump();
    return HttpResponse::bytes(200, cipher.encryptBytes(QByteArrayView(text.data(), qsizetype(text.size()))),
                               QByteArrayLiteral("text/plain; charset=utf-8"));
}

// The encrypted answer of a load, made piece by piece on the store's thread: kept in memory
// while small, written to a file beside the data once larger, so that neither the records, the
// JSON text nor the cipher text of a large load is ever held whole (a load of 262,000 rows made
// a 149 MB answer on the event thread and left the process at 1.24 GB).
class AnswerSpool {
public:
    // Answers up to this size stay in memory.
    static constexpr qsizetype kInMemoryBytes = 1024 * 1024;
    static constexpr qsizetype kPlainPiece = 64 * 1024;

    // Without a stream the answer stays plain (a sealed call seals it itself).
    AnswerSpool(std::optional<AesCtrStream> stream, QString directory)
        : m_stream(std::move(stream)), m_directory(std::move(directory)) {}
    ~AnswerSpool() {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }

    // On the store's thread: the next piece of the answer's JSON text; an empty one ends it.
    void write(QByteArrayView piece) {
        if (!piece.isEmpty()) {
            m_plain += piece;
            if (m_plain.size() >= kPlainPiece)
                put(update(std::exchange(m_plain, QByteArray())));
            return;
        }
        QByteArray rest = update(std::exchange(m_plain, QByteArray()));
        if (m_stream)
            rest += m_stream->finish();
        put(rest);
        if (m_file) {
            if (!m_file->flush())
                throw std::runtime_error("the answer cannot be written: " + m_file->errorString().toStdString());
            m_file.reset();
        }
    }

    // On the event thread, after the last piece: the answer to send.
    HttpResponse response() {
        const QByteArray type =
            m_stream ? QByteArrayLiteral("text/plain; charset=utf-8") : QByteArrayLiteral("application/json");
        if (m_path.isEmpty())
            return HttpResponse::bytes(200, std::exchange(m_memory, QByteArray()), type);
        auto file = std::make_unique<RemovedWhenSent>(std::exchange(m_path, QString()));
        if (!file->open(QIODevice::ReadOnly))
            throw std::runtime_error("the answer cannot be read: " + file->fileName().toStdString());
        const qint64 size = file->size();
        HttpResponse response = HttpResponse::streamed(200, std::move(file), size);
        response.headers.add("Content-Type", type);
        return response;
    }

private:
    // The file of a large answer is removed once it has been sent (or the connection ended).
    class RemovedWhenSent final : public QFile {
    public:
        using QFile::QFile;
        ~RemovedWhenSent() override {
            close();
            remove();
        }
    };

    QByteArray update(QByteArray plain) { return m_stream ? m_stream->update(plain) : plain; }

    void put(const QByteArray &cipherText) {
        if (!m_file && m_memory.size() + cipherText.size() <= kInMemoryBytes) {
            m_memory += cipherText;
            return;
        }
        if (!m_file) {
            QTemporaryFile file(QDir(m_directory).filePath(QStringLiteral(".plenk-answer-XXXXXX")));
            file.setAutoRemove(false);
            if (!file.open())
                throw std::runtime_error("the answer cannot be written: " + file.errorString().toStdString());
            m_path = file.fileName();
            file.close();
            m_file = std::make_unique<QFile>(m_path);
            if (!m_file->open(QIODevice::WriteOnly))
                throw std::runtime_error("the answer cannot be written: " + m_file->errorString().toStdString());
            writeToFile(m_memory);
            m_memory = QByteArray();
        }
        writeToFile(cipherText);
    }
    void writeToFile(const QByteArray &bytes) {
        if (m_file->write(bytes) != bytes.size())
            throw std::runtime_error("the answer cannot be written: " + m_file->errorString().toStdString());
    }

    std::optional<AesCtrStream> m_stream;
    QString m_directory;
    QByteArray m_plain;
    QByteArray m_memory;
    QString m_path;
    std::unique_ptr<QFile> m_file;
};

// The envelope encrypted under the origin, or plain JSON inside the secure link.
HttpResponse answerOf(const std::optional<WireCipher> &cipher, const ResultEnvelope &envelope) {
    if (cipher)
        return encryptedAnswer(*cipher, envelope);
    return HttpResponse::bytes(200, QByteArray::fromStdString(envelope.toJson().dump()),
                               QByteArrayLiteral("application/json"));
}

ResultEnvelope authErrorEnvelope() { return ResultEnvelope{false, QStringLiteral("AuthError"), Json(false)}; }

// [rfc7230] 5.4: a Host header that names no host.
HttpResponse badRequest() { return HttpResponse::text(400, QStringLiteral("Bad Request")); }

} // namespace

ApiRoutes::ApiRoutes(ServerContext &server) : m_server(server), m_webClient(server.options().webRoot) {}

HttpResponse ApiRoutes::refusal(const HttpRequest &request) const {
    if (!request.sealed && !originKeyOf(request))
        return badRequest();
    if (request.sealed)
        return answerOf(std::nullopt, authErrorEnvelope());
    return encryptedAnswer(WireCipher(originKey(request), m_server.options().cipherIvText), authErrorEnvelope());
}

QCoro::Task<HttpResponse> ApiRoutes::info(const HttpRequest &) {
    // The client compares the name and the major version with its own.
    static const QString text = [] {
        const AppInfo info{QString()};
        return info.name() + QLatin1Char(' ') + info.version();
    }();
    co_return HttpResponse::text(200, text);
}

QCoro::Task<HttpResponse> ApiRoutes::auth(const HttpRequest &request) {
    // The candidate travels encrypted under the origin, so a bad origin leaves nothing to check.
    const std::optional<QString> origin = originKeyOf(request);
    if (!origin)
        co_return badRequest();
    const WireCipher cipher(*origin, m_server.options().cipherIvText);
    const Json candidate = readEncryptedBody(request, cipher);
    if (!candidate.is_string())
        throw std::invalid_argument("auth expects the code as a JSON string");
    // A wrong code is an answer, not an error: success true, data false. The server's code is
    // that of its password even when the password is empty. A refusal while the sender is held
    // back, or that starts a ban, says so in the message, so that a person who typed the right
    // password is not told it is wrong; clients that only read data see false as before.
    // A server that allows only the secure link takes no code here, and counts none.
    if (m_server.secureOnly())
        co_return encryptedAnswer(cipher, ResultEnvelope::ok(Json(false)));
    AuthThrottle &throttle = m_server.authThrottle();
    const QString sender = throttleKey(request.peerAddress);
    const bool heldBefore = throttle.isHeldBack(sender);
    const bool right =
        co_await throttle.admit(sender, QString::fromStdString(candidate.get<std::string>()), m_server.authCode());
    ResultEnvelope answer = ResultEnvelope::ok(Json(right));
    if (!right && (heldBefore || throttle.isHeldBack(sender))) {
        answer.message = QString::fromLatin1(kHeldBackMessage);
        // Rounded up, and at least a second: the refusal's own wait may just have ended.
        const auto left = std::chrono::ceil<std::chrono::seconds>(throttle.heldBackLeft(sender));
        answer.retryAfter = std::max<qint64>(1, left.count());
    }
    co_return encryptedAnswer(cipher, answer);
}

QCoro::Task<HttpResponse> ApiRoutes::api(const HttpRequest &request, const RouteParams &params) {
    // The code was judged before (Access::Code), counted whatever else is wrong with the request.
    const std::optional<QString> origin = originKeyOf(request);
    if (!origin && !request.sealed)
        co_return badRequest();
    // Inside the secure link the parameters and the answer are plain JSON.
    const std::optional<WireCipher> cipher =
        request.sealed ? std::nullopt : std::optional<WireCipher>(std::in_place, *origin, m_server.options().cipherIvText);
    const auto action = findDbAction(params.value(QStringLiteral("action")));
    if (!action)
        throw std::invalid_argument("unknown action: " + params.value(QStringLiteral("action")).toStdString());
    Json parameters = cipher ? readEncryptedBody(request, *cipher)
                             : parseJson(std::string_view(request.body.constData(), size_t(request.body.size())));
    DataService *data = m_server.options().data;
    if (!data)
        throw std::runtime_error("no data service");
    if (*action == DbAction::Load) {
        // Made and encrypted on the store's thread, in pieces (see AnswerSpool).
        QString directory = m_server.options().dataDirectory;
        if (directory.isEmpty() || !QFileInfo(directory).isDir())
            directory = QDir::tempPath();
        const auto spool = std::make_shared<AnswerSpool>(cipher ? std::optional<AesCtrStream>(cipher->stream())
                                                                : std::nullopt,
                                                         directory);
        // Named: GCC 12 destroys a lambda that is a temporary of a co_await expression twice.
        const DataService::TextSink sink = [spool](QByteArrayView piece) { spool->write(piece); };
        const QString name = params.value(QStringLiteral("name"));
        const std::optional<ResultEnvelope> failure = co_await data->loadInto(name, sink);
        if (failure)
            co_return answerOf(cipher, *failure);
        co_return spool->response();
    }
    const ResultEnvelope envelope = co_await data->execute(*action, params.value(QStringLiteral("name")),
                                                           params.value(QStringLiteral("nodeId")),
                                                           std::move(parameters));
    co_return answerOf(cipher, envelope);
}

QCoro::Task<HttpResponse> ApiRoutes::webClient(const HttpRequest &request, const RouteParams &params) {
    co_return m_webClient.serve(request, params.raw(QStringLiteral("path")));
}

} // namespace plenk
