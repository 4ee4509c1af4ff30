// The remote forms of the attachment operations: the file routes of the other instance.
#include "attachments/attachment_service.h"

#include "attachments/file_jobs.h"
#include "core/app_exception.h"
#include "core/background_job.h"
#include "core/service_registry.h"
#include "remote/remote_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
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

// The server answers an envelope; a refusal is a failure, and a lost authorisation is the
// "AuthError" that leads to the login screen.
void checkEnvelope(const ResultEnvelope &envelope, const char *what) {
    if (envelope.success)
        return;
    if (envelope.message == QLatin1String("AuthError"))
        throw AppException(QStringLiteral("AuthError"), QString());
    throw AppException(QStringLiteral("AppException"), QString::fromLatin1(what) + QStringLiteral(": ") + envelope.message);
}

// The authorised address of a route of the file endpoints.
QString routeUrl(const RemoteClient &client, const char *route) {
    return client.authorizedUrl(QStringList{QString::fromLatin1(route)});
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

QUrl AttachmentService::remoteUrl(const QString &name, const QString &taskId) {
    return QUrl(service<RemoteClient>().authorizedUrl(
        {QStringLiteral("uploads"), urlSegment(taskId), urlSegment(name)}));
}

QCoro::Task<> AttachmentService::uploadRemote(Progress progress, QString taskId, PickedFile file) {
    RemoteClient &client = service<RemoteClient>();
    const QString address = routeUrl(client, "file/upload");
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

        auto form = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArrayLiteral("form-data; name=\"file\""));
        part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        part.setRawHeader("index", QByteArray::number(index));
        part.setRawHeader("path", pathValue);
        part.setRawHeader("file", fileValue);
        part.setRawHeader("basePath", QByteArrayLiteral("uploads"));
        part.setRawHeader("progress", QByteArray::number(percent));
        part.setBody(chunk);
        form->append(part);

        const ResultEnvelope envelope = co_await client.postMultipart(address, form.get());
        checkEnvelope(envelope, "upload refused");
        progress(percent, 100);
    }
}

QCoro::Task<> AttachmentService::removeRemote(QString name, QString taskId, QString baseFolder) {
    RemoteClient &client = service<RemoteClient>();
    const QString address = routeUrl(client, "file/remove");
    const Json body = removalBody(taskId, name, baseFolder);
    const ResultEnvelope envelope = co_await client.requestEnvelope(address, body);
    checkEnvelope(envelope, "removal refused");
}

QCoro::Task<> AttachmentService::downloadRemote(QUrl url, QString target) {
    QNetworkAccessManager http;
    SequentialFileWriter writer(target);
    std::unique_ptr<QNetworkReply> reply(http.get(QNetworkRequest(url)));
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
                     [&writer, raw = reply.get()] { writer.append(raw->readAll()); });
    co_await reply.get();
    writer.append(reply->readAll());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool received = reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299;
    std::string failure;
    if (!received)
        failure = ("Download failed (HTTP " + QString::number(status) + "): " + reply->errorString()).toStdString();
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

} // namespace plenk
