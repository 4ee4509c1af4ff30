#pragma once

// What the fault tests share: data directories written straight to disk, damaged rows, the
// state of a directory, and a client of a plenk-server child that seals bodies as the app's
// clients do.

#include "../support/local_environment.h"
#include "core/app_config.h"
#include "domain/setting.h"
#include "domain/task.h"
#include "protocol/result_envelope.h"
#include "server/authorisation.h"
#include "store/record_store.h"
#include "store/wire_cipher.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <sqlite3.h>

namespace plenk::testing {

inline QString databaseOf(const QString &directory) {
    return QDir(directory).filePath(QStringLiteral("plenk.db"));
}

inline Json taskRecord(const std::string &id, const QString &title) {
    Json record = Task::make(title).toJson();
    record["id"] = id;
    return record;
}

// Tasks "<prefix> <n>" with ids "<prefix><n>".
inline std::vector<Json> numberedTasks(const QString &prefix, int count) {
    std::vector<Json> tasks;
    for (int i = 0; i < count; ++i)
        tasks.push_back(taskRecord(prefix.toStdString() + std::to_string(i),
                                   prefix + QLatin1Char(' ') + QString::number(i)));
    return tasks;
}

// Records written into a data directory's file as a process that has ended left them.
inline void storeRecords(const QString &directory, const std::string &type,
                         const std::vector<Json> &records) {
    RecordStore store(databaseOf(directory), StoredValueCipher(AppConfig(directory)));
    std::vector<std::function<void()>> statements;
    for (const Json &record : records)
        statements.emplace_back(
            [&store, &type, &record] { store.put(type, record["id"].get<std::string>(), record); });
    for (const std::exception_ptr &error : store.runEach(statements))
        if (error) std::rethrow_exception(error);
}

// A data directory as a user's: a settings record (so that a start does not seed), the tasks
// and files below "uploads" (relative path -> content).
inline void makeData(const QString &directory, const std::vector<Json> &tasks,
                     const QMap<QString, QByteArray> &uploads = {}) {
    storeRecords(directory, "setting", {Setting::make().toJson()});
    storeRecords(directory, "plenk", tasks);
    for (auto it = uploads.begin(); it != uploads.end(); ++it)
        writeFile(QDir(directory).filePath(QStringLiteral("uploads/") + it.key()), it.value());
}

// A row as a damaged file or another program leaves it, past every check of the app.
inline bool insertRow(const QString &database, const QString &id, const QString &type,
                      const QByteArray &value) {
    sqlite3 *db = nullptr;
    sqlite3_stmt *statement = nullptr;
    bool done =
        sqlite3_open(QFile::encodeName(database).constData(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "INSERT INTO store VALUES (?,?,?,?,?)", -1, &statement, nullptr) == SQLITE_OK;
    const QByteArray texts[] = {id.toUtf8(), type.toUtf8(), value, "2024-05-01T09:30:15.123",
                                "2024-05-01T09:30:15.123"};
    for (int i = 0; done && i < 5; ++i)
        done = sqlite3_bind_text(statement, i + 1, texts[i].constData(), int(texts[i].size()),
                                 SQLITE_TRANSIENT) == SQLITE_OK;
    done = done && sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return done;
}

inline QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Every file below `folder`: relative path -> hash of its content.
inline QMap<QString, QByteArray> filesBelow(const QString &folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path),
                     QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex());
    }
    return files;
}

// What an interrupted restore could leave in a data directory.
inline QStringList restoreLeftovers(const QString &directory) {
    QStringList found;
    for (const QString &name :
         QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (name.startsWith(QLatin1String(".restore-")) || name.endsWith(QLatin1String(".old")))
            found << name;
    return found;
}

inline void copyTree(const QString &from, const QString &to) {
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(path));
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(path, target);
    }
}

// The titles of records by id.
inline QMap<QString, QString> titlesById(const Json &records) {
    QMap<QString, QString> titles;
    if (records.is_array())
        for (const Json &record : records)
            titles.insert(toQString(record.value("id", Json(""))),
                          toQString(record.value("title", Json(""))));
    return titles;
}

// Runs the event loop until the condition holds; false when it did not within `ms`.
template <typename Condition> bool waitUntil(Condition condition, int ms = 60000) {
    return QTest::qWaitFor(condition, ms);
}

// A client of a plenk-server on 127.0.0.1 with the password "secret": API bodies and answers
// sealed under the server's address as the app's clients do.
class Api {
public:
    explicit Api(quint16 port)
        : m_origin(QStringLiteral("http://127.0.0.1:%1").arg(port))
        , m_cipher(m_origin, AppConfig().cipherIvText())
        , m_code(authCodeOf(QStringLiteral("secret")).toLatin1()) {}

    // The request is under way when this returns; the caller waits for the reply's end.
    std::unique_ptr<QNetworkReply> start(const QString &path, const QByteArray &body,
                                         const QByteArray &contentType = {}) {
        QNetworkRequest request(QUrl(m_origin + path));
        request.setRawHeader("auth_code", m_code);
        request.setRawHeader("Content-Type",
                             contentType.isEmpty() ? QByteArray("text/plain; charset=utf-8") : contentType);
        return std::unique_ptr<QNetworkReply>(m_network.post(request, body));
    }
    std::unique_ptr<QNetworkReply> startAction(const QString &name, const QString &action,
                                               const Json &params) {
        const std::string text = params.dump();
        return start(QStringLiteral("/api/faults/%1/%2").arg(name, action),
                     m_cipher.encryptBytes(QByteArrayView(text.data(), qsizetype(text.size()))));
    }

    static bool finish(QNetworkReply &reply, int ms = 60000) {
        if (!reply.isFinished()) QSignalSpy(&reply, &QNetworkReply::finished).wait(ms);
        return reply.isFinished();
    }
    [[nodiscard]] static int status(const QNetworkReply &reply) {
        return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    // The answer's envelope; an answer that is not one fails with its status.
    ResultEnvelope envelopeOf(QNetworkReply &reply) {
        if (!finish(reply)) return ResultEnvelope::failure(QStringLiteral("no answer"));
        const QByteArray body = reply.readAll();
        if (status(reply) != 200)
            return ResultEnvelope::failure(
                QStringLiteral("HTTP %1 %2").arg(status(reply)).arg(QString::fromUtf8(body)));
        try {
            const QByteArray plain = m_cipher.decryptBytes(body);
            return ResultEnvelope::fromJson(Json::parse(plain.toStdString()));
        } catch (const std::exception &error) {
            return ResultEnvelope::failure(QString::fromUtf8(error.what()));
        }
    }

    ResultEnvelope action(const QString &name, const QString &action, const Json &params = nullptr) {
        return envelopeOf(*startAction(name, action, params));
    }
    QMap<QString, QString> titles() {
        return titlesById(action(QStringLiteral("plenk"), QStringLiteral("load")).data);
    }

    // One chunk of an attachment, as the app's clients send it.
    ResultEnvelope upload(const QString &taskId, const QString &name, int index, const QByteArray &chunk) {
        const QByteArray boundary = "----faults" + randomBytes(12).toHex();
        const QByteArray body =
            "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"file\"\r\nContent-Type: "
            "application/octet-stream\r\nindex: " +
            QByteArray::number(index) + "\r\npath: " + taskId.toUtf8() + "\r\nfile: " + name.toUtf8() +
            "\r\nbasePath: uploads\r\nprogress: 100\r\n\r\n" + chunk + "\r\n--" + boundary + "--\r\n";
        return envelopeOf(
            *start(QStringLiteral("/file/upload"), body, "multipart/form-data; boundary=" + boundary));
    }
    // The whole data as an archive (what a migrating instance fetches): the HTTP status.
    int migrate() {
        const std::unique_ptr<QNetworkReply> reply = start(QStringLiteral("/data/migrate"), {});
        finish(*reply);
        reply->readAll();
        return status(*reply);
    }

private:
    QString m_origin;
    WireCipher m_cipher;
    QByteArray m_code;
    QNetworkAccessManager m_network;
};

} // namespace plenk::testing
