// Faults from outside the program: a process killed in the middle of a write, a full disk, a
// read-only folder, damaged rows in the store and the database file replaced under a running
// server. Real child processes (plenk-server; faults_restore for an import), real files.

#include "../support/local_environment.h"
#include "../support/server_process.h"
#include "data/data_archive.h"
#include "data/data_management.h"
#include "domain/category.h"
#include "domain/data_hub.h"
#include "domain/main_controller.h"
#include "fault_places.h"
#include "fault_support.h"

#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <cstdio>
#include <optional>

using namespace plenk;
using namespace plenk::testing;

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

QMap<QString, QString> titlesOf(const std::vector<Json> &records) {
    return titlesById(Json(records));
}

QMap<QString, QString> localTitles(DataService &data) {
    return titlesById(
        QCoro::waitFor(data.execute(DbAction::Load, QStringLiteral("plenk"), QStringLiteral("t"), nullptr))
            .data);
}

// The reason an archive job failed with, or nothing when it succeeded (or failed otherwise).
QCoro::Task<std::optional<ArchiveError::Reason>> archiveFailure(QCoro::Task<> job) {
    try {
        co_await std::move(job);
    } catch (const ArchiveError &error) {
        co_return error.reason();
    } catch (...) {
    }
    co_return std::nullopt;
}

// While it lives, writing fails: every file of this process stops at 256 KiB (a full disk),
// or the place is read-only.
class Fault {
public:
    Fault(bool fullDisk, const QString &place) {
        if (fullDisk)
            m_full.emplace(256 * KiB);
        else
            m_readOnly.emplace(place);
    }
    [[nodiscard]] bool isValid() const { return !m_readOnly || m_readOnly->isValid(); }
    [[nodiscard]] QString reason() const { return m_readOnly ? m_readOnly->reason() : QString(); }

private:
    std::optional<FileSizeLimit> m_full;
    std::optional<ReadOnlyPlace> m_readOnly;
};

// The records of a putMany, and all records once it is written.
struct Batch {
    Json records = Json::array();
    QMap<QString, QString> after;
};

// 50 of the records changed and 300 new ones. A large batch (400 new, titles of 5 KiB) does not
// fit SQLite's page cache: it writes pages into the database file before the commit, once their
// old content is in the journal.
Batch batchOver(const QMap<QString, QString> &before, const QString &round, bool large = false) {
    Batch batch;
    batch.after = before;
    const QString padding = large ? QString(5 * KiB, QLatin1Char('x')) : QString();
    for (const QString &id : before.keys().mid(0, 50)) {
        const QString title = round + QStringLiteral(" changed") + padding;
        batch.records.push_back(taskRecord(id.toStdString(), title));
        batch.after.insert(id, title);
    }
    for (int i = 0, added = large ? 400 : 300; i < added; ++i) {
        const std::string id = round.toStdString() + std::to_string(i);
        const QString title = round + QLatin1Char(' ') + QString::number(i) + padding;
        batch.records.push_back(taskRecord(id, title));
        batch.after.insert(QString::fromStdString(id), title);
    }
    return batch;
}

// The rollback journal is synced and carries its header: the database file may already hold
// pages of the transaction, and the next opening plays the journal back.
bool journalIsLive(const QString &journal) {
    QFile file(journal);
    static const QByteArray magic = QByteArray::fromHex("d9d505f920a163d7");
    return file.open(QIODevice::ReadOnly) && file.read(8) == magic;
}

} // namespace

class FaultsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;
    // The data an import starts from, and the archive of other data that it imports.
    QString m_oldData;
    QString m_newData;
    QString m_archive;
    std::vector<Json> m_oldTasks = numberedTasks(QStringLiteral("old"), 20);
    std::vector<Json> m_newTasks = numberedTasks(QStringLiteral("new"), 30);

    // Sends the batch to the server on `directory` and kills the server at `moment`: "sent"
    // (the body has left the client), "journal" (the store has begun to write), "spilled" (the
    // journal is live, the database file being written) or "answered" (with success). False when
    // the moment never came.
    bool killDuring(ServerProcess &server, quint16 port, const QString &directory, const Json &records,
                    const QString &moment) {
        Api api(port);
        const std::unique_ptr<QNetworkReply> reply =
            api.startAction(QStringLiteral("plenk"), QStringLiteral("putMany"), records);
        bool sent = false;
        connect(reply.get(), &QNetworkReply::uploadProgress, this,
                [&sent](qint64 done, qint64 total) { sent = sent || (total > 0 && done == total); });
        const QString journal = databaseOf(directory) + QStringLiteral("-journal");
        bool reached = waitUntil([&] {
            if (moment == QLatin1String("sent")) return sent;
            if (moment == QLatin1String("journal")) return QFileInfo::exists(journal);
            if (moment == QLatin1String("spilled")) return journalIsLive(journal);
            return reply->isFinished();
        });
        if (moment == QLatin1String("answered")) reached = reached && api.envelopeOf(*reply).success;
        server.kill();
        Api::finish(*reply);
        return reached;
    }

    // The number of renames a complete import makes (faults_restore on a copy of the old data).
    int renamesOfAnImport() {
        QTemporaryDir directory;
        copyTree(m_oldData, directory.path());
        QProcess child;
        child.start(QStringLiteral(PLENK_RESTORE_CHILD), {directory.path(), m_archive});
        if (!child.waitForFinished(60000)) return 0;
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("renames (\\d+)"))
                                                  .match(QString::fromUtf8(child.readAllStandardOutput()));
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_scratch.isValid());
        m_oldData = m_scratch.filePath(QStringLiteral("old"));
        m_newData = m_scratch.filePath(QStringLiteral("new"));
        m_archive = m_scratch.filePath(QStringLiteral("new.zip"));
        makeData(m_oldData, m_oldTasks, {{QStringLiteral("t-old/a.txt"), "old attachment"}});
        makeData(m_newData, m_newTasks,
                 {{QStringLiteral("t-new/b.bin"), randomBytes(3 * MiB)},
                  {QStringLiteral("t-new/c.txt"), "new attachment"}});
        data_archive::write(m_archive, m_newData, data_archive::items(), databaseOf(m_newData));
    }

    // --- a process killed in the middle of a write

    // One server after the other on the same directory, each killed during a large putMany
    // at another moment; each next one starts on what the last left.
    void killedPutManyLeavesTheOldOrTheNewRecords() {
        QTemporaryDir directory;
        makeData(directory.path(), numberedTasks(QStringLiteral("old"), 100));
        ServerProcess server(directory.path());
        quint16 port = server.start(0);
        QVERIFY2(port != 0, server.log().constData());
        QMap<QString, QString> before = Api(port).titles();
        QCOMPARE(before.size(), 100);
        for (const QString moment : {"sent", "journal", "spilled", "answered"}) {
            const Batch batch = batchOver(before, moment, moment == QLatin1String("spilled"));
            QVERIFY2(killDuring(server, port, directory.path(), batch.records, moment), qPrintable(moment));
            port = server.start(0);
            QVERIFY2(port != 0, server.log().constData());
            const QMap<QString, QString> now = Api(port).titles();
            QVERIFY2(now == before || now == batch.after,
                     qPrintable(QStringLiteral("killed at %1: %2 records, %3 before, %4 with the batch")
                                    .arg(moment)
                                    .arg(now.size())
                                    .arg(before.size())
                                    .arg(batch.after.size())));
            if (moment == QLatin1String("answered")) QCOMPARE(now, batch.after);
            before = now;
        }
    }

    // faults_restore stands for the desktop app importing a backup (plenk-server has no import):
    // killed while it extracts, or right after any one of its renames, the directory afterwards
    // holds the old data or the new, whole, and plenk-server starts on it.
    void killedImportLeavesTheOldOrTheNewData_data() {
        QTest::addColumn<int>("killAfter");
        QTest::newRow("while extracting") << 0;
        const int renames = renamesOfAnImport();
        if (renames == 0) QTest::newRow("renames counted") << -1;
        for (int i = 1; i <= renames; ++i)
            QTest::addRow("after rename %d of %d", i, renames) << i;
    }
    void killedImportLeavesTheOldOrTheNewData() {
        QFETCH(int, killAfter);
        QVERIFY2(killAfter >= 0,
                 "the helper counted no renames: they no longer pass its interposed rename()");
        QTemporaryDir directory;
        copyTree(m_oldData, directory.path());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (killAfter == 0)
            environment.insert(QStringLiteral("PLENK_FAULTS_PAUSE_AT"), QStringLiteral("0.5"));
        else
            environment.insert(QStringLiteral("PLENK_FAULTS_KILL_AFTER_RENAMES"), QString::number(killAfter));
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(PLENK_RESTORE_CHILD), {directory.path(), m_archive});
        QVERIFY(child.waitForStarted());
        if (killAfter == 0) {
            QVERIFY(waitUntil([&] { return child.canReadLine() || child.state() == QProcess::NotRunning; }));
            QCOMPARE(child.readLine().trimmed(), QByteArray("paused"));
            child.kill();
        }
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        ServerProcess server(directory.path());
        const quint16 port = server.start(0);
        QVERIFY2(port != 0, server.log().constData());
        const QMap<QString, QString> titles = Api(port).titles();
        const QMap<QString, QByteArray> files =
            filesBelow(QDir(directory.path()).filePath(QStringLiteral("uploads")));
        const bool old = titles == titlesOf(m_oldTasks) &&
                         files == filesBelow(QDir(m_oldData).filePath(QStringLiteral("uploads")));
        const bool restored = titles == titlesOf(m_newTasks) &&
                              files == filesBelow(QDir(m_newData).filePath(QStringLiteral("uploads")));
        QVERIFY2(old || restored, qPrintable(QStringList(titles.values()).join(QLatin1Char(','))));
        // Once the swap has begun (its plan is the first rename) it is carried through.
        QCOMPARE(restored, killAfter > 0);
        QCOMPARE(restoreLeftovers(directory.path()), QStringList());
    }

    // A write killed in its transaction leaves the database's journal. An import that runs
    // before anything opened the file again (a migration started on remote data does) must not
    // let it be played back into the imported database, nor cut that to the old file's length.
    void importSetsAsideTheJournalOfAKilledWrite() {
        QTemporaryDir directory;
        makeData(directory.path(), numberedTasks(QStringLiteral("old"), 5));
        QVERIFY(QFileInfo(databaseOf(m_newData)).size() > QFileInfo(databaseOf(directory.path())).size());
        {
            ServerProcess server(directory.path());
            const quint16 port = server.start(0);
            QVERIFY2(port != 0, server.log().constData());
            const Batch batch = batchOver(Api(port).titles(), QStringLiteral("killed"), true);
            QVERIFY(killDuring(server, port, directory.path(), batch.records, QStringLiteral("spilled")));
        }
        QVERIFY(journalIsLive(databaseOf(directory.path()) + QStringLiteral("-journal")));

        QProcess child;
        child.start(QStringLiteral(PLENK_RESTORE_CHILD), {directory.path(), m_archive});
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());

        ServerProcess server(directory.path());
        const quint16 port = server.start(0);
        QVERIFY2(port != 0, server.log().constData());
        QCOMPARE(Api(port).titles(), titlesOf(m_newTasks));
    }

    // --- a full disk, a read-only folder

    void backupAndImportFailWithoutLeavingAnything_data() {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("full disk") << true;
        QTest::newRow("read-only") << false;
    }
    void backupAndImportFailWithoutLeavingAnything() {
        QFETCH(bool, fullDisk);
        LocalEnvironment env;
        QVERIFY(
            QCoro::waitFor(env.data().execute(DbAction::PutMany, QStringLiteral("plenk"), QStringLiteral("t"),
                                              Json(numberedTasks(QStringLiteral("old"), 20))))
                .success);
        QVERIFY(writeFile(env.dataPath(QStringLiteral("uploads/t1/a.bin")), randomBytes(512 * KiB)));
        QVERIFY(writeFile(m_scratch.filePath(QStringLiteral("picked.bin")), randomBytes(512 * KiB)));
        const QMap<QString, QString> titles = localTitles(env.data());
        const QMap<QString, QByteArray> files = filesBelow(env.dataPath(QStringLiteral("uploads")));
        QTemporaryDir backups;

        {
            const Fault fault(fullDisk, backups.path());
            if (!fault.isValid()) QSKIP(qPrintable(fault.reason()));
            const QString error = QCoro::waitFor(
                failureOf(data_management::createArchive(QStringLiteral("备份.zip"), backups.path())));
            QVERIFY2(error.contains(backups.path()), qPrintable(error));
        }
        QCOMPARE(QDir(backups.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());

        {
            // Adding an attachment on local data, chunk by chunk.
            const Fault fault(fullDisk, env.dataPath(QStringLiteral("uploads")));
            QVERIFY2(fault.isValid(), qPrintable(fault.reason()));
            std::optional<PickedFile> picked =
                PickedFile::fromPath(m_scratch.filePath(QStringLiteral("picked.bin")), 64 * KiB);
            QVERIFY(picked);
            picked->name = QStringLiteral("new.bin");
            const QString error = QCoro::waitFor(
                failureOf(env.attachments().saveAttachment({}, QStringLiteral("t1"), *picked)));
            QVERIFY(!error.isEmpty());
        }
        QCOMPARE(filesBelow(env.dataPath(QStringLiteral("uploads"))), files);

        {
            const Fault fault(fullDisk, env.dataDirectory());
            QVERIFY2(fault.isValid(), qPrintable(fault.reason()));
            std::optional<PickedFile> archive = PickedFile::fromPath(m_archive);
            QVERIFY(archive);
            // What the user then reads: "数据导入失败，请稍候重试" and "数据文件夹无法写入".
            QCOMPARE(QCoro::waitFor(archiveFailure(data_management::importData(*archive))),
                     std::optional(ArchiveError::Reason::CannotWrite));
        }
        QCOMPARE(localTitles(env.data()), titles);
        QCOMPARE(filesBelow(env.dataPath(QStringLiteral("uploads"))), files);
        QCOMPARE(restoreLeftovers(env.dataDirectory()), QStringList());
    }

    // The consistent copy of the database that a backup holds is complete or it is no copy: a
    // database locked by another program stops the copy early, and the backup fails.
    void backupOfALockedDatabaseFails() {
        LocalEnvironment env;
        QVERIFY(
            QCoro::waitFor(env.data().execute(DbAction::PutMany, QStringLiteral("plenk"), QStringLiteral("t"),
                                              Json(numberedTasks(QStringLiteral("old"), 200))))
                .success);
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(databaseOf(env.dataDirectory())).constData(), &other),
                 SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        QTemporaryDir backups;
        const QString zip = backups.filePath(QStringLiteral("backup.zip"));
        const QString error = QCoro::waitFor(
            failureOf(data_management::writeDataArchive(env.data(), env.dataDirectory(), zip)));
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QVERIFY2(error.contains(QLatin1String("snapshot")), qPrintable(error));
        QVERIFY(!QFileInfo::exists(zip));
        QCOMPARE(QCoro::waitFor(
                     failureOf(data_management::writeDataArchive(env.data(), env.dataDirectory(), zip))),
                 QString());
    }

    // Through a running plenk-server: a disk that is full for it (a file size limit on the
    // process) or read-only folders (uploads, its temporary folder).
    void serverFailsUploadsAndMigrationWithoutLosingFiles_data() {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("full disk") << true;
        QTest::newRow("read-only") << false;
    }
    void serverFailsUploadsAndMigrationWithoutLosingFiles() {
        QFETCH(bool, fullDisk);
        QTemporaryDir directory;
        QTemporaryDir temporary;
        makeData(directory.path(), numberedTasks(QStringLiteral("old"), 10),
                 {{QStringLiteral("t1/photo.jpg"), randomBytes(64 * KiB)},
                  {QStringLiteral("t1/big.bin"), randomBytes(3 * MiB / 2)}});
        const QString uploads = QDir(directory.path()).filePath(QStringLiteral("uploads"));
        const QMap<QString, QByteArray> files = filesBelow(uploads);
        ServerProcess server(directory.path());
        server.setEnvironment(QStringLiteral("TMPDIR"), temporary.path());
        std::optional<ReadOnlyPlace> readOnlyUploads;
        std::optional<ReadOnlyPlace> readOnlyTemporary;
        if (fullDisk) {
            server.setChildSetup([] { limitFileSize(1 * MiB); });
        } else {
            readOnlyUploads.emplace(uploads);
            readOnlyTemporary.emplace(temporary.path());
            if (!readOnlyUploads->isValid() || !readOnlyTemporary->isValid())
                QSKIP(qPrintable(readOnlyUploads->isValid() ? readOnlyTemporary->reason()
                                                            : readOnlyUploads->reason()));
        }
        const quint16 port = server.start(0);
        QVERIFY2(port != 0, server.log().constData());
        Api api(port);

        const ResultEnvelope replaced =
            api.upload(QStringLiteral("t1"), QStringLiteral("photo.jpg"), 0, randomBytes(2 * MiB));
        QVERIFY2(!replaced.success && replaced.message.startsWith(QLatin1String("HTTP 500")),
                 qPrintable(replaced.message));
        const ResultEnvelope added =
            api.upload(QStringLiteral("t2"), QStringLiteral("new.bin"), 0, randomBytes(2 * MiB));
        QVERIFY2(!added.success && added.message.startsWith(QLatin1String("HTTP 500")),
                 qPrintable(added.message));
        QCOMPARE(filesBelow(uploads), files);
        if (fullDisk) {
            // A chunk that does not fit is taken back: the file is what the earlier chunks made.
            const QByteArray first = randomBytes(600 * KiB);
            QVERIFY(api.upload(QStringLiteral("t3"), QStringLiteral("grow.bin"), 0, first).success);
            QVERIFY(!api.upload(QStringLiteral("t3"), QStringLiteral("grow.bin"), 1, randomBytes(600 * KiB))
                         .success);
            QCOMPARE(readAll(QDir(uploads).filePath(QStringLiteral("t3/grow.bin"))), first);
        }

        QCOMPARE(api.migrate(), 500);
        // The database's snapshot goes with the job that held it, on its own thread.
        QVERIFY(waitUntil(
            [&] {
                return QDir(temporary.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            },
            10000));
        QCOMPARE(api.titles(), titlesOf(numberedTasks(QStringLiteral("old"), 10)));
        server.stop();
        QVERIFY2(server.exitCode() == 0, server.log().constData());
    }

    // --- damaged rows

    void damagedRowsAreLeftOutAndTheServerServesTheRest() {
        QTemporaryDir directory;
        makeData(directory.path(),
                 {taskRecord("good1", QStringLiteral("好的")), taskRecord("good2", QStringLiteral("也好"))});
        const QString database = databaseOf(directory.path());
        const StoredValueCipher cipher{AppConfig(directory.path())};
        Json notATask = taskRecord("not-a-task", QStringLiteral("附件不对"));
        notATask["attachments"] = Json::array({1});
        QVERIFY(insertRow(database, QStringLiteral("bad-cipher"), QStringLiteral("plenk"),
                          "encrypted_" + QByteArray(15, 'x').toBase64()));
        QVERIFY(insertRow(database, QStringLiteral("not-json"), QStringLiteral("plenk"),
                          cipher.encrypt(QByteArrayView("this is no JSON"))));
        QVERIFY(insertRow(database, QStringLiteral("not-a-task"), QStringLiteral("plenk"),
                          cipher.encrypt(QByteArrayView(QByteArray::fromStdString(notATask.dump())))));

        ServerProcess server(directory.path());
        const quint16 port = server.start(0);
        QVERIFY2(port != 0, server.log().constData());
        for (const char *id : {"bad-cipher", "not-json", "not-a-task"})
            QVERIFY2(server.log().contains(id), server.log().constData());
        Api api(port);
        // Rows that do not decode are left out; the one that decodes is answered as stored, and
        // each client's hub leaves it out as the server's own did.
        QCOMPARE(api.titles().keys(), QStringList({"good1", "good2", "not-a-task"}));
        const ResultEnvelope get = api.action(QStringLiteral("plenk"), QStringLiteral("get"), "bad-cipher");
        QVERIFY2(!get.success && get.message.contains(QLatin1String("bad-cipher")), qPrintable(get.message));
        // A put over a damaged row repairs it.
        QVERIFY(api.action(QStringLiteral("plenk"), QStringLiteral("put"),
                           taskRecord("bad-cipher", QStringLiteral("修好了")))
                    .success);
        QCOMPARE(api.titles().value(QStringLiteral("bad-cipher")), QStringLiteral("修好了"));
    }

    void damagedRowsReachTheUserOfTheDesktop_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("value");
        const StoredValueCipher cipher{AppConfig()};
        const QByteArray badCipher = "encrypted_" + QByteArray(15, 'x').toBase64();
        QTest::newRow("task that does not decrypt") << "plenk" << badCipher;
        QTest::newRow("task that holds no JSON") << "plenk" << cipher.encrypt(QByteArrayView("{\"id\":"));
        QTest::newRow("settings that do not decrypt") << "setting" << badCipher;
    }
    void damagedRowsReachTheUserOfTheDesktop() {
        QFETCH(QString, type);
        QFETCH(QByteArray, value);
        LocalEnvironment env;
        storeRecords(env.dataDirectory(), "plenk", {taskRecord("good", QStringLiteral("好的"))});
        storeRecords(env.dataDirectory(), "category", {Category::make(QStringLiteral("工作")).toJson()});
        if (type != QLatin1String("setting"))
            storeRecords(env.dataDirectory(), "setting", {Setting::make().toJson()});
        QVERIFY(insertRow(databaseOf(env.dataDirectory()), QStringLiteral("bad"), type, value));

        MainController controller;
        QSignalSpy notices(&controller.hub(), &DataHub::userNotice);
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("1 \"?%1\"? rows cannot be read.*: bad ").arg(type)));
        QCOMPARE(QCoro::waitFor(failureOf(controller.initialize())), QString());
        QVERIFY(controller.ready());
        QCOMPARE(controller.hub().tasks().size(), 1u);
        QCOMPARE(controller.hub().tasks().front()->title, QStringLiteral("好的"));
        QCOMPARE(controller.hub().unreadableIds(type), QStringList{"bad"});
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().first().toString().contains(QLatin1Char('1')),
                 qPrintable(notices.first().first().toString()));
        // Settings that are stored but unreadable still mean the data is not new: no seeding.
        QCOMPARE(controller.hub().categories().size(), 1u);
    }

    // --- the database file replaced under a running server

    void databaseReplacedWhileServing_data() {
        QTest::addColumn<bool>("garbage");
        QTest::addColumn<bool>("openFirst");
        QTest::newRow("another database over the open file") << false << true;
        QTest::newRow("garbage over the open file") << true << true;
        QTest::newRow("garbage before the first action") << true << false;
    }
    void databaseReplacedWhileServing() {
        QFETCH(bool, garbage);
        QFETCH(bool, openFirst);
        QTemporaryDir directory;
        QTemporaryDir other;
        makeData(directory.path(), numberedTasks(QStringLiteral("old"), 5));
        const QString replacement = databaseOf(other.path());
        if (garbage)
            QVERIFY(writeFile(replacement, randomBytes(16 * KiB)));
        else
            makeData(other.path(), numberedTasks(QStringLiteral("other"), 7));
        const QByteArray replacementBytes = readAll(replacement);
        const QString database = databaseOf(directory.path());

        ServerProcess server(directory.path());
        const quint16 port = server.start(0);
        QVERIFY2(port != 0, server.log().constData());
        Api api(port);
        if (openFirst) QCOMPARE(api.titles(), titlesOf(numberedTasks(QStringLiteral("old"), 5)));
        QCOMPARE(
            std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(database).constData()),
            0);

        const ResultEnvelope load = api.action(QStringLiteral("plenk"), QStringLiteral("load"));
        const ResultEnvelope put = api.action(QStringLiteral("plenk"), QStringLiteral("put"),
                                              taskRecord("late", QStringLiteral("后来的")));
        if (openFirst) {
            // The open connection still reads the file it opened; SQLite refuses to write to a
            // moved file (its journal would sit beside the wrong one).
            QCOMPARE(titlesById(load.data), titlesOf(numberedTasks(QStringLiteral("old"), 5)));
            QVERIFY2(!put.success && put.message.contains(QLatin1String("readonly")),
                     qPrintable(put.message));
        } else {
            // The connection opens at the first action, on what is there then.
            QVERIFY2(!load.success && load.message.contains(QLatin1String("not a database")),
                     qPrintable(load.message));
            QVERIFY(!put.success);
        }
        QCOMPARE(readAll(database), replacementBytes);
        QVERIFY(api.action(QStringLiteral("plenk"), QStringLiteral("stat")).success);
        server.stop();
        QVERIFY2(server.exitCode() == 0, server.log().constData());

        // The next start opens what is in place now; garbage stops it with a message.
        if (garbage) {
            QVERIFY(server.launch());
            QVERIFY(server.finished());
            QCOMPARE(server.exitCode(), 1);
            QVERIFY2(server.log().contains("cannot start on"), server.log().constData());
            QCOMPARE(readAll(database), replacementBytes);
        } else {
            const quint16 again = server.start(0);
            QVERIFY2(again != 0, server.log().constData());
            QCOMPARE(Api(again).titles(), titlesOf(numberedTasks(QStringLiteral("other"), 7)));
        }
    }

    // --- actions during an import

    // A client's action that comes in while an import extracts opens the database that is
    // about to be moved away; the imported data must still be what is read afterwards.
    void actionsDuringAnImportDoNotKeepTheOldFileOpen() {
        LocalEnvironment env;
        QVERIFY(QCoro::waitFor(env.data().execute(DbAction::PutMany, QStringLiteral("plenk"),
                                                  QStringLiteral("t"), Json(m_oldTasks)))
                    .success);
        QSemaphore extracting;
        QSemaphore goOn;
        auto first = std::make_shared<std::atomic_bool>(true);
        const ProgressReport report = [&extracting, &goOn, first](double) {
            if (first->exchange(false)) {
                extracting.release();
                goOn.acquire();
            }
        };
        std::optional<PickedFile> archive = PickedFile::fromPath(m_archive);
        QVERIFY(archive);
        QCoro::Task<QString> import = failureOf(data_management::importData(*archive, report));
        QVERIFY(waitUntil([&] { return extracting.tryAcquire(); }));
        QCOMPARE(localTitles(env.data()), titlesOf(m_oldTasks));
        goOn.release();
        QCOMPARE(QCoro::waitFor(std::move(import)), QString());
        QCOMPARE(localTitles(env.data()), titlesOf(m_newTasks));
    }
};

int main(int argc, char **argv) {
    // Before any thread: read-only mounts made as root stay this process's own.
    isolateMounts();
    QCoreApplication application(argc, argv);
    FaultsTest test;
    const int result = QTest::qExec(&test, argc, argv);
    // A background job still running (a store or file job a refused action left behind) ends
    // before the objects it uses: once, under load, one was still at work while the process
    // tore down and ASan saw a double free on the pool's thread.
    QThreadPool::globalInstance()->waitForDone();
    return result;
}

#include "tst_faults.moc"
