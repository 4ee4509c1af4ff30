/*
 * Checks how task attachments are added, replaced, opened, downloaded and removed, both in the
 * local data directory and over the link to another instance. Most slots put files under
 * uploads/<task id>, run service calls to their end with QCoro::waitFor and then look at the disk.
 * Dialogs, confirmations and launchers are replaced by lambdas that give fixed answers and record
 * what they were asked. Failures are compared as text through failureOf, where an empty string
 * stands for success. The remaining slots check the helpers for file names, paths and audio times
 * without a service.
 */
#include "../support/local_environment.h"
#include "../support/other_instance.h"

#include "attachments/attachment_service.h"
#include "ui/audio_attachment_player.h"
#include "attachments/file_names.h"
#include "attachments/picked_file.h"
#include "core/path_guard.h"
#include "domain/data_hub.h"
#include "domain/main_controller.h"
#include "remote/remote_client.h"
#include "ui/dialog_service.h"
#include "ui/task_attachments.h"
#include "ui/task_detail_model.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <QFileInfo>
#include <QTest>

using namespace plenk;
using namespace plenk::testing;

namespace {

// Stands in for the file dialog; nullopt plays the cancelled one. `file` lives in the closure and
// not in the coroutine's frame, so the picker must outlive the task it returned.
AttachmentService::FilePicker picks(std::optional<PickedFile> file) {
    return [file]() -> QCoro::Task<std::optional<PickedFile>> { co_return file; };
}

// Stands in for the "replace this file?" question with a fixed answer. With `asked` given, each
// name asked about is appended to it, so a test can tell that the question came up at all; the
// list must outlive the returned callable.
AttachmentService::ReplaceConfirmation answers(bool answer, QStringList *asked = nullptr) {
    return [answer, asked](QString name) -> QCoro::Task<bool> {
        if (asked)
            *asked << name;
        co_return answer;
    };
}

// A picked local file streamed in chunks of `chunk` bytes.
PickedFile pickedFrom(const QString &path, qint64 chunk = PickedFile::kDefaultChunkSize) {
    return *PickedFile::fromPath(path, chunk);
}

// Builds a picked file that is held in memory and has no path behind it. `size` is set together
// with `bytes`, so the two agree.
PickedFile pickedBytes(const QString &name, const QByteArray &bytes) {
    PickedFile file;
    file.name = name;
    file.bytes = bytes;
    file.size = bytes.size();
    return file;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot of the same name, which then runs once per row.
class AttachmentsTest : public QObject {
    Q_OBJECT

private slots:
    void addingStoresTheFileInTheTaskFolderAndCallsBackWithTheName() {
        LocalEnvironment env;
        QTemporaryDir picked;
        const QByteArray content = QByteArray("0123456789abcdefghij").repeated(5);
        QVERIFY(writeFile(picked.filePath(QStringLiteral("a.png")), content));

        // Optional, so that a callback that never ran differs from one that was given an empty
        // list.
        std::optional<QStringList> changed;
        QList<int> progress;
        QCoro::waitFor(env.attachments().addAttachment(
            {}, picks(pickedFrom(picked.filePath(QStringLiteral("a.png")), 7)), answers(true),
            [&changed](QStringList names) -> QCoro::Task<> {
                changed = names;
                co_return;
            },
            QStringLiteral("t1"), [&progress](int done, int total) {
                // A failing QCOMPARE returns from this lambda only. The failure is recorded, but
                // the test function goes on after the upload.
                QCOMPARE(total, 100);
                progress << done;
            }));

        QCOMPARE(changed, QStringList{QStringLiteral("a.png")});
        QCOMPARE(readAll(env.dataPath(QStringLiteral("uploads/t1/a.png"))), content);
        // The content is 20 bytes repeated 5 times, so 100 bytes, and chunks of 7 make 15 of them
        // (14 full ones and one of 2). Still only the start and the end are reported, not each
        // chunk.
        QCOMPARE(progress, (QList<int>{0, 100}));
        QCOMPARE(env.attachments().attachmentPath(QStringLiteral("a.png"), QStringLiteral("t1")),
                 env.dataPath(QStringLiteral("uploads/t1/a.png")));
    }

    // The service works on the files of the data address as it is now.
    void theFilesFollowTheDataAddress() {
        LocalEnvironment env;
        const QString local = env.dataPath(QStringLiteral("uploads/t1/a.png"));
        QCOMPARE(env.attachments().files()->localDataDirectory(), std::optional<QString>(env.dataDirectory()));
        service<RemoteCredentials>().setAuthCode(QStringLiteral("abc"));
        ProcessContext::setDataAddress(QStringLiteral("http://127.0.0.1:9"));
        // For a remote address the same call yields a URL in place of a path: the address, then
        // uploads, task and name, with the stored code as the auth_code parameter.
        QCOMPARE(env.attachments().attachmentPath(QStringLiteral("a.png"), QStringLiteral("t1")),
                 QStringLiteral("http://127.0.0.1:9/uploads/t1/a.png?auth_code=abc"));
        // No local directory is how the files object shows that its data lies elsewhere; for the
        // local address above it was the data directory.
        QCOMPARE(env.attachments().files()->localDataDirectory(), std::nullopt);
        ProcessContext::setDataAddress(ProcessContext::localAddress());
        // The path must be the one computed before the switch, so nothing of the remote address
        // may stick to the service.
        QCOMPARE(env.attachments().attachmentPath(QStringLiteral("a.png"), QStringLiteral("t1")), local);
    }

    void replacingMovesTheNameToTheEndAndCancellingChangesNothing() {
        LocalEnvironment env;
        QVERIFY(writeFile(env.dataPath(QStringLiteral("uploads/t1/a.png")), "old"));
        const QStringList names{QStringLiteral("a.png"), QStringLiteral("b.txt")};
        const PickedFile replacement = PickedFile::fromBytes(QStringLiteral("a.png"), "new content");

        // First pass: "a.png" is already in the task's list, so the confirmation is asked, and it
        // answers no. The callback must then not run, because it is what hands the changed list to
        // the caller, and the old bytes must still be on disk.
        QStringList asked;
        bool called = false;
        QCoro::waitFor(env.attachments().addAttachment(
            names, picks(replacement), answers(false, &asked),
            [&called](QStringList) -> QCoro::Task<> {
                called = true;
                co_return;
            },
            QStringLiteral("t1")));
        QCOMPARE(asked, QStringList{QStringLiteral("a.png")});
        QVERIFY(!called);
        QCOMPARE(readAll(env.dataPath(QStringLiteral("uploads/t1/a.png"))), QByteArray("old"));

        // Second pass with the same file and a yes. The name is taken out of its old place and
        // appended: [a.png, b.txt] becomes [b.txt, a.png], without a duplicate.
        std::optional<QStringList> changed;
        QCoro::waitFor(env.attachments().addAttachment(
            names, picks(replacement), answers(true),
            [&changed](QStringList list) -> QCoro::Task<> {
                changed = list;
                co_return;
            },
            QStringLiteral("t1")));
        QCOMPARE(changed, (QStringList{QStringLiteral("b.txt"), QStringLiteral("a.png")}));
        QCOMPARE(readAll(env.dataPath(QStringLiteral("uploads/t1/a.png"))), QByteArray("new content"));
    }

    void cancelledDialogDoesNothing() {
        LocalEnvironment env;
        bool called = false;
        QCoro::waitFor(env.attachments().addAttachment(
            {}, picks(std::nullopt), answers(true),
            [&called](QStringList) -> QCoro::Task<> {
                called = true;
                co_return;
            },
            QStringLiteral("t1")));
        QVERIFY(!called);
        // Not even the uploads folder may appear, so nothing is created on disk before a file has
        // really been picked.
        QVERIFY(!QFileInfo::exists(env.dataPath(QStringLiteral("uploads"))));
    }

    void emptyStreamedFileIsStoredEmpty() {
        LocalEnvironment env;
        QTemporaryDir picked;
        QVERIFY(writeFile(picked.filePath(QStringLiteral("empty.txt")), QByteArray()));
        QCoro::waitFor(env.attachments().saveAttachment({}, QStringLiteral("t1"),
                                                         pickedFrom(picked.filePath(QStringLiteral("empty.txt")))));
        // The file's existence is checked on its own, because QFileInfo::size() is 0 for a missing
        // file too and the size check alone would pass if nothing had been written.
        QVERIFY(QFileInfo(env.dataPath(QStringLiteral("uploads/t1/empty.txt"))).isFile());
        QCOMPARE(QFileInfo(env.dataPath(QStringLiteral("uploads/t1/empty.txt"))).size(), 0);
    }

    void removingAFileKeepsTheFolderAndAMissingTargetIsNoError() {
        LocalEnvironment env;
        QVERIFY(writeFile(env.dataPath(QStringLiteral("uploads/t1/a.png")), "a"));
        QCoro::waitFor(env.attachments().removeAttachment(QStringLiteral("a.png"), QStringLiteral("t1")));
        QVERIFY(!QFileInfo::exists(env.dataPath(QStringLiteral("uploads/t1/a.png"))));
        // The removed file was the only one in the folder, and the emptied folder must stay
        // nonetheless.
        QVERIFY(QFileInfo(env.dataPath(QStringLiteral("uploads/t1"))).isDir());
        // Removing a name that is not there ends like a successful removal, so repeating a removal
        // does no harm.
        QCOMPARE(QCoro::waitFor(failureOf(env.attachments().removeAttachment(QStringLiteral("gone.png"),
                                                                            QStringLiteral("t1")))),
                 QString());
    }

    void removalsThatWouldLeaveTheTaskFolderAreRefused() {
        LocalEnvironment env;
        QVERIFY(writeFile(env.dataPath(QStringLiteral("plenk.db.keep")), "keep"));
        QVERIFY(writeFile(env.dataPath(QStringLiteral("uploads/t2/x")), "x"));
        // Each pair is a name and a task id that lead out of a task's folder.
        // uploads/t1/../../plenk.db.keep is the file beside uploads; two empty strings leave
        // uploads itself; "..\\t2" climbs when the backslash is read as a separator; "/tmp" is an
        // absolute folder.
        for (const auto &[name, task] : std::initializer_list<std::pair<const char *, const char *>>{
                 {"../../plenk.db.keep", "t1"}, {"", ""}, {"x", "..\\t2"}, {"", "/tmp"}}) {
            const QString error = QCoro::waitFor(failureOf(
                env.attachments().removeAttachment(QString::fromUtf8(name), QString::fromUtf8(task))));
            QVERIFY2(!error.isEmpty(), name);
        }
        // An error alone is not enough: the refusal has to come before anything is deleted, so
        // both files are checked as well.
        QVERIFY(QFileInfo::exists(env.dataPath(QStringLiteral("plenk.db.keep"))));
        QVERIFY(QFileInfo::exists(env.dataPath(QStringLiteral("uploads/t2/x"))));
    }

    // A deleted task's files stay while the deletion can be undone and go when its window has
    // passed.
    void deletingATaskRemovesItsAttachmentFolderAfterTheUndoWindow() {
        LocalEnvironment env;
        MainController controller;
        QCoro::waitFor(controller.hub().start());
        // Long enough for the check directly after the deletion to find the files, and short
        // enough to end well within the five seconds that QTRY_VERIFY waits by default.
        controller.undoLog().setWindow(std::chrono::milliseconds(200));
        const TaskPtr withFiles = std::make_shared<Task>(Task::make(QStringLiteral("有附件")));
        const TaskPtr without = std::make_shared<Task>(Task::make(QStringLiteral("无附件")));
        controller.addTask(withFiles);
        controller.addTask(without);
        const QString folder = env.dataPath(QStringLiteral("uploads/") + withFiles->id);
        // The files are written straight into the folder and the task does not list them, so the
        // removal has to work on the folder as a whole rather than on the task's attachment names.
        QVERIFY(writeFile(folder + QStringLiteral("/a.png"), "a"));
        QVERIFY(writeFile(folder + QStringLiteral("/b.pdf"), "b"));

        QCOMPARE(QCoro::waitFor(failureOf(controller.deleteTask(withFiles))), QString());
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/a.png")));
        // QTRY_VERIFY keeps the event loop running while it polls, which the end of the undo
        // window needs; a plain wait without the loop would never see it.
        QTRY_VERIFY(!QFileInfo::exists(folder));
        // This task never had a folder, and its deletion and the end of its window must pass
        // without an error.
        QCOMPARE(QCoro::waitFor(failureOf(controller.deleteTask(without))), QString());
        QTRY_VERIFY(controller.undoLog().isEmpty());
        // An empty undo log says only that the windows have ended. The folder removals are waited
        // for separately, and only then is it meaningful to check that uploads itself was left in
        // place.
        QCoro::waitFor(controller.folderRemovalsDone());
        QVERIFY(QFileInfo(env.dataPath(QStringLiteral("uploads"))).isDir());
    }

    // A deleted sub-task's files go with it, whether its top task or its category was deleted:
    // when the undo window has passed, or at once when the session ends; an undo keeps them all.
    void deletedSubTreeFoldersFollowTheUndo_data() {
        QTest::addColumn<bool>("byCategory");
        QTest::addColumn<QString>("ending");
        // Two ways to delete times three endings give six rows, named like "category, undo".
        for (const bool byCategory : {false, true}) {
            for (const char *ending : {"window", "session", "undo"}) {
                QTest::addRow("%s, %s", byCategory ? "category" : "task", ending)
                    << byCategory << QString::fromLatin1(ending);
            }
        }
    }
    void deletedSubTreeFoldersFollowTheUndo() {
        QFETCH(bool, byCategory);
        QFETCH(QString, ending);
        LocalEnvironment env;
        MainController controller;
        QCoro::waitFor(controller.hub().start());
        // With the session ending the window is set to a minute, far longer than the test runs, so
        // that only expireUndo() can be the cause of the removal. The other endings use 200 ms and
        // let the window run out.
        controller.undoLog().setWindow(std::chrono::milliseconds(ending == QStringLiteral("session") ? 60000 : 200));
        const CategoryPtr category = controller.addCategory(QStringLiteral("工作"), 0);
        const TaskPtr top = std::make_shared<Task>(Task::make(QStringLiteral("顶层")));
        controller.addTask(top, category->id);
        const TaskPtr step = controller.addSubTask(top, QStringLiteral("步骤"));
        const TaskPtr inner = controller.addSubTask(step, QStringLiteral("更深"));
        // The tree is top, step and inner, one below the other, with only the top task placed in
        // the category by this test. `other` stands outside both, as the task whose files a
        // deletion of the tree must not touch.
        const TaskPtr other = std::make_shared<Task>(Task::make(QStringLiteral("别的")));
        controller.addTask(other);
        const auto folder = [&env](const TaskPtr &task) {
            return env.dataPath(QStringLiteral("uploads/") + task->id);
        };
        for (const TaskPtr &task : {top, step, inner, other})
            QVERIFY(writeFile(folder(task) + QStringLiteral("/a.txt"), "a"));

        const QString error = QCoro::waitFor(
            failureOf(byCategory ? controller.deleteCategory(category) : controller.deleteTask(top)));
        QCOMPARE(error, QString());
        // Sub-tasks count in tasks(): of the four, the three in the tree are gone and `other` is
        // left, whichever way was chosen.
        QCOMPARE(controller.hub().tasks().size(), 1u);
        for (const TaskPtr &task : {top, step, inner})
            QVERIFY(QFileInfo::exists(folder(task) + QStringLiteral("/a.txt")));

        if (ending == QStringLiteral("undo")) {
            // undoLatest() yields the number of restored records: the three tasks, and the
            // category as a fourth when that was deleted.
            QCOMPARE(QCoro::waitFor(controller.undoLatest()), byCategory ? 4 : 3);
            // A later deletion's window ends after the undone one's would have.
            QCOMPARE(QCoro::waitFor(failureOf(controller.deleteTask(other))), QString());
            QTRY_VERIFY(!QFileInfo::exists(folder(other)));
            for (const TaskPtr &task : {top, step, inner})
                QVERIFY2(QFileInfo::exists(folder(task) + QStringLiteral("/a.txt")), qPrintable(task->title));
            // Four tasks less `other`, which was deleted for good above: the restored tree of
            // three remains.
            QCOMPARE(controller.hub().tasks().size(), 3u);
            return;
        }
        if (ending == QStringLiteral("session"))
            controller.expireUndo();
        else
            QTRY_VERIFY(controller.undoLog().isEmpty());
        // Both remaining endings meet here. Ending the undo starts the removals but does not wait
        // for them, so without this line the folders could still be there when they are checked.
        QCoro::waitFor(controller.folderRemovalsDone());
        for (const TaskPtr &task : {top, step, inner})
            QVERIFY2(!QFileInfo::exists(folder(task)), qPrintable(task->title));
        QVERIFY(QFileInfo::exists(folder(other) + QStringLiteral("/a.txt")));
    }

    void downloadsGetFreeNames() {
        LocalEnvironment env;
        QVERIFY(writeFile(env.dataPath(QStringLiteral("uploads/t1/report.pdf")), "pdf"));
        // A file of the user's own already holds the name in the download folder. It must never be
        // overwritten, which the last check proves by its content.
        QVERIFY(writeFile(QDir(env.downloads()).filePath(QStringLiteral("report.pdf")), "mine"));

        // "report.pdf" is taken, so the first download becomes report_1.pdf; the second finds that
        // one taken too and becomes report_2.pdf.
        const QString first = QCoro::waitFor(env.attachments().downloadAttachment(QStringLiteral("report.pdf"), QStringLiteral("t1")));
        const QString second = QCoro::waitFor(env.attachments().downloadAttachment(QStringLiteral("report.pdf"), QStringLiteral("t1")));
        QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("report_1.pdf"));
        QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("report_2.pdf"));
        QCOMPARE(readAll(second), QByteArray("pdf"));
        QCOMPARE(readAll(QDir(env.downloads()).filePath(QStringLiteral("report.pdf"))), QByteArray("mine"));
    }

    void downloadOfANameWithSeveralDotsFailsOnlyWhenItCollides() {
        LocalEnvironment env;
        QVERIFY(writeFile(env.dataPath(QStringLiteral("uploads/t1/backup.tar.gz")), "tgz"));
        const QString path = QCoro::waitFor(env.attachments().downloadAttachment(QStringLiteral("backup.tar.gz"), QStringLiteral("t1")));
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("backup.tar.gz"));
        // The first download kept its name because it was free. Now it is taken, and a name with
        // more than one dot has no numbered successor (see nextFreeCandidate), so the download
        // ends with an error instead of overwriting.
        const QString error = QCoro::waitFor(failureOf(
            env.attachments().downloadAttachment(QStringLiteral("backup.tar.gz"), QStringLiteral("t1"))));
        QVERIFY(!error.isEmpty());
    }

    void downloadOfAMissingFileFails() {
        LocalEnvironment env;
        QVERIFY(!QCoro::waitFor(failureOf(env.attachments().downloadAttachment(QStringLiteral("nope.txt"),
                                                                               QStringLiteral("t1"))))
                     .isEmpty());
        // The failed download must not leave an empty or partial file under the wanted name.
        QVERIFY(!QFileInfo::exists(QDir(env.downloads()).filePath(QStringLiteral("nope.txt"))));
    }

    void openingUsesTheSystemApplicationOnlyForExistingFiles() {
        LocalEnvironment env;
        QStringList opened;
        // The first launcher opens a path, the second a URL. The text returned by the first is
        // passed on as the result of openAttachment, so "done" shows that it was really called.
        env.attachments().setLaunchers(
            [&opened](const QString &path) {
                opened << path;
                return QStringLiteral("done");
            },
            [](const QUrl &) { return true; });
        QVERIFY(writeFile(env.dataPath(QStringLiteral("uploads/t1/a.png")), "a"));
        QCOMPARE(QCoro::waitFor(env.attachments().openAttachment(QStringLiteral("a.png"), QStringLiteral("t1"))),
                 QStringLiteral("done"));
        // For local data a missing file is told in the returned text and not as an exception, and
        // the launcher is not called: `opened` still holds only the first path.
        const QString missing = QCoro::waitFor(env.attachments().openAttachment(QStringLiteral("b.png"), QStringLiteral("t1")));
        QVERIFY(missing.startsWith(QStringLiteral("there are some errors when open ")));
        QCOMPARE(opened, QStringList{env.dataPath(QStringLiteral("uploads/t1/a.png"))});
    }

    // An empty `next` means that there is no candidate. A number after the last underscore is
    // counted up whatever it means, so photo_2023 becomes photo_2024; a word there, as in
    // my_notes, gets "_1" appended. A name needs exactly one dot, so README and backup.tar.gz have
    // no successor.
    void nextFreeCandidate_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("next");
        QTest::newRow("plain") << "report.pdf" << "report_1.pdf";
        QTest::newRow("numbered") << "report_1.pdf" << "report_2.pdf";
        QTest::newRow("underscore word") << "my_notes.txt" << "my_notes_1.txt";
        QTest::newRow("year") << "photo_2023.jpg" << "photo_2024.jpg";
        QTest::newRow("chinese") << "报告.docx" << "报告_1.docx";
        QTest::newRow("several dots") << "backup.tar.gz" << "";
        QTest::newRow("no dot") << "README" << "";
    }
    void nextFreeCandidate() {
        QFETCH(QString, name);
        QFETCH(QString, next);
        // value_or turns "no candidate" into the empty string that the table uses for it.
        QCOMPARE(plenk::nextFreeCandidate(name).value_or(QString()), next);
    }

    void uniqueFileNameSkipsTakenNames() {
        QTemporaryDir folder;
        QVERIFY(writeFile(folder.filePath(QStringLiteral("a.txt")), "1"));
        QVERIFY(writeFile(folder.filePath(QStringLiteral("a_1.txt")), "2"));
        // A folder takes a name just as a file does: a.txt, a_1.txt and a_2.txt are all in use, so
        // a_3.txt is the first free one.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("a_2.txt")));
        QCOMPARE(uniqueFileName(QStringLiteral("a.txt"), folder.path()), QStringLiteral("a_3.txt"));
        // A free name is returned unchanged, even one that could not be numbered if it were taken.
        QCOMPARE(uniqueFileName(QStringLiteral("free.tar.gz"), folder.path()), QStringLiteral("free.tar.gz"));
    }

    // Pieces are joined below a root, and the result must lie strictly inside it: the root itself
    // is refused. Empty pieces are skipped, and a backslash separates like a slash. ".." counts
    // only as a whole segment, so "..a" and "b..png" are ordinary names. A drive such as "C:" is
    // refused in the middle of a path as well as at its start.
    void pathsStayInsideTheRoot_data() {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<bool>("inside");
        QTest::newRow("task file") << QStringList{"uploads", "t1", "a.png"} << true;
        QTest::newRow("empty pieces skipped") << QStringList{"uploads", "", "a.png"} << true;
        QTest::newRow("backslash separator") << QStringList{"uploads\\t1", "a.png"} << true;
        QTest::newRow("dot dot slash") << QStringList{"uploads", "../../etc", "passwd"} << false;
        QTest::newRow("dot dot backslash") << QStringList{"uploads", "..\\..\\etc", "x"} << false;
        QTest::newRow("dot dot alone") << QStringList{"uploads", ".."} << false;
        QTest::newRow("absolute") << QStringList{"/etc/passwd"} << false;
        QTest::newRow("absolute backslash") << QStringList{"\\etc"} << false;
        QTest::newRow("drive") << QStringList{"C:\\Windows"} << false;
        QTest::newRow("drive inside") << QStringList{"uploads", "x/C:/Windows"} << false;
        QTest::newRow("the root itself") << QStringList{"", ""} << false;
        QTest::newRow("dots in names") << QStringList{"uploads", "..a", "b..png"} << true;
    }
    void pathsStayInsideTheRoot() {
        QFETCH(QStringList, pieces);
        QFETCH(bool, inside);
        QTemporaryDir root;
        // The root is an empty folder, so the accepted rows also show that a path need not exist
        // yet to be resolved; an upload needs that for a new file.
        QCOMPARE(resolveInside(root.path(), pieces).has_value(), inside);
    }

    void symbolicLinksPointingOutAreOutside() {
        QTemporaryDir root;
        QTemporaryDir outside;
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("uploads"))));
        QVERIFY(QFile::link(outside.path(), root.filePath(QStringLiteral("uploads/out"))));
        // The link's target does not exist, so following the link cannot find a real location to
        // compare with the root. It must be refused all the same, since writing through it would
        // create the file outside.
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("nothing")), root.filePath(QStringLiteral("dangling"))));
        QVERIFY(!resolveInside(root.path(), {QStringLiteral("uploads"), QStringLiteral("out"), QStringLiteral("x")}));
        QVERIFY(!resolveInside(root.path(), {QStringLiteral("dangling")}));
        // The counterpart: "in" does not exist either but is no link, and it is accepted. The
        // refusals above therefore come from the links and not from missing files.
        QVERIFY(resolveInside(root.path(), {QStringLiteral("uploads"), QStringLiteral("in"), QStringLiteral("x")}));
    }

    void audioNamesAndTimes() {
        // The last extension decides, in upper or lower case: song.mp3.bak is no audio file
        // although it contains ".mp3".
        QVERIFY(AudioAttachmentPlayer::isAudio(QStringLiteral("song.mp3")));
        QVERIFY(AudioAttachmentPlayer::isAudio(QStringLiteral("song.MP3")));
        QVERIFY(AudioAttachmentPlayer::isAudio(QStringLiteral("voice.Wav")));
        QVERIFY(!AudioAttachmentPlayer::isAudio(QStringLiteral("song.mp4")));
        QVERIFY(!AudioAttachmentPlayer::isAudio(QStringLiteral("song.mp3.bak")));
        // The part after the last dot is dropped and the rest is joined without its dots:
        // "a.b.mp3" gives "ab", not "a.b".
        QCOMPARE(nameWithoutExtension(QStringLiteral("a.b.mp3")), QStringLiteral("ab"));
        QCOMPARE(nameWithoutExtension(QStringLiteral("录音.wav")), QStringLiteral("录音"));

        // Milliseconds become h:mm:ss with the fraction cut off, not rounded: 205000 is 205 s or 3
        // min 25 s, and 3725999 is 3725 s or 1 h 2 min 5 s.
        QCOMPARE(AudioAttachmentPlayer::formatDuration(205000), QStringLiteral("0:03:25"));
        QCOMPARE(AudioAttachmentPlayer::formatDuration(3725999), QStringLiteral("1:02:05"));
        // Arguments are position and duration. With neither known a fixed zero text is shown; with
        // the duration alone, its full length; with both, the time left: 205000 - 5000 = 200000
        // ms, shown as 0:03:20.
        QCOMPARE(AudioAttachmentPlayer::timeTextFor(std::nullopt, std::nullopt), QStringLiteral("00:00:00"));
        QCOMPARE(AudioAttachmentPlayer::timeTextFor(std::nullopt, 205000), QStringLiteral("0:03:25"));
        QCOMPARE(AudioAttachmentPlayer::timeTextFor(5000, 205000), QStringLiteral("0:03:20"));

        // The slider is the played share, 50 / 200 = 0.25, but only strictly between start and
        // end. A position equal to the duration gives 0, so the slider returns to the start when
        // the piece is over, and an unknown duration gives 0 instead of a division.
        QCOMPARE(AudioAttachmentPlayer::sliderValueFor(50, 200), 0.25);
        QCOMPARE(AudioAttachmentPlayer::sliderValueFor(0, 200), 0.0);
        QCOMPARE(AudioAttachmentPlayer::sliderValueFor(200, 200), 0.0);
        QCOMPARE(AudioAttachmentPlayer::sliderValueFor(50, std::nullopt), 0.0);
    }

    // Another instance's files over the secure link have no address a browser or a player may
    // use (no code goes there): opening fetches a sealed copy into a private folder of the
    // session's source and opens that, its bytes the uploaded ones (more than one frame);
    // audio plays from such a copy. A file that cannot be fetched is an error and a toast,
    // not silence, and leaves no copy; the copies go with the source when the address moves.
    void linkAddressOpensSealedCopies() {
        LocalEnvironment env;
        // Registered here so that the toasts land in an object whose text the test can read.
        auto &dialogs = ServiceRegistry::instance().add(std::make_unique<DialogService>(nullptr));
        QStringList opened;
        QList<QUrl> browsed;
        // Two separate records: `opened` for files handed to an application, `browsed` for URLs.
        // The checks below tell an opened file from a merely shown folder by which of them grew.
        env.attachments().setLaunchers(
            [&opened](const QString &path) {
                opened << path;
                return QStringLiteral("done");
            },
            [&browsed](const QUrl &url) {
                browsed << url;
                return true;
            });
        OtherInstance other;
        ProcessContext::setDataAddress(other.address());
        // Comes after the address change, since it is the other instance that has to accept the
        // code, and before the first transfer.
        QCOMPARE(QCoro::waitFor(service<RemoteClient>().loginOverLink({}, RemoteCredentials::codeForPassword(QStringLiteral("secret")),
                                                                      QStringLiteral("test")))
                     .outcome,
                 RemoteClient::LinkLogin::Accepted);
        // 196613 bytes: three times 64 KiB and 5 more, so the length is no multiple of 64 KiB and
        // the end is a short piece. Random bytes make a lost, repeated or swapped piece show up in
        // the comparison.
        QByteArray content(3 * 64 * 1024 + 5, Qt::Uninitialized);
        for (char &byte : content) byte = char(QRandomGenerator::global()->bounded(256));
        const QString task = QStringLiteral("task-1");
        QCoro::waitFor(env.attachments().saveAttachment([](int, int) {}, task, pickedBytes(QStringLiteral("白板 1.png"), content)));

        // The empty text says that there is no address to hand out, where the plain remote address
        // gave a URL.
        QCOMPARE(env.attachments().attachmentPath(QStringLiteral("白板 1.png"), task), QString());
        QCOMPARE(QCoro::waitFor(env.attachments().openAttachment(QStringLiteral("白板 1.png"), task)), QStringLiteral("done"));
        QCOMPARE(opened.size(), 1);
        QVERIFY(browsed.isEmpty());
        QCOMPARE(QFileInfo(opened[0]).fileName(), QStringLiteral("白板 1.png"));
        QCOMPARE(readAll(opened[0]), content);
        // The copy lies at <copies>/<own folder>/<name>. Going up twice gives the folder shared by
        // all copies; a folder for each copy lets the file keep its own name, space included.
        const QString copies = QFileInfo(QFileInfo(opened[0]).path()).path();
        QVERIFY(!copies.startsWith(env.dataDirectory()));
        const auto copyFolders = [&copies] { return QDir(copies).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };

        // A file that could run something is not opened: its folder is shown instead.
        for (const QString &name : {QStringLiteral("setup.exe"), QStringLiteral("run.sh"), QStringLiteral("app.desktop")}) {
            QCoro::waitFor(env.attachments().saveAttachment([](int, int) {}, task, pickedBytes(name, content)));
            QCOMPARE(QCoro::waitFor(env.attachments().openAttachment(name, task)), QStringLiteral("done"));
            // Still the one picture from before: none of these three went to the application
            // launcher. The URL shown instead must be a local folder that contains the fetched
            // file.
            QCOMPARE(opened.size(), 1);
            QVERIFY2(!browsed.isEmpty() && QDir(browsed.last().toLocalFile()).exists(name), qPrintable(name));
        }
        QCOMPARE(browsed.size(), 3);
        browsed.clear();
        opened.clear();
        QCOMPARE(QCoro::waitFor(env.attachments().openAttachment(QStringLiteral("白板 1.png"), task)), QStringLiteral("done"));
        QCOMPARE(opened.size(), 1);

        // A file that is not there: an error, nothing opened, no copy left.
        QVERIFY(!QCoro::waitFor(failureOf(env.attachments().openAttachment(QStringLiteral("gone.png"), task))).isEmpty());
        QCOMPARE(opened.size(), 1);
        // One folder for each successful fetch: the first opening of the picture, the three
        // programs and the second opening of the picture make five. The picture was fetched anew,
        // and gone.png left nothing behind.
        QCOMPARE(copyFolders(), 5);
        // The page's open: the name is being fetched meanwhile, then the failure is told.
        TaskDetailModel detail;
        detail.setTaskId(task);
        TaskAttachments attachments;
        attachments.setDetail(&detail);
        QSignalSpy opening(&attachments, &TaskAttachments::openingChanged);
        QCoro::waitFor(attachments.runOpen(QStringLiteral("gone.png")));
        // Two changes: the name is set when the fetch begins and cleared when it has failed.
        // Without the second one the page would show the file as being opened for ever.
        QCOMPARE(opening.count(), 2);
        QVERIFY(attachments.opening().isEmpty());
        QCOMPARE(dialogs.toastText(), QStringLiteral("附件打开失败，请稍后重试"));
        // Clears the toast, so that the empty text expected after the audio's fetch really shows
        // that playing raised none.
        dialogs.showToast(QString());

        // Audio plays from a copy fetched on the first play; a missing one says so.
        QCoro::waitFor(env.attachments().saveAttachment([](int, int) {}, task, pickedBytes(QStringLiteral("memo.wav"), content)));
        AudioAttachmentPlayer player;
        player.setTaskId(task);
        player.setFileName(QStringLiteral("memo.wav"));
        // Naming the file does not fetch it yet; play() does, and it reports loading before it
        // returns.
        QVERIFY(!player.loading());
        player.play();
        QVERIFY(player.loading());
        QTRY_VERIFY(!player.loading());
        // The five from before and memo.wav. The page's failed opening in between added none.
        QCOMPARE(copyFolders(), 6);
        QCOMPARE(dialogs.toastText(), QString());
        AudioAttachmentPlayer missing;
        missing.setTaskId(task);
        missing.setFileName(QStringLiteral("gone.mp3"));
        missing.play();
        QTRY_VERIFY(!missing.loading());
        QCOMPARE(dialogs.toastText(), QStringLiteral("附件打开失败，请稍后重试"));
        // After a failed fetch the player must be back at Stopped, not left in a playing state
        // with nothing to play.
        QCOMPARE(missing.state(), AudioAttachmentPlayer::PlayState::Stopped);

        // Back on this instance's own data: the other instance's copies are gone.
        ProcessContext::setDataAddress(ProcessContext::localAddress());
        (void)env.attachments().files();
        // The shared folder itself must go, not only the copies in it. The check polls because the
        // removal may finish after the call above has returned.
        QTRY_VERIFY(!QFileInfo::exists(copies));
    }

    void playerShowsTheNameAndStartsStopped() {
        LocalEnvironment env;
        AudioAttachmentPlayer player;
        player.setTaskId(QStringLiteral("t1"));
        player.setFileName(QStringLiteral("晨会.记录.mp3"));
        // Only the dots and the extension are removed, as nameWithoutExtension does it; the time
        // text is the one for an unknown position and duration.
        QCOMPARE(player.displayName(), QStringLiteral("晨会记录"));
        QCOMPARE(player.state(), AudioAttachmentPlayer::PlayState::Stopped);
        QCOMPARE(player.timeText(), QStringLiteral("00:00:00"));
        QCOMPARE(player.sliderValue(), 0.0);
        // Pausing is not tied to playing: the state becomes Paused even when nothing was ever
        // started.
        player.pause();
        QCOMPARE(player.state(), AudioAttachmentPlayer::PlayState::Paused);
    }
};

// Supplies main() with an application object, whose event loop waitFor and the QTRY macros run.
// The include below is needed because the class with Q_OBJECT is declared in this source file and
// not in a header.
QTEST_MAIN(AttachmentsTest)
#include "tst_attachments.moc"
