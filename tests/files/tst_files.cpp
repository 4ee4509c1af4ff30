/*
 * Runs a file server and a client side by side in one process and checks uploads, downloads,
 * removals and migration over real HTTP on a loopback port. Each test gets fresh data directories,
 * so a request goes out through a raw helper or through the client's services and is then judged
 * by its answer and by what lies on the server's disk. The raw helpers build their own addresses
 * and auth codes, while the client's services need goRemote() first. Order matters in init and
 * cleanup: the configuration location is redirected before the client exists, and the server is
 * stopped before its surroundings go.
 */
#include "../support/http_clients.h"
#include "../support/in_process_server.h"
#include "../support/local_environment.h"

#include "data/data_management.h"
#include "domain/task.h"
#include "remote/user_data_protection.h"
#include "server/authorisation.h"
#include "server/data_file_handler.h"
#include "server/link_server.h"
#include "server/multipart_parser.h"
#include "store/wire_cipher.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileSystemWatcher>
#include <QHttpMultiPart>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace plenk;
using namespace plenk::testing;

namespace {

// init starts the server with this password and code() derives the auth code from it, so both
// sides stay in step when it changes. The wrong codes used below must stay different from the
// derived one.
const QString kPassword = QStringLiteral("secret");

// Waits in a nested event loop, so events of this thread, such as network replies, are still
// handled while the test stands still here.
template <typename T> T wait(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }
// A task without a result also fits the template, but overload resolution prefers this plain
// function.
inline void wait(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }

// One part of an upload. The first four members travel as headers of the part, not as form fields,
// and content is its body. Tests fill it by position: {"0", "t1", "a.txt", "uploads", "abc"} is
// chunk 0 of uploads/t1/a.txt, so reordering the members would silently change the meaning of
// those lists.
struct UploadPart {
    QByteArray index, path, file, basePath;
    QByteArray content;
    // Comes last so that the brace lists can leave it out. False omits the index header
    // altogether, which is not the same as sending an empty one.
    bool withIndex = true;
};

// Returns the titles sorted by code unit, so that a comparison does not depend on the order in
// which tasks are loaded: 远程一 (ends in U+4E00) comes before 远程二 (ends in U+4E8C). It loads with
// the same two names that putTask writes with.
QStringList titlesOf(DataService &data) {
    QStringList titles;
    const ResultEnvelope result = wait(data.execute(DbAction::Load, QStringLiteral("plenk"), QStringLiteral("t"), nullptr));
    for (const Json &task : result.data)
        titles << toQString(task["title"]);
    titles.sort();
    return titles;
}

// Writes to whichever service is passed in, so one helper seeds the server's data as well as the
// client's.
void putTask(DataService &data, const QString &title) {
    wait(data.execute(DbAction::Put, QStringLiteral("plenk"), QStringLiteral("t"), Task::make(title).toJson()));
}

} // namespace

// A client process (the registered services, local data in its own directory) next to a real
// server on a loopback port with data of its own and the password "secret".
class FilesTest : public QObject {
    Q_OBJECT

private:
    // Created before the server, because the server is constructed with the AppConfig looked up
    // among the registered services.
    std::unique_ptr<LocalEnvironment> m_client;
    // Not reset in cleanup: the next init replaces it, by which time the server that used the
    // directory is gone.
    std::unique_ptr<QTemporaryDir> m_serverDir;
    // No test puts a page here, so a 404 for "/" cannot be masked by web content.
    std::unique_ptr<QTemporaryDir> m_webRoot;
    std::unique_ptr<testing::InProcessServer> m_server;
    // The one member that lives through all tests, which is why cleanup has to drop its cached
    // connections.
    QNetworkAccessManager m_network;
    // The user's configuration location of each test, so that no key reaches the real home.
    std::unique_ptr<QTemporaryDir> m_configHome;
    // Holds the value found by init until cleanup puts it back.
    QByteArray m_previousConfigHome;

    QString serverPath(const QString &relative) const { return QDir(m_serverDir->path()).filePath(relative); }
    // Asked for at each use, since the port belongs to the current test's server. The same text is
    // also handed to WireCipher, so its form, without a closing slash, matters beyond building
    // addresses.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()); }
    // Requests carry this derived code; the password itself is only given to the server at start.
    QString code() const { return authCodeOf(kPassword); }
    QByteArray codeHeader() const { return code().toLatin1(); }

    // Switches the client onto the server's data with the right code (or another).
    void goRemote(const QString &codeToUse) {
        // Affects only the client's registered services. upload(), remove() and exchange() work
        // without it because they are given the full address and code.
        ProcessContext::setDataAddress(base());
        service<RemoteCredentials>().setAuthCode(codeToUse);
    }

    // Posts all parts in one request and waits up to ten seconds. The body is returned as
    // received, so an enveloped answer still has to go through envelopeOf(). Without any HTTP
    // answer the status attribute is missing and status becomes 0, which matches no expected
    // value.
    Answer upload(const QList<UploadPart> &parts, const QByteArray &authCode) {
        QHttpMultiPart form(QHttpMultiPart::FormDataType);
        for (const UploadPart &p : parts) {
            QHttpPart part;
            // The field name is the same for each part; what tells the parts apart is in the raw
            // headers set below.
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArrayLiteral("form-data; name=\"file\""));
            if (p.withIndex)
                part.setRawHeader("index", p.index);
            part.setRawHeader("path", p.path);
            part.setRawHeader("file", p.file);
            part.setRawHeader("basePath", p.basePath);
            part.setBody(p.content);
            form.append(part);
        }
        QNetworkRequest request{QUrl(base() + QStringLiteral("/file/upload"))};
        request.setRawHeader("auth_code", authCode);
        // post() takes ownership of neither the form nor the reply. The form is declared earlier
        // and so destroyed later than the reply that reads from it; the other way round the reply
        // could read freed parts.
        std::unique_ptr<QNetworkReply> reply(m_network.post(request, &form));
        // Attached before any event loop runs, because finished is emitted once and a spy added
        // later could miss it.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        finished.wait(10000);
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        return answer;
    }

    // Sends the request body encrypted, as JSON text, with the right code in the header. Taking
    // any Json lets tests send wrong types too, such as a number for the path.
    Answer remove(const Json &body) {
        // The cipher is built from the server address and the IV text of the AppConfig that init
        // also handed to the server, so both ends work from the same values.
        const WireCipher cipher(base(), service<AppConfig>().cipherIvText());
        return exchange(m_network, "POST", base() + QStringLiteral("/file/remove"),
                        cipher.encryptBytes(QByteArray::fromStdString(body.dump())), {{"auth_code", codeHeader()}});
    }

    // Reverses the encryption of an answer with the same two cipher inputs as remove(). It is
    // meant for enveloped answers, including an AuthError, which arrives under status 200; the
    // plain text of a 500 or 404 is no envelope.
    Json envelopeOf(const Answer &answer) {
        const WireCipher cipher(base(), service<AppConfig>().cipherIvText());
        return Json::parse(cipher.decryptBytes(answer.body).toStdString());
    }

    // The app's own files beside the data, as an installation has them.
    void writeOwnFiles() {
        // Each file holds its own name, so a file that was overwritten or swapped shows up when
        // contents are compared. A failing QVERIFY returns from this helper only; the failure is
        // recorded, but the calling test goes on.
        for (const char *name : {"config.ini", "preferences.ini", ".protection-key", ".anything", "plenk.db.old"})
            QVERIFY(writeFile(serverPath(QString::fromLatin1(name)), name));
        // If the running server already made its database, that file is left alone, since
        // replacing it would pull the open database from under the server.
        if (!QFileInfo::exists(serverPath(QStringLiteral("plenk.db"))))
            QVERIFY(writeFile(serverPath(QStringLiteral("plenk.db")), "db"));
    }

    // Every file below a directory with its content, by relative path.
    static QMap<QString, QByteArray> treeOf(const QString &root) {
        // A sorted map compares by keys and contents, so two trees are equal only if no file was
        // added, lost or changed.
        QMap<QString, QByteArray> tree;
        // Hidden is needed for names such as .protection-key. Links to directories are not
        // followed, so what lies behind uploads/out is not in the result and has to be checked
        // separately.
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Relative keys let trees under different roots be compared, as the migration test
            // does with client and server.
            tree.insert(QDir(root).relativeFilePath(path), readAll(path));
        }
        return tree;
    }

private slots:
    // Qt Test calls this before each test and again for each data row, so no row sees files of
    // another. The variable is set first because the directory of the user's key is derived from
    // it.
    void init() {
        m_configHome = std::make_unique<QTemporaryDir>();
        m_previousConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome->path()));
        m_client = std::make_unique<LocalEnvironment>();
        m_serverDir = std::make_unique<QTemporaryDir>();
        m_webRoot = std::make_unique<QTemporaryDir>();
        // The server shares the client's configuration object but gets its own data directory, so
        // a file found in one place cannot have been written by way of the other.
        m_server = std::make_unique<testing::InProcessServer>(m_serverDir->path(), service<AppConfig>());
        // Filled in before start(), so the first request already meets the final options.
        m_server->options().webRoot = m_webRoot->path() + QLatin1Char('/');
        QVERIFY(m_server->start(kPassword));
    }
    // Stops the server while its directory and the client's services still exist, then takes down
    // the rest in order.
    void cleanup() {
        m_server.reset();
        m_client.reset();
        // A kept-alive connection would lead to the server that has just been stopped; the next
        // test must open a new one.
        m_network.clearConnectionCache();
        // Control does not return to the main event loop between tests, so objects waiting on
        // deleteLater() are destroyed here, before the configuration directory goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // If the variable was not set before, it is now set but empty, which the XDG rules treat
        // as not set.
        qputenv("XDG_CONFIG_HOME", m_previousConfigHome);
        m_configHome.reset();
    }

    // --- uploads

    void remoteUploadSendsOneRequestPerChunkWithProgress() {
        // From here on the attachment service works against the server, which is what the last
        // check of this test relies on.
        goRemote(code());
        QTemporaryDir picked;
        QByteArray content;
        // The letters repeat every 26 bytes, which does not divide the chunk size of 1000. The
        // chunks therefore start with different letters, a, m and y (1000 % 26 = 12, 2000 % 26 =
        // 24), and a swapped or repeated chunk changes the content.
        for (int i = 0; i < 3000; ++i)
            content += char('a' + i % 26);
        QVERIFY(writeFile(picked.filePath(QStringLiteral("录音.wav")), content));
        QList<int> progress;
        // Optional, so that a callback that was never called differs from one called with an empty
        // list.
        std::optional<QStringList> changed;
        wait(m_client->attachments().addAttachment(
            {QStringLiteral("b.txt")},
            [&]() -> QCoro::Task<std::optional<PickedFile>> {
                // The second argument is the chunk size: 3000 bytes make three chunks.
                co_return PickedFile::fromPath(picked.filePath(QStringLiteral("录音.wav")), 1000);
            },
            [](QString) -> QCoro::Task<bool> { co_return true; },
            [&changed](QStringList names) -> QCoro::Task<> {
                changed = names;
                co_return;
            },
            QStringLiteral("t1"), [&progress](int done, int) { progress << done; }));
        // One report at the start and one after each of three chunks, in whole percent rounded
        // down: 100 / 3 = 33, 200 / 3 = 66, 300 / 3 = 100.
        QCOMPARE(progress, (QList<int>{0, 33, 66, 100}));
        QCOMPARE(readAll(serverPath(QStringLiteral("uploads/t1/录音.wav"))), content);
        // The callback receives the names that were already attached, passed in as the first
        // argument, with the new one appended.
        QCOMPARE(changed, (QStringList{QStringLiteral("b.txt"), QStringLiteral("录音.wav")}));
        // A remote upload leaves no copy in the client's own data.
        QVERIFY(!QFileInfo::exists(m_client->dataPath(QStringLiteral("uploads"))));
    }

    // Traces one file through three requests: chunks 0 and 1 together give "abcdef", chunk 2 in a
    // request of its own makes it "abcdefghi", and a new chunk 0 leaves just "X". Appending thus
    // works within a request and across requests.
    void indexZeroStartsTheFileAnewAndOtherIndexesAppend() {
        const QList<UploadPart> chunks{{"0", "t1", "a.txt", "uploads", "abc"}, {"1", "t1", "a.txt", "uploads", "def"}};
        QCOMPARE(upload(chunks, codeHeader()).status, 200);
        QCOMPARE(upload({{"2", "t1", "a.txt", "uploads", "ghi"}}, codeHeader()).status, 200);
        QCOMPARE(readAll(serverPath(QStringLiteral("uploads/t1/a.txt"))), QByteArray("abcdefghi"));
        const Answer again = upload({{"0", "t1", "a.txt", "uploads", "X"}}, codeHeader());
        QVERIFY(envelopeOf(again) == (Json{{"success", true}, {"message", "success"}, {"data", true}}));
        QCOMPARE(readAll(serverPath(QStringLiteral("uploads/t1/a.txt"))), QByteArray("X"));
    }

    // Only the file name is cut at backslashes: docs\2024\plan.txt becomes plan.txt directly in
    // t1, with no folders made for the rest. Backslashes in the path are treated differently, as
    // the climbing rows below show.
    void uploadStoresUnderTheNameAfterTheLastBackslash() {
        QCOMPARE(upload({{"0", "t1", "docs\\2024\\plan.txt", "uploads", "plan"}}, codeHeader()).status, 200);
        QCOMPARE(readAll(serverPath(QStringLiteral("uploads/t1/plan.txt"))), QByteArray("plan"));
    }

    // Tells two kinds of refusal apart: a malformed request gets status 500 with plain text, while
    // a wrong code gets status 200 with an encrypted envelope that says AuthError. A client must
    // therefore read the envelope and not trust the status alone.
    void uploadRefusals() {
        UploadPart missing{"0", "t1", "a.txt", "uploads", "x"};
        missing.withIndex = false;
        QCOMPARE(upload({missing}, codeHeader()).status, 500);
        QCOMPARE(upload({{"0", "t1", "a.txt", "uploads", "x"}}, "wrong").status, 200);
        QVERIFY(envelopeOf(upload({{"0", "t1", "a.txt", "uploads", "x"}}, "wrong")) ==
                (Json{{"success", false}, {"message", "AuthError"}, {"data", false}}));
        // Sent with the right code, so that the content type and not the authorisation is what
        // gets refused.
        const Answer plain = exchange(m_network, "POST", base() + QStringLiteral("/file/upload"), "abc",
                                      {{"auth_code", codeHeader()}, {"Content-Type", "text/plain"}});
        QCOMPARE(plain.status, 500);
        QCOMPARE(plain.body, QByteArray("Internal Server Error"));
        // Covers all the requests above at once: none of them may create even the uploads folder.
        QVERIFY(!QFileInfo::exists(serverPath(QStringLiteral("uploads"))));
    }

    // A hard link that a local user made inside uploads shares its bytes with a file that may
    // lie outside the data: it used to be served and appended to. Only regular files with one
    // name are served or written; writing never goes through such a link.
    void hardLinksInsideUploadsAreNeitherServedNorWritten() {
#ifdef Q_OS_UNIX
        // Placed beside the server's directory because a hard link cannot cross file systems, and
        // a directory elsewhere might be on another one.
        QTemporaryDir outside(QDir(m_serverDir->path()).filePath(QStringLiteral("../outside-XXXXXX")));
        const QString secret = outside.filePath(QStringLiteral("secret.txt"));
        QVERIFY(writeFile(secret, "secret"));
        QVERIFY(QDir().mkpath(serverPath(QStringLiteral("uploads/t1"))));
        QCOMPARE(::link(QFile::encodeName(secret).constData(),
                        QFile::encodeName(serverPath(QStringLiteral("uploads/t1/linked.txt"))).constData()),
                 0);
        QVERIFY(writeFile(serverPath(QStringLiteral("uploads/t1/own.txt")), "own"));

        const QString file = base() + QStringLiteral("/uploads/t1/%1?auth_code=") + code();
        QCOMPARE(exchange(m_network, "GET", file.arg(QStringLiteral("linked.txt"))).status, 404);
        // Asked for separately because a partial answer is a way of its own to give out bytes: a
        // 206 here would hand over the first three.
        QCOMPARE(exchange(m_network, "GET", file.arg(QStringLiteral("linked.txt")), {}, {{"Range", "bytes=0-2"}}).status,
                 404);
        QCOMPARE(exchange(m_network, "GET", file.arg(QStringLiteral("own.txt"))).body, QByteArray("own"));

        // Index 1 would append and index 0 would start the file anew, so both ways of opening the
        // target have to refuse.
        QCOMPARE(upload({{"1", "t1", "linked.txt", "uploads", "-appended"}}, codeHeader()).status, 500);
        QCOMPARE(upload({{"0", "t1", "linked.txt", "uploads", "replaced"}}, codeHeader()).status, 500);
        QCOMPARE(readAll(secret), QByteArray("secret"));
        // Reading the link as well catches a server that replaces it with a new file: the outside
        // file would then be unharmed, yet the upload would have been accepted.
        QCOMPARE(readAll(serverPath(QStringLiteral("uploads/t1/linked.txt"))), QByteArray("secret"));
        // Other files are written as before.
        QCOMPARE(upload({{"1", "t1", "own.txt", "uploads", "+"}}, codeHeader()).status, 200);
        QCOMPARE(readAll(serverPath(QStringLiteral("uploads/t1/own.txt"))), QByteArray("own+"));
#else
        QSKIP("hard links are made with POSIX link()");
#endif
    }

    // "é" composed (NFC) and decomposed (NFD) are one name, not two files that look alike; a
    // name with a right-to-left override ("report\u202Efdp.exe" shows as "reportexe.pdf") is
    // refused.
    void uploadNamesAreComposedAndBidiControlsRefused() {
        // The first form holds é as one code unit, the second as e followed by a combining accent.
        // They look the same but compare as different, which the check below confirms before the
        // test builds on it.
        const QString composed = QStringLiteral("caf\u00e9.txt");
        const QString decomposed = QStringLiteral("cafe\u0301.txt");
        QVERIFY(composed != decomposed);
        // Starts the file under one form and appends under the other. Only if both map to the same
        // stored name does the result read "abcdef"; otherwise a second file would appear.
        QCOMPARE(upload({{"0", "t1", decomposed.toUtf8(), "uploads", "abc"}}, codeHeader()).status, 200);
        QCOMPARE(upload({{"1", "t1", composed.toUtf8(), "uploads", "def"}}, codeHeader()).status, 200);
        // The same rule for a folder: it is sent decomposed and must be found composed.
        QCOMPARE(upload({{"0", QStringLiteral("e\u0301").toUtf8(), "x.txt", "uploads", "x"}}, codeHeader()).status, 200);
        const QStringList names = QDir(serverPath(QStringLiteral("uploads/t1"))).entryList(QDir::Files);
        QCOMPARE(names, QStringList{composed});
        QCOMPARE(readAll(serverPath(QStringLiteral("uploads/t1/") + composed)), QByteArray("abcdef"));
        QVERIFY(QFileInfo::exists(serverPath(QStringLiteral("uploads/\u00e9/x.txt"))));
        // Asked for under either form, the one file is served.
        const QString file = base() + QStringLiteral("/uploads/t1/%1?auth_code=") + code();
        QCOMPARE(exchange(m_network, "GET", file.arg(decomposed)).body, QByteArray("abcdef"));
        QCOMPARE(exchange(m_network, "GET", file.arg(composed)).body, QByteArray("abcdef"));

        // Three kinds of direction control: an override, an isolate and a right-to-left mark. Each
        // is tried once as the file name and once as the folder.
        for (const QString &name : {QStringLiteral("report\u202Efdp.exe"), QStringLiteral("a\u2066b.txt"),
                                    QStringLiteral("a\u200Fb.txt")}) {
            QCOMPARE(upload({{"0", "t1", name.toUtf8(), "uploads", "x"}}, codeHeader()).status, 500);
            QCOMPARE(upload({{"0", name.toUtf8(), "a.txt", "uploads", "x"}}, codeHeader()).status, 500);
        }
        QCOMPARE(QDir(serverPath(QStringLiteral("uploads/t1"))).entryList(QDir::Files), QStringList{composed});
        // The two folders are t1 and é, so the refused folder names left nothing behind.
        QCOMPARE(QDir(serverPath(QStringLiteral("uploads"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);

        // A removal under the decomposed name removes the one file.
        QCOMPARE(remove(Json{{"basePath", "uploads"}, {"path", "t1"}, {"file", decomposed.toStdString()}}).status, 200);
        QVERIFY(QDir(serverPath(QStringLiteral("uploads/t1"))).entryList(QDir::Files).isEmpty());
    }

    // Each row is one target, split into base, path and file the way requests carry it. The test
    // uses it for an upload, for the removal of a file and for the removal of a folder, and
    // expects all three to be refused.
    void pathsClimbingOutAreRefusedAndTouchNothing_data() {
        QTest::addColumn<QByteArray>("basePath");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("file");
        // From uploads, two steps up lead out of the data directory: uploads/../../evil.txt lies
        // beside it, where the test looks afterwards.
        QTest::newRow("dot dot in path") << QByteArray("uploads") << QByteArray("../..") << QByteArray("evil.txt");
        QTest::newRow("dot dot backslash") << QByteArray("uploads") << QByteArray("..\\..") << QByteArray("evil.txt");
        QTest::newRow("dot dot base") << QByteArray("..") << QByteArray("") << QByteArray("evil.txt");
        QTest::newRow("absolute base") << QByteArray("/tmp") << QByteArray("t") << QByteArray("evil.txt");
        QTest::newRow("drive") << QByteArray("C:\\") << QByteArray("t") << QByteArray("evil.txt");
        // Contains no dots at all: uploads/out is a link made by the test, so only resolving the
        // path shows that it leaves the data directory.
        QTest::newRow("link out") << QByteArray("uploads") << QByteArray("out") << QByteArray("evil.txt");
        // With base and path empty the name points straight at one of the server's own files,
        // without climbing anywhere.
        QTest::newRow("settings") << QByteArray("") << QByteArray("") << QByteArray("config.ini");
        QTest::newRow("preferences") << QByteArray("") << QByteArray("") << QByteArray("preferences.ini");
        QTest::newRow("old key file") << QByteArray("") << QByteArray("") << QByteArray(".protection-key");
        QTest::newRow("database") << QByteArray("") << QByteArray("") << QByteArray("plenk.db");
        // Staying inside the data directory is not enough. The base has to be uploads itself, so
        // another folder is refused, and so is uploads/t1 in the next row although it lies below
        // uploads.
        QTest::newRow("another base folder") << QByteArray("backups") << QByteArray("t1") << QByteArray("a.txt");
        QTest::newRow("base with a folder") << QByteArray("uploads/t1") << QByteArray("") << QByteArray("a.txt");
        // With path and file both empty the target would be the whole uploads folder.
        QTest::newRow("the uploads folder itself") << QByteArray("uploads") << QByteArray("") << QByteArray("");
    }
    void pathsClimbingOutAreRefusedAndTouchNothing() {
        QFETCH(QByteArray, basePath);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, file);
        QTemporaryDir outside;
        // The folder has to exist before a link can be made in it.
        QVERIFY(QDir().mkpath(serverPath(QStringLiteral("uploads"))));
        QVERIFY(QFile::link(outside.path(), serverPath(QStringLiteral("uploads/out"))));
        QVERIFY(writeFile(outside.filePath(QStringLiteral("evil.txt")), "keep"));
        QVERIFY(writeFile(serverPath(QStringLiteral("uploads/t1/a.txt")), "kept"));
        writeOwnFiles();
        // Taken after all preparation is done, so that any later difference comes from the
        // requests.
        const auto before = treeOf(m_serverDir->path());
        const QString parent = QFileInfo(m_serverDir->path()).dir().path();

        // Index 0 would replace an existing file, so a target accepted by mistake would visibly
        // lose its content.
        QCOMPARE(upload({{"0", path, file, basePath, "overwritten"}}, codeHeader()).status, 500);
        QCOMPARE(remove(Json{{"path", path.toStdString()}, {"file", file.toStdString()},
                             {"basePath", basePath.toStdString()}}).status, 500);
        // An empty file name asks for the folder to be removed, so each row is also tried as a
        // folder. For the settings row that would be the data directory itself.
        QCOMPARE(remove(Json{{"path", path.toStdString()}, {"file", ""}, {"basePath", basePath.toStdString()}}).status, 500);
        QCOMPARE(readAll(outside.filePath(QStringLiteral("evil.txt"))), QByteArray("keep"));
        QCOMPARE(treeOf(m_serverDir->path()), before);
        // The tree comparison covers only the data directory; these last checks look where the
        // climbing rows and the absolute base would have written.
        QVERIFY(!QFileInfo::exists(QDir(parent).filePath(QStringLiteral("evil.txt"))));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/t/evil.txt")));
    }

    // --- removals

    void removalOfAFileAFolderAndAMissingFile() {
        QVERIFY(writeFile(serverPath(QStringLiteral("uploads/t1/a.txt")), "a"));
        QVERIFY(writeFile(serverPath(QStringLiteral("uploads/t1/b.txt")), "b"));
        QCOMPARE(remove(Json{{"path", "t1"}, {"file", "a.txt"}, {"basePath", "uploads"}}).status, 200);
        QVERIFY(!QFileInfo::exists(serverPath(QStringLiteral("uploads/t1/a.txt"))));
        // Removing what is not there counts as success, so a removal can be repeated.
        const Answer missing = remove(Json{{"path", "t1"}, {"file", "gone.txt"}, {"basePath", "uploads"}});
        QVERIFY(envelopeOf(missing)["success"] == Json(true));
        // An empty file name removes the folder with all that is left in it, here b.txt, while
        // uploads itself stays.
        QCOMPARE(remove(Json{{"path", "t1"}, {"file", ""}, {"basePath", "uploads"}}).status, 200);
        QVERIFY(!QFileInfo::exists(serverPath(QStringLiteral("uploads/t1"))));
        QVERIFY(QFileInfo(serverPath(QStringLiteral("uploads"))).isDir());
        // A path that is not a string is refused instead of being converted.
        QCOMPARE(remove(Json{{"path", 5}, {"file", ""}, {"basePath", "uploads"}}).status, 500);
        // All parts empty would name the data directory, so this must fail and the directory must
        // still be there afterwards.
        QCOMPARE(remove(Json{{"path", ""}, {"file", ""}, {"basePath", ""}}).status, 500);
        QVERIFY(QFileInfo(m_serverDir->path()).isDir());
    }

    void remoteRemovalAndDownloadThroughTheAttachmentService() {
        QVERIFY(writeFile(serverPath(QStringLiteral("uploads/t1/报告 1.pdf")), "pdf"));
        QVERIFY(writeFile(serverPath(QStringLiteral("uploads/t1/x.txt")), "x"));
        goRemote(code());
        // There is no a.png on the server: the address is formed from the names, with the code in
        // the query.
        QCOMPARE(m_client->attachments().attachmentPath(QStringLiteral("a.png"), QStringLiteral("t1")),
                 base() + QStringLiteral("/uploads/t1/a.png?auth_code=") + code());
        const QString downloaded = wait(m_client->attachments().downloadAttachment(QStringLiteral("报告 1.pdf"), QStringLiteral("t1")));
        QCOMPARE(readAll(downloaded), QByteArray("pdf"));
        QCOMPARE(QFileInfo(downloaded).dir().path(), m_client->downloads());
        // A failed download must both report an error and leave no file under the wanted name that
        // could pass for a finished one.
        QVERIFY(!wait(failureOf(m_client->attachments().downloadAttachment(QStringLiteral("none.txt"), QStringLiteral("t1")))).isEmpty());
        QVERIFY(!QFileInfo::exists(QDir(m_client->downloads()).filePath(QStringLiteral("none.txt"))));

        wait(m_client->attachments().removeAttachment(QStringLiteral("x.txt"), QStringLiteral("t1")));
        QVERIFY(!QFileInfo::exists(serverPath(QStringLiteral("uploads/t1/x.txt"))));
        // The service follows the same convention as the raw request: an empty name stands for the
        // whole folder.
        wait(m_client->attachments().removeAttachment(QString(), QStringLiteral("t1")));
        QVERIFY(!QFileInfo::exists(serverPath(QStringLiteral("uploads/t1"))));

        // The refusal comes in an envelope under status 200, so this holds only if the client
        // looks inside the answer.
        goRemote(QStringLiteral("0000"));
        QVERIFY(wait(failureOf(m_client->attachments().removeAttachment(QString(), QStringLiteral("t2")))).contains(QStringLiteral("AuthError")));
    }

    // --- downloads

    void downloadServesTheFileToAnAuthorisedCaller() {
        // The content is ten digits, each equal to its own offset, which makes the range below
        // easy to read.
        QVERIFY(writeFile(serverPath(QStringLiteral("uploads/t1/a.png")), "0123456789"));
        const QString file = base() + QStringLiteral("/uploads/t1/a.png");
        const Answer full = exchange(m_network, "GET", file + QStringLiteral("?auth_code=") + code());
        QCOMPARE(full.status, 200);
        QCOMPARE(full.body, QByteArray("0123456789"));
        QCOMPARE(full.header("Content-Type"), QByteArray("image/png"));
        QCOMPARE(full.header("Content-Length"), QByteArray("10"));
        QCOMPARE(full.header("Accept-Ranges"), QByteArray("bytes"));
        QVERIFY(!full.header("Last-Modified").isEmpty());
        QVERIFY(full.header("Access-Control-Allow-Origin").isEmpty());

        // The added parameter turns the picture type into a generic one; the data rows further
        // down check the headers that go with it.
        const Answer saved = exchange(m_network, "GET", file + QStringLiteral("?auth_code=") + code() + QStringLiteral("&download=true"));
        QCOMPARE(saved.header("Content-Type"), QByteArray("application/octet-stream"));

        // Both ends of a range are inclusive, so 2-5 yields four bytes, and the total of 10
        // follows the slash.
        const Answer range = exchange(m_network, "GET", file + QStringLiteral("?auth_code=") + code(), {}, {{"Range", "bytes=2-5"}});
        QCOMPARE(range.status, 206);
        QCOMPARE(range.body, QByteArray("2345"));
        QCOMPARE(range.header("Content-Range"), QByteArray("bytes 2-5/10"));

        // Sends back the date the server itself gave out. Nothing is newer than that, so the
        // answer has no body.
        const Answer unchanged = exchange(m_network, "GET", file + QStringLiteral("?auth_code=") + code(), {},
                                          {{"If-Modified-Since", full.header("Last-Modified")}});
        QCOMPARE(unchanged.status, 304);
        QVERIFY(unchanged.body.isEmpty());
        // The file was written a moment ago and is newer than this date, so it is sent in full.
        const Answer older = exchange(m_network, "GET", file + QStringLiteral("?auth_code=") + code(), {},
                                      {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}});
        QCOMPARE(older.status, 200);
    }

    // A file that could carry script is saved, never shown in the server's origin; everything
    // is sandboxed and never sniffed; pictures, sound and PDF still show in the browser.
    void downloadsOfActiveTypesAreSavedAndSandboxed_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("saveAsked");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("disposition");
        QTest::addColumn<QByteArray>("policy");
        // The policy for files that are to be saved: nothing may load, and sandbox without any
        // allowance also keeps scripts from running.
        const QByteArray saved = "default-src 'none'; sandbox";
        // Adds just what a browser needs to show a picture or play sound from the same server; the
        // sandbox stays.
        const QByteArray shown = "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'; sandbox";
        QTest::newRow("html") << "invoice.html" << false << QByteArray("text/html")
                              << QByteArray("attachment; filename=\"invoice.html\"; filename*=UTF-8''invoice.html") << saved;
        QTest::newRow("svg") << "logo.svg" << false << QByteArray("image/svg+xml")
                             << QByteArray("attachment; filename=\"logo.svg\"; filename*=UTF-8''logo.svg") << saved;
        QTest::newRow("xhtml") << "page.xhtml" << false << QByteArray("application/xhtml+xml")
                               << QByteArray("attachment; filename=\"page.xhtml\"; filename*=UTF-8''page.xhtml") << saved;
        // An extension without a known type counts as active content: it is sent as generic bytes
        // and saved.
        QTest::newRow("unknown extension") << "run.qqzz" << false << QByteArray("application/octet-stream")
                                           << QByteArray("attachment; filename=\"run.qqzz\"; filename*=UTF-8''run.qqzz") << saved;
        // The plain filename replaces each character that is not ASCII and each quote by an
        // underscore, so 发票 gives two and "1" gives _1_, while the space stays. The filename* form
        // carries the real name as percent-encoded UTF-8, with %20 for the space and %22 for each
        // quote.
        QTest::newRow("chinese name, quote and space") << "发票 \"1\".html" << false << QByteArray("text/html")
                                                       << QByteArray("attachment; filename=\"__ _1_.html\"; "
                                                                     "filename*=UTF-8''%E5%8F%91%E7%A5%A8%20%221%22.html")
                                                       << saved;
        // An empty disposition column means that the browser is not told to save the file.
        QTest::newRow("picture") << "photo.png" << false << QByteArray("image/png") << QByteArray() << shown;
        QTest::newRow("sound") << "song.mp3" << false << QByteArray("audio/mpeg") << QByteArray() << shown;
        // A PDF gets the bare sandbox policy, without the loading rules that pictures and sound
        // have.
        QTest::newRow("pdf") << "报告.pdf" << false << QByteArray("application/pdf") << QByteArray() << QByteArray("sandbox");
        // The same name as in the picture row, but asking for saving changes the type, the
        // disposition and the policy together.
        QTest::newRow("picture asked to be saved") << "photo.png" << true << QByteArray("application/octet-stream")
                                                   << QByteArray("attachment; filename=\"photo.png\"; filename*=UTF-8''photo.png")
                                                   << saved;
    }
    void downloadsOfActiveTypesAreSavedAndSandboxed() {
        QFETCH(QString, name);
        QFETCH(bool, saveAsked);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, disposition);
        QFETCH(QByteArray, policy);
        // The bytes are the same script for each name, so the expected types can only come from
        // the extension.
        QVERIFY(writeFile(serverPath(QStringLiteral("uploads/t1/") + name), "<script>alert(1)</script>"));
        // The quotes, space and Chinese characters of some rows cannot stand in an address as they
        // are.
        const QString file = base() + QStringLiteral("/uploads/t1/") + QString::fromLatin1(QUrl::toPercentEncoding(name));
        // GET has the code in its query too, while POST has it in the header alone, which shows
        // that the header is enough and that both methods answer with the same headers.
        for (const auto &[method, target] : {std::pair{QByteArray("GET"), file + QStringLiteral("?auth_code=") + code()},
                                              std::pair{QByteArray("POST"), file}}) {
            // The GET address already has a query, so the parameter is joined with an ampersand;
            // for POST it opens the query.
            const Answer answer = exchange(m_network, method, target + (saveAsked ? (method == "GET" ? "&download=true" : "?download=true") : ""),
                                           {}, {{"auth_code", codeHeader()}});
            QCOMPARE(answer.status, 200);
            QCOMPARE(answer.body, QByteArray("<script>alert(1)</script>"));
            QCOMPARE(answer.header("Content-Type"), contentType);
            QCOMPARE(answer.header("Content-Disposition"), disposition);
            QCOMPARE(answer.header("Content-Security-Policy"), policy);
            QCOMPARE(answer.header("X-Content-Type-Options"), QByteArray("nosniff"));
        }
    }

    // CODE stands for the right code, which the test puts in at run time. All rows expect the same
    // 404 and the same text, so a caller cannot tell a wrong code from a missing or a forbidden
    // file.
    void downloadRefusals_data() {
        QTest::addColumn<QString>("target");
        // The file of the first two rows does exist; only the code is missing or wrong.
        QTest::newRow("no code") << "/uploads/t1/a.png";
        QTest::newRow("wrong code") << "/uploads/t1/a.png?auth_code=0000";
        QTest::newRow("folder") << "/uploads/t1?auth_code=CODE";
        QTest::newRow("root") << "/?auth_code=CODE";
        QTest::newRow("missing") << "/uploads/t1/b.png?auth_code=CODE";
        // %2e is an encoded dot and, in the next row, %5c an encoded backslash. Decoded, both rows
        // point at secret.txt beside the data directory, a file the test really creates.
        QTest::newRow("encoded climb") << "/uploads/%2e%2e/%2e%2e/secret.txt?auth_code=CODE";
        QTest::newRow("encoded backslash climb") << "/uploads/..%5c..%5csecret.txt?auth_code=CODE";
        QTest::newRow("link out") << "/uploads/out/secret.txt?auth_code=CODE";
        QTest::newRow("settings") << "/config.ini?auth_code=CODE";
        QTest::newRow("preferences") << "/preferences.ini?auth_code=CODE";
        QTest::newRow("old key file") << "/.protection-key?auth_code=CODE";
        QTest::newRow("dot file") << "/.anything?auth_code=CODE";
        QTest::newRow("moved-aside database") << "/plenk.db.old?auth_code=CODE";
        QTest::newRow("encoded climb from uploads") << "/uploads/%2e%2e/config.ini?auth_code=CODE";
        // The name itself is harmless and lies in uploads, but it links to config.ini, so the
        // decision has to rest on the link's target.
        QTest::newRow("link to an own file") << "/uploads/t1/settings?auth_code=CODE";
        QTest::newRow("database below uploads") << "/uploads/plenk.db?auth_code=CODE";
    }
    void downloadRefusals() {
        QFETCH(QString, target);
        QTemporaryDir outside;
        QVERIFY(writeFile(serverPath(QStringLiteral("uploads/t1/a.png")), "png"));
        QVERIFY(writeFile(outside.filePath(QStringLiteral("secret.txt")), "secret"));
        QVERIFY(QFile::link(outside.path(), serverPath(QStringLiteral("uploads/out"))));
        writeOwnFiles();
        QVERIFY(
            QFile::link(serverPath(QStringLiteral("config.ini")), serverPath(QStringLiteral("uploads/t1/settings"))));
        // The server's parent holds a file the climbs aim at.
        QVERIFY(writeFile(QDir(m_serverDir->path()).filePath(QStringLiteral("../secret.txt")), "secret"));
        const Answer answer = exchange(m_network, "GET", base() + QString(target).replace(QStringLiteral("CODE"), code()));
        // Removed before the comparisons, because a failing QCOMPARE leaves the test at once and
        // this file lies outside the temporary directories that clean up after themselves.
        QFile::remove(QDir(m_serverDir->path()).filePath(QStringLiteral("../secret.txt")));
        QCOMPARE(answer.status, 404);
        QCOMPARE(answer.body, QByteArray("not found"));
    }

    // Of the files at the top of the data directory, these four names are given out to an
    // authorised caller, whereas plenk.db.old is refused above. The check therefore goes by exact
    // names and not by how a name begins.
    void downloadServesTheDatabaseAndItsCompanions_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("database") << "plenk.db";
        QTest::newRow("write-ahead log") << "plenk.db-wal";
        QTest::newRow("shared memory") << "plenk.db-shm";
        QTest::newRow("journal") << "plenk.db-journal";
    }
    void downloadServesTheDatabaseAndItsCompanions() {
        QFETCH(QString, name);
        // The database row uses the server's real file, given content by storing a task. The side
        // files are written by hand, since they need not exist at any given moment.
        if (name == QLatin1String("plenk.db"))
            putTask(m_server->data(), QStringLiteral("远程"));
        else
            QVERIFY(writeFile(serverPath(name), "side file"));
        const QByteArray onDisk = readAll(serverPath(name));
        QVERIFY(!onDisk.isEmpty());
        const Answer answer =
            exchange(m_network, "GET", base() + QLatin1Char('/') + name + QStringLiteral("?auth_code=") + code());
        // SQLite looks for files of these names beside its database, so the invented one goes as
        // soon as it has been served, and before a failing comparison could leave the test.
        if (name != QLatin1String("plenk.db"))
            QFile::remove(serverPath(name));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, onDisk);
    }

    void downloadOfAPercentEncodedName() {
        QVERIFY(writeFile(serverPath(QStringLiteral("uploads/t1/报告 1.pdf")), "pdf"));
        // The escapes are the UTF-8 bytes of 报 (E6 8A A5) and 告 (E5 91 8A), followed by %20 for
        // the space.
        const Answer answer = exchange(m_network, "GET", base() + QStringLiteral("/uploads/t1/%E6%8A%A5%E5%91%8A%201.pdf?auth_code=") + code());
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, QByteArray("pdf"));
        QCOMPARE(answer.header("Content-Type"), QByteArray("application/pdf"));
    }

    // Expected values for a file of ten bytes. A negative first means that the header is ignored
    // and the whole file is sent; a length of -1 means that the range was understood but cannot be
    // met. The two must stay distinct because they lead to different answers.
    void byteRanges_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("length");
        QTest::newRow("closed") << QByteArray("bytes=2-5") << qint64(2) << qint64(4);
        QTest::newRow("open") << QByteArray("bytes=7-") << qint64(7) << qint64(3);
        // A suffix counts from the end: the last four of ten bytes start at 10 - 4 = 6.
        QTest::newRow("suffix") << QByteArray("bytes=-4") << qint64(6) << qint64(4);
        // The end is cut to the last byte, 9, which leaves bytes 8 and 9.
        QTest::newRow("past the end cut") << QByteArray("bytes=8-100") << qint64(8) << qint64(2);
        // Offset 10 is one past the last byte, so there is nothing to send. The first column is
        // not compared in this row.
        QTest::newRow("beyond") << QByteArray("bytes=10-") << qint64(0) << qint64(-1);
        QTest::newRow("several ignored") << QByteArray("bytes=0-1,4-5") << qint64(-1) << qint64(0);
        QTest::newRow("other unit ignored") << QByteArray("items=0-1") << qint64(-1) << qint64(0);
        QTest::newRow("reversed ignored") << QByteArray("bytes=5-2") << qint64(-1) << qint64(0);
    }
    void byteRanges() {
        QFETCH(QByteArray, header);
        QFETCH(qint64, first);
        QFETCH(qint64, length);
        const auto range = DataFileHandler::parseRange(header, 10);
        if (first < 0) {
            QVERIFY(!range);
            return;
        }
        QVERIFY(range);
        QCOMPARE(range->length, length);
        if (length >= 0)
            QCOMPARE(range->first, first);
    }

    // --- the multipart parser

    void multipartBodies_data() {
        // The status column holds the numeric value of the parser's result: 0 for a parsed body, 1
        // when the content type is unusable and 2 when the body is broken. A failed parse yields
        // no parts.
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("parts");
        const QByteArray type = "multipart/form-data; boundary=XyZ";
        // The second part is empty and still counts. The line break before a delimiter belongs to
        // the delimiter, not to the content.
        QTest::newRow("two parts") << type << QByteArray("--XyZ\r\nindex: 0\r\n\r\nab\r\n--XyZ\r\nindex: 1\r\n\r\n\r\n--XyZ--\r\n") << 0 << 2;
        // Text before the first delimiter is skipped, and the closing delimiter need not be
        // followed by a line break.
        QTest::newRow("quoted boundary and preamble") << QByteArray("multipart/form-data; boundary=\"a:b\"")
                                                      << QByteArray("junk\r\n--a:b\r\nx: y\r\n\r\nz\r\n--a:b--") << 0 << 1;
        // The content begins like a delimiter, but --Xy is not --XyZ, so it stays content and only
        // one part results.
        QTest::newRow("content holding CRLF--") << type << QByteArray("--XyZ\r\nx: 1\r\n\r\n\r\n--Xy\r\n--XyZ--") << 0 << 1;
        QTest::newRow("part without headers") << type << QByteArray("--XyZ\r\n\r\nraw\r\n--XyZ--") << 0 << 1;
        // A body that was cut off is refused as a whole; its readable part is not handed out.
        QTest::newRow("no closing delimiter") << type << QByteArray("--XyZ\r\nx: 1\r\n\r\nab") << 2 << 0;
        QTest::newRow("header without colon") << type << QByteArray("--XyZ\r\nbroken\r\n\r\nab\r\n--XyZ--") << 2 << 0;
        QTest::newRow("header with a blank name")
            << type << QByteArray("--XyZ\r\n \t: v\r\n\r\nab\r\n--XyZ--") << 2 << 0;
        QTest::newRow("empty body") << type << QByteArray() << 2 << 0;
        QTest::newRow("not multipart") << QByteArray("text/plain") << QByteArray("--XyZ--") << 1 << 0;
        QTest::newRow("no boundary") << QByteArray("multipart/form-data") << QByteArray("--XyZ--") << 1 << 0;
    }
    void multipartBodies() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, parts);
        const multipart::Result result = multipart::parse(contentType, body);
        QCOMPARE(int(result.status), status);
        QCOMPARE(result.parts.size(), parts);
    }

    void multipartPartsKeepTheirHeadersAndContent() {
        // Holds a NUL byte, so its length is taken from sizeof, less the closing terminator; a
        // constructor that measures the string would stop at the NUL.
        static const char raw[] = "--b\r\nINDEX: 3\r\nfile: a\\b.txt\r\n\r\n\x00\x01\r\n--b--";
        const multipart::Result result =
            multipart::parse("multipart/form-data; boundary=b", QByteArray(raw, sizeof(raw) - 1));
        QCOMPARE(result.parts.size(), 1);
        // Sent as INDEX and found as index: header names are stored in lower case.
        QCOMPARE(result.parts[0].headers.value("index"), QByteArray("3"));
        // The parser leaves backslashes alone; cutting the name down is left to the upload
        // handling.
        QCOMPARE(result.parts[0].headers.value("file"), QByteArray("a\\b.txt"));
        QCOMPARE(result.parts[0].content, QByteArray("\x00\x01", 2));
    }

    // --- migration

    void migrationMakesTheLocalDataEqualToTheRemote() {
        // Both sides start with different tasks and files. Afterwards the local task and
        // t9/old.txt must be gone, which shows that migration replaces the local data and does not
        // merge into it.
        putTask(m_server->data(), QStringLiteral("远程一"));
        putTask(m_server->data(), QStringLiteral("远程二"));
        QVERIFY(writeFile(serverPath(QStringLiteral("uploads/t1/a.png")), "remote file"));
        putTask(m_client->data(), QStringLiteral("本地"));
        QVERIFY(writeFile(m_client->dataPath(QStringLiteral("uploads/t9/old.txt")), "local"));
        goRemote(code());

        // failureOf() gives an empty text for a task that succeeded, so a failure would show its
        // message here.
        QCOMPARE(wait(failureOf(data_management::migrateData())), QString());
        QCOMPARE(titlesOf(m_client->data()), (QStringList{"远程一", "远程二"}));
        QCOMPARE(treeOf(m_client->dataPath(QStringLiteral("uploads"))), treeOf(serverPath(QStringLiteral("uploads"))));
    }

    // A refused migration must fail before it clears anything: the local task and the local file
    // are both still there.
    void migrationWithAWrongCodeFailsAndChangesNothing() {
        putTask(m_server->data(), QStringLiteral("远程"));
        putTask(m_client->data(), QStringLiteral("本地"));
        QVERIFY(writeFile(m_client->dataPath(QStringLiteral("uploads/t9/old.txt")), "local"));
        goRemote(QStringLiteral("0000"));
        QVERIFY(!wait(failureOf(data_management::migrateData())).isEmpty());
        QCOMPARE(titlesOf(m_client->data()), QStringList{QStringLiteral("本地")});
        QCOMPARE(readAll(m_client->dataPath(QStringLiteral("uploads/t9/old.txt"))), QByteArray("local"));
    }

    void migrationArchiveIsNotLeftInTheTemporaryDirectory() {
        putTask(m_server->data(), QStringLiteral("远程"));
        QTemporaryDir temporary;
        const QByteArray previous = qgetenv("TMPDIR");
        // The server runs in this process and so sees the changed variable, which makes its
        // temporary files appear in a directory that holds nothing else.
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        const Answer answer = exchange(m_network, "POST", base() + QStringLiteral("/data/migrate"), {}, {{"auth_code", codeHeader()}});
        qputenv("TMPDIR", previous);
        QCOMPARE(answer.status, 200);
        // A zip archive starts with these two letters.
        QVERIFY(answer.body.startsWith("PK"));
        QVERIFY(answer.header("Content-Type").isEmpty());
        // Polled, because the archive may be removed shortly after the client has received the
        // last byte.
        QTRY_COMPARE(QDir(temporary.path()).entryList(QDir::Files), QStringList());
    }

    void concurrentMigrationsAreServedFromPrivateArchives() {
        putTask(m_server->data(), QStringLiteral("远程"));
        QVERIFY(writeFile(serverPath(QStringLiteral("uploads/t1/a.png")), "remote file"));
        QTemporaryDir temporary;
        const QByteArray previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
#ifdef Q_OS_UNIX
        // With no mask, a file made with the default mode would be readable by everyone.
        const mode_t mask = ::umask(0);
#endif
        QFileSystemWatcher watcher({temporary.path()});
        // Collects each name with its mode while the requests run, since the files are gone by the
        // time the checks are made.
        QMap<QString, QFile::Permissions> seen;
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, [&](const QString &path) {
            // SQLite's own scratch files (unlinked as soon as opened) are not the archive's.
            for (const QFileInfo &file : QDir(path).entryInfoList(QDir::Files | QDir::Hidden)) {
                if (file.fileName().startsWith(QLatin1String("etilqs_")))
                    continue;
                // A file renamed away between the listing and reading its mode (libzip's
                // temporary output) has no mode to check.
                const QFile::Permissions permissions = file.permissions();
                // A mode of zero on a file that still exists is recorded and fails the check
                // below; it is skipped only if the file has vanished.
                if (permissions || QFileInfo::exists(file.filePath()))
                    seen.insert(file.fileName(), permissions);
            }
        });
        QNetworkRequest request{QUrl(base() + QStringLiteral("/data/migrate"))};
        request.setRawHeader("auth_code", codeHeader());
        // Both requests are posted before the event loop runs again, so they are under way
        // together.
        std::unique_ptr<QNetworkReply> first(m_network.post(request, QByteArray()));
        std::unique_ptr<QNetworkReply> second(m_network.post(request, QByteArray()));
        // Waiting here also keeps the event loop turning, without which the watcher would report
        // nothing.
        QTRY_VERIFY_WITH_TIMEOUT(first->isFinished() && second->isFinished(), 20000);
#ifdef Q_OS_UNIX
        ::umask(mask);
#endif
        qputenv("TMPDIR", previous);

        for (QNetworkReply *reply : {first.get(), second.get()}) {
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            QVERIFY(reply->readAll().startsWith("PK"));
        }
        // Without this, the loop below would pass without having checked a single file.
        QVERIFY(!seen.isEmpty());
        // Qt reports the rights of the current user beside those of the owner, and here they are
        // the same person. The comparison is exact, so any right for group or others fails.
        const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            QVERIFY2(it.value() == ownerOnly, qPrintable(it.key() + QStringLiteral(" %1").arg(int(it.value()), 0, 16)));
        QTRY_COMPARE(QDir(temporary.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // --- the key of stored credentials

    void theKeyOfStoredCodesLivesOwnerOnlyInTheUserConfiguration() {
        const QString code = QStringLiteral("0123456789abcdef0123456789abcdef");
        // Storing a code is what creates the key, along with the protected form of the code in the
        // preferences.
        service<RemoteCredentials>().setAuthCode(code);
        const QString folder = userKeyDirectory();
        QCOMPARE(folder, QDir(m_configHome->path()).filePath(QStringLiteral("com.orvane/plenk")));
        const QFileInfo key(QDir(folder).filePath(QStringLiteral("protection-key")));
        QVERIFY(key.isFile());
        // The flags for the current user are masked out, which leaves owner, group and others:
        // exactly read and write for the key, and also enter for its folder.
        QCOMPARE(key.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(QFileInfo(folder).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!QFileInfo::exists(m_client->dataPath(QStringLiteral(".protection-key"))));
        // The preferences may hold the code only in protected form, never as readable text.
        QVERIFY(!readAll(m_client->dataPath(QStringLiteral("preferences.ini"))).contains(code.toLatin1()));
        // The next start reads it back.
        const RemoteCredentials again(service<PreferenceStore>(), m_client->dataDirectory());
        QCOMPARE(again.authCode(), code);
    }

    void aKeyLeftInTheDataDirectoryMovesOutAndStillReads_data() {
        // With true, the user's configuration already holds a key of its own when the old one
        // turns up, and neither may push out the other.
        QTest::addColumn<bool>("keyAlreadyThere");
        QTest::newRow("first key of the user") << false;
        QTest::newRow("beside another key") << true;
    }
    void aKeyLeftInTheDataDirectoryMovesOutAndStillReads() {
        QFETCH(bool, keyAlreadyThere);
        const QString dataDirectory = m_client->dataDirectory();
        const QString oldKey = m_client->dataPath(QStringLiteral(".protection-key"));
        // An earlier version: the key beside the data, the code protected under it.
        QByteArray stored;
        {
            // A configuration location for this block only. The key made in it is copied beside
            // the data, and the location is then removed, so the copy is the only key left that
            // can read the stored code.
            QTemporaryDir earlier;
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(earlier.path()));
            stored = protectForUser("old code", QString());
            QVERIFY(QFile::copy(QDir(userKeyDirectory()).filePath(QStringLiteral("protection-key")), oldKey));
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome->path()));
        }
        QByteArray other;
        // Protected after the location has been switched back, so this uses a different key, one
        // that exists before the old key is brought in.
        if (keyAlreadyThere)
            other = protectForUser("other code", QString());

        // Written directly to the preferences, in the base64 form in which the credentials are
        // read back.
        service<PreferenceStore>().writePreference(QStringLiteral("authCode"), QString::fromLatin1(stored.toBase64()));
        const RemoteCredentials credentials(service<PreferenceStore>(), dataDirectory);
        QCOMPARE(credentials.authCode(), QStringLiteral("old code"));
        // Reading the code has also moved the key away from the data.
        QVERIFY(!QFileInfo::exists(oldKey));
        // The old value stays readable after the move, so the key was kept and not just deleted.
        // value_or turns a failure into empty bytes, which do not match.
        QCOMPARE(unprotectForUser(stored, dataDirectory).value_or(QByteArray()), QByteArray("old code"));
        if (keyAlreadyThere)
            QCOMPARE(unprotectForUser(other, dataDirectory).value_or(QByteArray()), QByteArray("other code"));
        // What is protected from now on reads without the data directory at all.
        QCOMPARE(unprotectForUser(protectForUser("new code", dataDirectory), QString()).value_or(QByteArray()),
                 QByteArray("new code"));
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included after it.
QTEST_MAIN(FilesTest)
#include "tst_files.moc"
