#include "../support/file_modes.h"
#include "../support/local_environment.h"

#include "core/app_config.h"
#include "data/data_archive.h"
#include "data/data_management.h"
#include "data/task_calendar.h"
#include "domain/category.h"
#include "domain/task.h"
#include "store/record_store.h"
#include "store/stored_value_cipher.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <zip.h>

#include <algorithm>
#include <vector>

using namespace plenk;
using namespace plenk::testing;
using namespace std::chrono_literals;

namespace {

struct Entry {
    QString name;
    QByteArray content;
    qint64 mtime = 0;
    zip_uint32_t mode = 0;
};

// Every entry of a zip file, in archive order.
QList<Entry> entriesOf(const QString &zipPath) {
    QList<Entry> entries;
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        Entry entry{QString::fromUtf8(stat.name), {}, qint64(stat.mtime), 0};
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &attributes);
        entry.mode = attributes >> 16;
        if (zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0)) {
            entry.content.resize(qsizetype(stat.size));
            zip_fread(file, entry.content.data(), stat.size);
            zip_fclose(file);
        }
        entries << entry;
    }
    zip_discard(archive);
    return entries;
}

QStringList namesOf(const QList<Entry> &entries) {
    QStringList names;
    for (const Entry &entry : entries)
        names << entry.name;
    return names;
}

// A zip made of the given (name, content) entries, stored uncompressed; a name ending in "/"
// is a directory entry.
QByteArray zipOf(const QList<std::pair<QString, QByteArray>> &entries) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("made.zip"));
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE, &error);
    std::vector<QByteArray> keep;
    for (const auto &[name, content] : entries) {
        if (name.endsWith(QLatin1Char('/'))) {
            zip_dir_add(archive, name.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        keep.push_back(content);
        zip_source_t *source = zip_source_buffer(archive, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    zip_close(archive);
    return readAll(path);
}

Json putTask(DataService &data, const QString &title) {
    const Json task = Task::make(title).toJson();
    const ResultEnvelope result = QCoro::waitFor(data.execute(DbAction::Put, QStringLiteral("plenk"), QStringLiteral("t"), task));
    return result.success ? task : Json();
}

QStringList storedTitles(DataService &data) {
    QStringList titles;
    const ResultEnvelope result = QCoro::waitFor(data.execute(DbAction::Load, QStringLiteral("plenk"), QStringLiteral("t"), nullptr));
    for (const Json &task : result.data)
        titles << toQString(task["title"]);
    titles.sort();
    return titles;
}

// The task titles of a database file, read directly.
QStringList titlesInDatabase(const QString &path) {
    RecordStore store(path, StoredValueCipher(AppConfig()));
    QStringList titles;
    for (const Json &task : store.load("plenk"))
        titles << toQString(task["title"]);
    titles.sort();
    return titles;
}

QStringList entriesOfDirectory(const QString &path) {
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// A small tree with everything a task can hold: a pinned task in a category with a done step
// that has a step of its own, attachments, Chinese text with the characters iCalendar escapes,
// times with microseconds, and a category no task uses.
struct Sample {
    std::vector<Task> tasks;
    std::vector<Category> categories;
};

Sample sampleData() {
    Sample sample;
    Category work = Category::make(QStringLiteral("工作, 项目; 其他"), 4294198070);
    work.order = 1;
    Category empty = Category::make(QStringLiteral("空的"), 4280391411);
    empty.order = 2;
    sample.categories = {work, empty};
    const auto at = [](int day, int micros) {
        return Timestamp::fromLocal(QDateTime(QDate(2026, 3, day), QTime(9, 30, 15, 123)), micros);
    };
    Task top = Task::make(QStringLiteral("写报告：第一章, 第二章; 附录\\结尾"));
    top.content = QStringLiteral("第一行\n第二行，很长的一行文字") + QString(200, QChar(u'字'));
    top.category = work.id;
    top.onTop = true;
    // "^n" is a line break in an RFC 6868 parameter value.
    top.attachments = {QStringLiteral("图 1.png"), QStringLiteral("a;b,c.pdf"), QStringLiteral("终稿^n\"引号\".pdf")};
    top.createdAt = at(1, 456);
    top.updatedAt = at(2, 789);
    Task step = Task::make(QStringLiteral("查资料"));
    step.pid = top.id;
    step.category = work.id;
    step.order = 2;
    step.done = true;
    step.doneAt = at(3, 1);
    step.createdAt = at(1, 0);
    step.updatedAt = at(3, 2);
    Task inner = Task::make(QStringLiteral("图书馆"));
    inner.pid = step.id;
    inner.category = work.id;
    inner.order = 1;
    inner.createdAt = at(1, 5);
    inner.updatedAt = at(1, 6);
    Task inbox = Task::make(QStringLiteral("收件箱里的"));
    inbox.createdAt = at(4, 0);
    inbox.updatedAt = at(4, 0);
    sample.tasks = {top, step, inner, inbox};
    return sample;
}

std::vector<Task> sortedById(std::vector<Task> tasks) {
    std::sort(tasks.begin(), tasks.end(), [](const Task &a, const Task &b) { return a.id < b.id; });
    return tasks;
}

QByteArray calendarOf(const QByteArray &body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//Tasks//EN\r\n" + body + "END:VCALENDAR\r\n";
}

} // namespace

class DataTest : public QObject {
    Q_OBJECT

private slots:
    void backupNameHasTheDisplayNameAndTheDateWithoutZeros() {
        QCOMPARE(data_management::backupName(QStringLiteral("Orvane待办"), QDate(2024, 3, 5)),
                 QStringLiteral("Orvane待办-2024-3-5.zip"));
        QCOMPARE(data_management::backupName(QStringLiteral("Orvane待办"), QDate(2024, 12, 25)),
                 QStringLiteral("Orvane待办-2024-12-25.zip"));
    }

    void secondBackupOfTheDayGetsASuffix() {
        LocalEnvironment env;
        putTask(env.data(), QStringLiteral("备份"));
        const QString first = QCoro::waitFor(data_management::backupData());
        const QString second = QCoro::waitFor(data_management::backupData());
        const QString expected = data_management::backupName(service<AppInfo>().displayName(), QDate::currentDate());
        QCOMPARE(first, QDir(env.downloads()).filePath(expected));
        QCOMPARE(QFileInfo(second).fileName(), QString(expected).replace(QStringLiteral(".zip"), QStringLiteral("_1.zip")));
        QVERIFY(QFileInfo(second).isFile());
    }

    void archiveHoldsTheDatabaseAndTheUploadsTreeWithTimesAndModes() {
        LocalEnvironment env;
        putTask(env.data(), QStringLiteral("甲"));
        putTask(env.data(), QStringLiteral("乙"));
        QVERIFY(writeFile(env.dataPath(QStringLiteral("uploads/t1/a.png")), "png"));
        QVERIFY(writeFile(env.dataPath(QStringLiteral("uploads/t2/报告.pdf")), "pdf"));
        QVERIFY(writeFile(env.dataPath(QStringLiteral("preferences.ini")), "[x]"));
        QVERIFY(writeFile(env.dataPath(QStringLiteral("notes.txt")), "not covered"));
        const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1700000000);
        QFile file(env.dataPath(QStringLiteral("uploads/t1/a.png")));
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(stamp, QFileDevice::FileModificationTime));
        file.close();

        QTemporaryDir target;
        const QString path = QCoro::waitFor(data_management::createArchive(QStringLiteral("x.zip"), target.path()));
        const QList<Entry> entries = entriesOf(path);
        QCOMPARE(namesOf(entries), (QStringList{"plenk.db", "uploads/t1/", "uploads/t1/a.png", "uploads/t2/",
                                                "uploads/t2/报告.pdf"}));
        QCOMPARE(entries[2].content, QByteArray("png"));
        QCOMPARE(entries[2].mtime, stamp.toSecsSinceEpoch());
        QCOMPARE(entries[2].mode & 0170000, 0100000u);
        QVERIFY(entries[2].mode & 0400);
        QCOMPARE(entries[1].mode & 0170000, 0040000u);

        QTemporaryDir extracted;
        QVERIFY(writeFile(extracted.filePath(QStringLiteral("plenk.db")), entries[0].content));
        QCOMPARE(titlesInDatabase(extracted.filePath(QStringLiteral("plenk.db"))), (QStringList{"乙", "甲"}));
    }

    void backupWithoutUploadsHoldsOnlyTheDatabase() {
        LocalEnvironment env;
        putTask(env.data(), QStringLiteral("只有数据库"));
        QTemporaryDir target;
        const QString path = QCoro::waitFor(data_management::createArchive(QStringLiteral("x.zip"), target.path()));
        QCOMPARE(namesOf(entriesOf(path)), QStringList{QStringLiteral("plenk.db")});
    }

    void archiveTakesEveryWriteIssuedBeforeIt() {
        LocalEnvironment env;
        // Writes still running on the store worker when the archive is asked for.
        std::vector<QCoro::Task<ResultEnvelope>> writes;
        for (int i = 0; i < 200; ++i)
            writes.push_back(env.data().execute(DbAction::Put, QStringLiteral("plenk"), QStringLiteral("t"),
                                                Task::make(QString::number(i)).toJson()));
        QTemporaryDir target;
        const QString path = QCoro::waitFor(data_management::createArchive(QStringLiteral("x.zip"), target.path()));
        for (auto &write : writes)
            QVERIFY(QCoro::waitFor(std::move(write)).success);

        QTemporaryDir extracted;
        QVERIFY(writeFile(extracted.filePath(QStringLiteral("plenk.db")), entriesOf(path).value(0).content));
        QCOMPARE(titlesInDatabase(extracted.filePath(QStringLiteral("plenk.db"))).size(), 200);
    }

    void importRestoresTasksAndFiles() {
        QTemporaryDir archiveFolder;
        QString archive;
        {
            LocalEnvironment source;
            putTask(source.data(), QStringLiteral("来自备份"));
            QVERIFY(writeFile(source.dataPath(QStringLiteral("uploads/t1/a.png")), "backed up"));
            // A folder an earlier version left readable to others: the archive says so.
            for (const char *path : {"uploads", "uploads/t1", "uploads/t1/a.png"})
                QFile::setPermissions(source.dataPath(QString::fromLatin1(path)),
                                      QFileInfo(source.dataPath(QString::fromLatin1(path))).permissions() |
                                          QFile::ReadGroup | QFile::ReadOther);
            archive = QCoro::waitFor(data_management::createArchive(QStringLiteral("b.zip"), archiveFolder.path()));
            // The backup holds the whole data: private like it.
            QCOMPARE(openToOthers(archive), QStringList());
        }
        LocalEnvironment env;
        putTask(env.data(), QStringLiteral("本地"));
        QVERIFY(writeFile(env.dataPath(QStringLiteral("uploads/t9/old.txt")), "local"));

        QCOMPARE(QCoro::waitFor(failureOf(data_management::importData(*PickedFile::fromPath(archive)))), QString());
        QCOMPARE(storedTitles(env.data()), QStringList{QStringLiteral("来自备份")});
        QCOMPARE(readAll(env.dataPath(QStringLiteral("uploads/t1/a.png"))), QByteArray("backed up"));
        QVERIFY(!QFileInfo::exists(env.dataPath(QStringLiteral("uploads/t9"))));
        QCOMPARE(entriesOfDirectory(env.dataDirectory()).filter(QStringLiteral(".old")), QStringList());
        QCOMPARE(entriesOfDirectory(env.dataDirectory()).filter(QStringLiteral(".restore")), QStringList());
        QCOMPARE(openToOthers(env.dataDirectory()), QStringList());
    }

    void importWithoutDatabaseRemovesTheDatabaseAndKeepsExtraEntries() {
        LocalEnvironment env;
        putTask(env.data(), QStringLiteral("本地"));
        const QByteArray zip = zipOf({{QStringLiteral("notes.txt"), "hello"}});
        QCOMPARE(QCoro::waitFor(failureOf(data_management::importData(PickedFile::fromBytes(QStringLiteral("n.zip"), zip)))),
                 QString());
        QVERIFY(!QFileInfo::exists(env.dataPath(QStringLiteral("plenk.db"))));
        QCOMPARE(readAll(env.dataPath(QStringLiteral("notes.txt"))), QByteArray("hello"));
        QCOMPARE(storedTitles(env.data()), QStringList());
    }

    // Backup and import are jobs on this instance's own data, migration one on another
    // instance's: each leaves the other kind of data alone without a request.
    void eachJobRunsOnlyOnItsKindOfData() {
        LocalEnvironment env;
        putTask(env.data(), QStringLiteral("本地"));
        const QStringList before = entriesOfDirectory(env.dataDirectory());
        QCOMPARE(QCoro::waitFor(failureOf(data_management::migrateData())), QString());
        QCOMPARE(entriesOfDirectory(env.dataDirectory()), before);

        ProcessContext::setDataAddress(QStringLiteral("http://127.0.0.1:9")); // nothing listens there
        QTemporaryDir folder;
        QCOMPARE(QCoro::waitFor(data_management::createArchive(QStringLiteral("b.zip"), folder.path())), QString());
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());
        const QByteArray zip = zipOf({{QStringLiteral("notes.txt"), "hello"}});
        QCOMPARE(QCoro::waitFor(failureOf(data_management::importData(PickedFile::fromBytes(QStringLiteral("n.zip"), zip)))),
                 QString());
        QCOMPARE(entriesOfDirectory(env.dataDirectory()), before);
        QCOMPARE(storedTitles(env.data()), QStringList{QStringLiteral("本地")});
        ProcessContext::setDataAddress(ProcessContext::localAddress());
    }

    void nonZipImportLeavesEverythingUntouched() {
        LocalEnvironment env;
        putTask(env.data(), QStringLiteral("保留"));
        QVERIFY(writeFile(env.dataPath(QStringLiteral("uploads/t1/a.png")), "keep"));
        const QStringList before = entriesOfDirectory(env.dataDirectory());

        const QString error = QCoro::waitFor(failureOf(
            data_management::importData(PickedFile::fromBytes(QStringLiteral("x.zip"), "this is no zip archive"))));
        QVERIFY(!error.isEmpty());
        QCOMPARE(entriesOfDirectory(env.dataDirectory()), before);
        QCOMPARE(storedTitles(env.data()), QStringList{QStringLiteral("保留")});
        // The failure knows its kind, for the person who picked the file.
        try {
            data_archive::restore(data_archive::items(), env.dataDirectory(),
                                  PickedFile::fromBytes(QStringLiteral("x.zip"), "this is no zip archive"));
            QFAIL("a file that is no archive was restored");
        } catch (const ArchiveError &failure) {
            QCOMPARE(failure.reason(), ArchiveError::Reason::NotAnArchive);
        }
        QCOMPARE(entriesOfDirectory(env.dataDirectory()), before);
        QCOMPARE(readAll(env.dataPath(QStringLiteral("uploads/t1/a.png"))), QByteArray("keep"));
    }

    void entriesLeavingTheDirectoryAreSkipped() {
        QTemporaryDir parent;
        const QString directory = parent.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(directory));
        const QByteArray zip = zipOf({{QStringLiteral("../evil.txt"), "x"},
                                      {QStringLiteral("uploads/../../evil2.txt"), "x"},
                                      {QStringLiteral("..\\evil3.txt"), "x"},
                                      {QStringLiteral("/tmp/plenk-evil-absolute.txt"), "x"},
                                      {QStringLiteral("C:/evil.txt"), "x"},
                                      {QStringLiteral("uploads/t1/"), {}},
                                      {QStringLiteral("uploads/t1/ok.txt"), "ok"}});
        data_archive::restore(data_archive::items(), directory, PickedFile::fromBytes(QStringLiteral("z.zip"), zip));
        QCOMPARE(entriesOfDirectory(parent.path()), QStringList{QStringLiteral("data")});
        QCOMPARE(entriesOfDirectory(directory), QStringList{QStringLiteral("uploads")});
        QCOMPARE(readAll(QDir(directory).filePath(QStringLiteral("uploads/t1/ok.txt"))), QByteArray("ok"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/plenk-evil-absolute.txt")));
    }

    void restoreFailingHalfWayLeavesThePreviousData() {
        LocalEnvironment env;
        putTask(env.data(), QStringLiteral("原有"));
        QVERIFY(writeFile(env.dataPath(QStringLiteral("uploads/t1/a.png")), "previous"));
        QVERIFY(writeFile(env.dataPath(QStringLiteral("notes.txt")), "previous notes"));
        QCoro::waitFor(env.data().closeConnections());
        const QByteArray database = readAll(env.dataPath(QStringLiteral("plenk.db")));
        const QStringList before = entriesOfDirectory(env.dataDirectory());

        // The second entry's stored bytes no longer match their checksum: reading it fails
        // after the first entry has been written.
        QByteArray zip = zipOf({{QStringLiteral("uploads/t2/new.txt"), "new file"},
                                {QStringLiteral("notes.txt"), QByteArray("NNNNNNNNNNNNNNNN")},
                                {QStringLiteral("plenk.db"), "not reached"}});
        const qsizetype at = zip.indexOf("NNNNNNNNNNNNNNNN");
        QVERIFY(at > 0);
        zip[at + 3] = 'X';

        const QString error = QCoro::waitFor(failureOf(
            data_management::importData(PickedFile::fromBytes(QStringLiteral("broken.zip"), zip))));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readAll(env.dataPath(QStringLiteral("plenk.db"))), database);
        QCOMPARE(readAll(env.dataPath(QStringLiteral("uploads/t1/a.png"))), QByteArray("previous"));
        QCOMPARE(readAll(env.dataPath(QStringLiteral("notes.txt"))), QByteArray("previous notes"));
        QVERIFY(!QFileInfo::exists(env.dataPath(QStringLiteral("uploads/t2"))));
        QCOMPARE(entriesOfDirectory(env.dataDirectory()), before);
    }

    // Writing and restoring tell how far they are: never backwards, ending at the whole.
    void archiveWriteAndRestoreReportTheirProgress() {
        QTemporaryDir source;
        QByteArray block(400 * 1024, Qt::Uninitialized);
        for (int i = 0; i < 3; ++i) {
            for (char &byte : block)
                byte = char(QRandomGenerator::global()->generate());
            QVERIFY(writeFile(source.filePath(QStringLiteral("uploads/t%1/f.bin").arg(i)), block));
        }
        QVERIFY(writeFile(source.filePath(QStringLiteral("plenk.db")), block));
        const auto monotonicToTheEnd = [](const std::vector<double> &reports) {
            return reports.size() > 2 && std::is_sorted(reports.begin(), reports.end()) && reports.front() >= 0 &&
                   qFuzzyCompare(reports.back(), 1.0);
        };

        std::vector<double> written;
        const QString zip = source.filePath(QStringLiteral("out.zip"));
        data_archive::write(zip, source.path(), data_archive::items(), source.filePath(QStringLiteral("plenk.db")),
                            [&written](double done) { written.push_back(done); });
        QVERIFY(monotonicToTheEnd(written));

        QTemporaryDir target;
        std::vector<double> extracted;
        data_archive::restore(data_archive::items(), target.path(), *PickedFile::fromPath(zip),
                              [&extracted](double done) { extracted.push_back(done); });
        QVERIFY(monotonicToTheEnd(extracted));
        QCOMPARE(readAll(target.filePath(QStringLiteral("uploads/t2/f.bin"))), block);
    }

    // --- iCalendar and Markdown

    // Export, wipe, import: every task, tree, category (one without tasks too), order, pin,
    // done state, attachment name and time comes back exactly; the same file again changes nothing.
    void calendarRoundTripRestoresEverythingAndTwiceChangesNothing() {
        const Sample sample = sampleData();
        const QByteArray file = task_calendar::toICalendar(sample.tasks, sample.categories);
        const task_calendar::ImportPlan plan = task_calendar::planImport(file, {}, {});
        QCOMPARE(plan.addedTasks, 4);
        QCOMPARE(plan.skippedItems, 0);
        QCOMPARE(plan.newCategories, sample.categories);
        QCOMPARE(sortedById(plan.tasks), sortedById(sample.tasks));
        // Parents come before their children.
        for (size_t i = 0; i < plan.tasks.size(); ++i)
            if (plan.tasks[i].pid)
                for (size_t j = i; j < plan.tasks.size(); ++j)
                    QVERIFY(plan.tasks[j].id != *plan.tasks[i].pid);

        const task_calendar::ImportPlan again = task_calendar::planImport(file, sample.tasks, sample.categories);
        QCOMPARE(again.tasks.size(), 0u);
        QCOMPARE(again.newCategories.size(), 0u);
        QCOMPARE(again.unchangedTasks, 4);

        // A newer version of one task in the file updates it; an older one does not.
        std::vector<Task> edited = sample.tasks;
        edited[3].title = QStringLiteral("改过了");
        edited[3].updatedAt = Timestamp::fromLocal(QDateTime(QDate(2026, 5, 1), QTime(8, 0)));
        const task_calendar::ImportPlan newer =
            task_calendar::planImport(task_calendar::toICalendar(edited, sample.categories), sample.tasks, sample.categories);
        QCOMPARE(newer.updatedTasks, 1);
        QCOMPARE(newer.tasks.size(), 1u);
        QCOMPARE(newer.tasks[0].title, QStringLiteral("改过了"));
        const task_calendar::ImportPlan older = task_calendar::planImport(file, edited, sample.categories);
        QCOMPARE(older.tasks.size(), 0u);
    }

    // A file written by another program: a time zone, all-day and zoned times, folded long
    // lines, escapes, Chinese text, priorities and percentages, an event and a journal entry
    // (skipped and counted), an unknown parent, a cycle, a category by name only.
    void calendarOfAnotherProgramImportsWhatPlenkCanHold() {
        const QByteArray file = calendarOf(
            "BEGIN:VTIMEZONE\r\nTZID:Asia/Shanghai\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
            "TZOFFSETFROM:+0800\r\nTZOFFSETTO:+0800\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
            "BEGIN:VTODO\r\nUID:a@other.example\r\nDTSTAMP:20260301T010000Z\r\n"
            "CREATED;TZID=Asia/Shanghai:20260301T090000\r\nLAST-MODIFIED:20260302T010000Z\r\n"
            "SUMMARY:买菜\\, 做饭\\; 洗碗：一件很长的事情要写在被折行的一行里面以便测试折行是否会被正\r\n"
            " 确地接回来\r\nDESCRIPTION:第一行\\n第二行\r\nDUE;VALUE=DATE:20260310\r\nPRIORITY:1\r\n"
            "CATEGORIES:家务,厨房\r\nEND:VTODO\r\n"
            "BEGIN:VTODO\r\nUID:b@other.example\r\nDTSTAMP:20260301T010000Z\r\nSUMMARY:子任务\r\n"
            "RELATED-TO:a@other.example\r\nPERCENT-COMPLETE:100\r\nEND:VTODO\r\n"
            "BEGIN:VTODO\r\nUID:c@other.example\r\nSUMMARY:无主\r\nRELATED-TO;RELTYPE=PARENT:gone@x\r\n"
            "STATUS:COMPLETED\r\nCOMPLETED:20260305T120000Z\r\nEND:VTODO\r\n"
            "BEGIN:VTODO\r\nUID:d\r\nSUMMARY:环一\r\nRELATED-TO:e\r\nEND:VTODO\r\n"
            "BEGIN:VTODO\r\nUID:e\r\nSUMMARY:环二\r\nRELATED-TO:d\r\nEND:VTODO\r\n"
            "BEGIN:VEVENT\r\nUID:ev\r\nDTSTART:20260301T100000Z\r\nSUMMARY:会议\r\nEND:VEVENT\r\n"
            "BEGIN:VJOURNAL\r\nUID:j\r\nSUMMARY:日记\r\nEND:VJOURNAL\r\n");
        Category kitchen = Category::make(QStringLiteral("家务"), 4283215696);
        const task_calendar::ImportPlan plan = task_calendar::planImport(file, {}, {kitchen});
        QCOMPARE(plan.addedTasks, 5);
        QCOMPARE(plan.skippedItems, 2);
        QCOMPARE(plan.newCategories.size(), 0u);
        QHash<QString, Task> byId;
        for (const Task &task : plan.tasks)
            byId.insert(task.id, task);
        const Task a = byId.value(QStringLiteral("a@other.example"));
        QCOMPARE(a.title, QStringLiteral("买菜, 做饭; 洗碗：一件很长的事情要写在被折行的一行里面以便测试折行是否会被正确地接回来"));
        QCOMPARE(a.content, QStringLiteral("第一行\n第二行"));
        QCOMPARE(a.category, kitchen.id);
        QCOMPARE(a.createdAt.toLocal(), QDateTime(QDate(2026, 3, 1), QTime(1, 0), Qt::UTC).toLocalTime());
        QCOMPARE(a.updatedAt.toLocal(), QDateTime(QDate(2026, 3, 2), QTime(1, 0), Qt::UTC).toLocalTime());
        QVERIFY(!a.done);
        const Task b = byId.value(QStringLiteral("b@other.example"));
        QCOMPARE(b.pid, std::optional<QString>(a.id));
        QVERIFY(b.done);
        const Task c = byId.value(QStringLiteral("c@other.example"));
        QVERIFY(!c.pid);
        QVERIFY(c.done);
        QCOMPARE(c.doneAt->toLocal(), QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC).toLocalTime());
        // The cycle is broken: one of the two stands at the top.
        QVERIFY(!byId.value(QStringLiteral("d")).pid || !byId.value(QStringLiteral("e")).pid);
    }

    // A damaged file: a bare CR inside a UID and a RELATED-TO, bytes that are not UTF-8. The ids
    // are read as writing them would leave them, so a plan written and read again changes nothing.
    void damagedCalendarReadsAsItWouldBeWritten() {
        const QByteArray file = calendarOf(
            "BEGIN:VTODO\r\nUID:t1\r\nSUMMARY:\xb0\xe4\xb9 ok\r\nEND:VTODO\r\n"
            "BEGIN:VTODO\r\nUID:t2\rUID:e\r\nRELATED-TO:t\r1\r\nEND:VTODO\r\n");
        const task_calendar::ImportPlan plan = task_calendar::planImport(file, {}, {});
        QCOMPARE(plan.addedTasks, 2);
        QHash<QString, Task> byId;
        for (const Task &task : plan.tasks)
            byId.insert(task.id, task);
        QVERIFY(byId.contains(QStringLiteral("t2UID:e")));
        QCOMPARE(byId.value(QStringLiteral("t2UID:e")).pid, std::optional<QString>(QStringLiteral("t1")));
        const task_calendar::ImportPlan again =
            task_calendar::planImport(task_calendar::toICalendar(plan.tasks, plan.newCategories), plan.tasks, {});
        QCOMPARE(again.tasks.size(), 0u);
        QCOMPARE(again.unchangedTasks, 2);
    }

    void calendarImportRefusesWhatIsNotAWholeCalendar_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("not icalendar") << QByteArray("- [ ] a markdown list\n") << "不是完整的iCalendar文件";
        QTest::newRow("empty") << QByteArray() << "不是完整的iCalendar文件";
        QTest::newRow("cut off") << calendarOf("BEGIN:VTODO\r\nUID:a\r\nSUMMARY:x\r\nEND:VTODO\r\n").chopped(10)
                                 << "不是完整的iCalendar文件";
        QTest::newRow("oversized text")
            << calendarOf("BEGIN:VTODO\r\nUID:a\r\nSUMMARY:" + QByteArray(task_calendar::kMaxTextLength + 1, 'x') +
                          "\r\nEND:VTODO\r\n")
            << "文件中的文字过长，无法导入";
        QByteArray many;
        for (int i = 0; i <= task_calendar::kMaxTasks; ++i)
            many += "BEGIN:VTODO\r\nUID:" + QByteArray::number(i) + "\r\nEND:VTODO\r\n";
        QTest::newRow("too many tasks") << calendarOf(many) << "任务过多，一次最多导入100000个";
    }
    void calendarImportRefusesWhatIsNotAWholeCalendar() {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        try {
            (void)task_calendar::planImport(file, {}, {});
            QFAIL("imported");
        } catch (const task_calendar::ImportError &error) {
            QCOMPARE(error.message(), message);
        }
    }

    // Another program reads what plenk writes: the standard fields are where RFC 5545 puts them.
    void exportedCalendarIsReadByAnIndependentParser() {
        const Sample sample = sampleData();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tasks.ics"));
        QVERIFY(writeFile(path, task_calendar::toICalendar(sample.tasks, sample.categories)));
        QProcess python;
        // Debian's python3, which has python3-icalendar, also where another Python comes first.
        const QString python3 = QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                      : QStringLiteral("python3");
        python.start(python3, {QStringLiteral("-c"), QStringLiteral(R"(
import sys, json, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
out = []
for todo in cal.walk('VTODO'):
    out.append({'uid': str(todo['UID']), 'summary': str(todo['SUMMARY']),
                'description': str(todo.get('DESCRIPTION', '')), 'status': str(todo['STATUS']),
                'parent': str(todo.get('RELATED-TO', '')), 'categories': [str(c) for c in todo['CATEGORIES'].cats] if 'CATEGORIES' in todo else [],
                'completed': 'COMPLETED' in todo, 'created': todo.decoded('CREATED').isoformat(),
                'attachments': len(todo.get('ATTACH', [])) if isinstance(todo.get('ATTACH'), list) else (1 if 'ATTACH' in todo else 0)})
print(json.dumps(out, ensure_ascii=False))
)"), path});
        QVERIFY(python.waitForFinished(30000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        const Json read = Json::parse(python.readAllStandardOutput().toStdString());
        QCOMPARE(read.size(), 4u);
        const Json &top = read[0];
        QCOMPARE(toQString(top["uid"]), sample.tasks[0].id);
        QCOMPARE(toQString(top["summary"]), sample.tasks[0].title);
        QCOMPARE(toQString(top["description"]), sample.tasks[0].content);
        QCOMPARE(toQString(top["status"]), QStringLiteral("NEEDS-ACTION"));
        // One category for other programs too: its comma written as a full-width one.
        QCOMPARE(toQString(top["categories"][0]), QString(sample.categories[0].name).replace(u',', QChar(0xFF0C)));
        QCOMPARE(top["attachments"].get<int>(), 3);
        QCOMPARE(toQString(top["created"]).left(19),
                 sample.tasks[0].createdAt.toLocal().toUTC().toString(Qt::ISODate).left(19));
        const Json &step = read[1];
        QCOMPARE(toQString(step["parent"]), sample.tasks[0].id);
        QCOMPARE(toQString(step["status"]), QStringLiteral("COMPLETED"));
        QVERIFY(step["completed"].get<bool>());
    }

    void markdownListsEachCategoryWithItsTree() {
        const Sample sample = sampleData();
        const QString text = QString::fromUtf8(task_calendar::toMarkdown(sample.tasks, sample.categories));
        QCOMPARE(text, QStringLiteral("## 收集箱\n\n- [ ] 收件箱里的\n\n## 工作, 项目; 其他\n\n"
                                      "- [ ] 写报告：第一章, 第二章; 附录\\结尾\n  - [x] 查资料\n    - [ ] 图书馆\n\n"));
    }

    // The progress dialog's run waits out the minimum after a short job, not after a long one.
    // Precise timers never end early, so the floors are exact; the ceilings leave a loaded
    // machine two and a half seconds, less than the three a wrongly added minimum would take.
    void runShownKeepsTheMinimumOnlyForShortJobs_data() {
        QTest::addColumn<int>("jobMs");
        QTest::addColumn<int>("atLeastMs");
        QTest::addColumn<int>("belowMs");
        QTest::newRow("half a second") << 500 << 3500 << 6000;
        QTest::newRow("3.2 seconds") << 3200 << 3200 << 5700;
    }
    void runShownKeepsTheMinimumOnlyForShortJobs() {
        QFETCH(int, jobMs);
        QFETCH(int, atLeastMs);
        QFETCH(int, belowMs);
        const auto job = [jobMs]() -> QCoro::Task<> {
            QTimer timer;
            timer.setTimerType(Qt::PreciseTimer);
            timer.setSingleShot(true);
            timer.start(jobMs);
            co_await timer;
        };
        QElapsedTimer clock;
        clock.start();
        QVERIFY(QCoro::waitFor(data_management::runShown(job)));
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= atLeastMs && elapsed < belowMs, qPrintable(QString::number(elapsed)));
        const auto failing = []() -> QCoro::Task<> { throw ArchiveError(ArchiveError::Reason::CannotWrite, "full"); co_return; };
        QVERIFY(!QCoro::waitFor(data_management::runShown(failing)));
    }

    void minimumShowTime_data() {
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("instant") << 0 << 3000;
        QTest::newRow("half a second") << 500 << 3000;
        QTest::newRow("two seconds") << 2000 << 1000;
        QTest::newRow("2.9 seconds") << 2900 << 1000;
        QTest::newRow("three seconds") << 3000 << 0;
        QTest::newRow("3.2 seconds") << 3200 << 0;
    }
    void minimumShowTime() {
        QFETCH(int, elapsedMs);
        QFETCH(int, waitMs);
        QCOMPARE(data_management::minimumShowTime(std::chrono::milliseconds(elapsedMs)).count(), waitMs);
    }
};

QTEST_MAIN(DataTest)
#include "tst_data.moc"
