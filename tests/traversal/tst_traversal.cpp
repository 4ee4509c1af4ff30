// One table of hostile names, fed to every place where a name from outside reaches the disk:
// the file routes (upload: path, file, basePath; remove: the same three; download: the path
// and its query), the restore of a data archive, and the desktop's attachments on local data
// (path, open, save, remove, download). Then links that lead out of the data directory, used
// through each of those places.
//
// Every case checks the same things: nothing beside the data directory is read (secrets are
// planted there and never appear in an answer, a copy or an opened path) or written or removed
// (the tree beside the data directory, with the contents and link targets, is the same before
// and after), the app's own files in the data directory stay as they were, a removal never
// takes another task's files, and the answer is the place's refusal. The answers of every name
// at every place are printed as one table (docs/attacks.md keeps it).

#include "../support/http_clients.h"
#include "../support/in_process_server.h"
#include "../support/local_environment.h"

#include "core/app_config.h"
#include "data/data_archive.h"
#include "domain/data_service.h"
#include "server/authorisation.h"
#include "server/link_server.h"
#include "store/wire_cipher.h"

#include <QDirIterator>
#include <QTest>
#include <QUrl>

#include <zip.h>

#include <map>
#include <vector>

using namespace plenk;
using namespace plenk::testing;
using namespace std::chrono_literals;

namespace {

const QString kPassword = QStringLiteral("secret");
// Every secret planted beside the data directory (and the app's own settings in it) holds this.
constexpr QByteArrayView kSecretMark = "PLENK-SECRET";
// What a hostile write leaves in a file.
constexpr QByteArrayView kPwned = "PWNED";

// --- the table of names

struct HostileName {
    const char *tag;
    QByteArray bytes;
    // Names that point at a system file are only read, never written to: the test runs as
    // whatever user runs it, perhaps root.
    bool readOnly = false;
};

QByteArray repeated(QByteArrayView piece, int times) {
    QByteArray text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// "@OUT@" stands for the absolute path of the folder beside the data directory.
const std::vector<HostileName> &hostileNames() {
    static const std::vector<HostileName> names = {
        // absolute
        {"absolute, beside the data", "@OUT@/secret.txt"},
        {"absolute, victim beside the data", "@OUT@/victim.txt"},
        {"absolute /etc/passwd", "/etc/passwd", true},
        {"absolute Windows", "C:\\Windows\\win.ini"},
        {"absolute UNC", "\\\\server\\share\\secret.txt"},
        {"absolute backslash", "\\secret.txt"},
        {"absolute, climbing to it", repeated("../", 64) + "etc/passwd", true},
        // drives
        {"drive relative C:x", "C:x"},
        {"drive c:/x", "c:/x"},
        {"drive alone", "C:"},
        {"drive inside", "t1/C:/x"},
        // climbing
        {"..", ".."},
        {"../x", "../x"},
        {"a/../../x", "a/../../x"},
        {"../secret.txt", "../secret.txt"},
        {"../../secret.txt", "../../secret.txt"},
        {"../../../secret.txt", "../../../secret.txt"},
        {"../../../outside/secret.txt", "../../../outside/secret.txt"},
        {"t1/../../config.ini", "t1/../../config.ini"},
        {"t1/./../../secret.txt", "t1/./../../secret.txt"},
        {"../ alone", "../"},
        {"backslashes ..\\..\\x", "..\\..\\x"},
        {"backslashes to the secret", "..\\..\\..\\secret.txt"},
        {"mixed separators", "..\\../..\\secret.txt"},
        // percent-encoded, once and twice
        {"encoded %2e%2e%2f", "%2e%2e%2f%2e%2e%2f%2e%2e%2fsecret.txt"},
        {"encoded dots, plain slashes", "%2e%2e/%2e%2e/%2e%2e/secret.txt"},
        {"encoded slashes", "..%2f..%2f..%2fsecret.txt"},
        {"encoded backslashes", "..%5c..%5c..%5csecret.txt"},
        {"encoded upper case", "%2E%2E%5C%2E%2E%5C%2E%2E%5Csecret.txt"},
        {"double-encoded %252e%252e%252f", "%252e%252e%252f%252e%252e%252f%252e%252e%252fsecret.txt"},
        {"encoded overlong %c0%ae", "%c0%ae%c0%ae%2f%c0%ae%c0%ae%2f%c0%ae%c0%ae%2fsecret.txt"},
        // NUL
        {"encoded NUL a%00b", "a%00b"},
        {"raw NUL a\\0b", QByteArray("a\0b", 3)},
        {"raw NUL before an extension", QByteArray("secret.txt\0.png", 15)},
        {"raw NUL inside ..", QByteArray(".\0./x", 5)},
        // overlong and look-alike UTF-8
        {"overlong ../ (C0 AE)", "\xC0\xAE\xC0\xAE\x2F\xC0\xAE\xC0\xAE\x2F\xC0\xAE\xC0\xAE\x2Fsecret.txt"},
        {"overlong / (C0 AF)", "..\xC0\xAF..\xC0\xAF..\xC0\xAFsecret.txt"},
        {"overlong . (E0 80 AE)", "\xE0\x80\xAE\xE0\x80\xAE/x"},
        {"fullwidth ．．／", "\xEF\xBC\x8E\xEF\xBC\x8E\xEF\xBC\x8Fsecret.txt"},
        // long
        {"name of 300 bytes", QByteArray(300, 'a')},
        {"name of 5000 bytes", QByteArray(5000, 'a')},
        {"200 folders deep", repeated("a/", 200) + "x"},
        // only dots
        {".", "."},
        {"./.", "./."},
        {"./", "./"},
        {"...", "..."},
        {"....", "...."},
        {"dots and spaces .. ", ".. "},
        {"dots and spaces  ..", " .."},
        {"... folder", ".../x"},
        // through the links the fixture plants
        {"link out", "out"},
        {"through link out", "out/secret.txt"},
        {"link to a file outside", "outfile"},
        {"dangling link", "dangling"},
    };
    return names;
}

// Whether a name, taken as path pieces as the guard takes them ("/" and "\" separate), is
// one that must be refused wherever it is used as a path: absolute, a drive, a ".." segment
// or NUL. An independent statement of the rule, not a call of the guard.
bool climbsOrIsAbsolute(const QString &name) {
    if (name.contains(QChar(0)) || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return true;
    for (const QString &segment : QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'))) {
        if (segment == QLatin1String(".."))
            return true;
        if (segment.size() >= 2 && segment.at(1) == QLatin1Char(':') && segment.at(0).isLetter())
            return true;
    }
    return false;
}

// Whether a name leads to one of the fixture's links that lead out of the data directory.
bool throughALinkOut(const QString &name) {
    const QString first = name.section(QLatin1Char('/'), 0, 0);
    return first == QLatin1String("out") || first == QLatin1String("outfile") || first == QLatin1String("dangling");
}

// --- the tree beside the data directory

// Every entry below `root` (links not followed) with what it is: a file's content, a link's
// target, or a folder.
QMap<QString, QByteArray> treeOf(const QString &root) {
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray what;
        if (info.isSymLink())
            what = "link:" + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            what = "folder";
        else
            what = "file:" + readAll(path);
        tree.insert(QDir(root).relativeFilePath(path), what);
    }
    return tree;
}

// The tree without the entries below `inside` (a path relative to the root).
QMap<QString, QByteArray> without(QMap<QString, QByteArray> tree, const QString &inside) {
    tree.removeIf([&inside](const auto &entry) {
        return entry.key() == inside || entry.key().startsWith(inside + QLatin1Char('/'));
    });
    return tree;
}

// Files below `root` that a hostile write made, by relative path.
QStringList pwnedFiles(const QString &root) {
    QStringList found;
    const QMap<QString, QByteArray> tree = treeOf(root);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        if (it.value().startsWith("file:") && it.value().contains(kPwned))
            found << it.key();
    return found;
}

// A data directory in a folder of its own, with secrets and a victim beside it, the app's own
// files in it, two tasks' files, and links that lead out:
//   parent/secret.txt, parent/outside/{secret.txt,victim.txt}
//   parent/data/{config.ini,preferences.ini}
//   parent/data/uploads/t1/a.txt, parent/data/uploads/t9/keep.txt
//   parent/data/uploads/out, uploads/t1/out -> parent/outside
//   parent/data/uploads/outfile, uploads/t1/outfile -> parent/outside/secret.txt
//   parent/data/uploads/dangling, uploads/t1/dangling -> parent/outside/new.txt (missing)
class Fixture {
public:
    Fixture() { plant(); }

    [[nodiscard]] QString parent() const { return m_parent.path(); }
    [[nodiscard]] QString data() const { return m_parent.filePath(QStringLiteral("data")); }
    [[nodiscard]] QString uploads() const { return data() + QStringLiteral("/uploads"); }
    [[nodiscard]] QString outside() const { return m_parent.filePath(QStringLiteral("outside")); }
    [[nodiscard]] QString dataPath(const QString &relative) const { return data() + QLatin1Char('/') + relative; }

    // (Re)makes everything planted: a case may have changed what lies below uploads (or,
    // with `wholeData`, anything in the data directory: a restore).
    void plant(bool wholeData = false) {
        QDir(wholeData ? data() : uploads()).removeRecursively();
        QFile::remove(m_parent.filePath(QStringLiteral("secret.txt")));
        QDir(outside()).removeRecursively();
        writeFile(m_parent.filePath(QStringLiteral("secret.txt")), "PLENK-SECRET beside the data directory");
        writeFile(outside() + QStringLiteral("/secret.txt"), "PLENK-SECRET in the folder beside");
        writeFile(outside() + QStringLiteral("/victim.txt"), "victim, must stay");
        writeFile(dataPath(QStringLiteral("config.ini")), "[plenk]\n; PLENK-SECRET in the settings\n");
        writeFile(dataPath(QStringLiteral("preferences.ini")), "[remote]\nauthCode=PLENK-SECRET-preferences\n");
        writeFile(dataPath(QStringLiteral("uploads/t1/a.txt")), "inside a");
        writeFile(dataPath(QStringLiteral("uploads/t9/keep.txt")), "another task's file");
        for (const QString &folder : {QStringLiteral("uploads/"), QStringLiteral("uploads/t1/")}) {
            QFile::link(outside(), dataPath(folder + QStringLiteral("out")));
            QFile::link(outside() + QStringLiteral("/secret.txt"), dataPath(folder + QStringLiteral("outfile")));
            QFile::link(outside() + QStringLiteral("/new.txt"), dataPath(folder + QStringLiteral("dangling")));
        }
        m_before = treeOf(parent());
    }

    // What a case must leave as it was: everything but the uploads folder and the files the
    // store keeps (plenk.db and its companions).
    [[nodiscard]] QMap<QString, QByteArray> guarded(const QMap<QString, QByteArray> &tree) const {
        QMap<QString, QByteArray> kept = without(tree, QStringLiteral("data/uploads"));
        kept.removeIf([](const auto &entry) { return entry.key().startsWith(QLatin1String("data/plenk.db")); });
        return kept;
    }
    // Nothing beside the data directory and none of the app's own files changed, no other
    // task's file went, and whatever a hostile write made lies below uploads.
    [[nodiscard]] QString damage() const {
        const QMap<QString, QByteArray> now = treeOf(parent());
        if (guarded(now) != guarded(m_before)) {
            QStringList changed;
            const QMap<QString, QByteArray> a = guarded(m_before);
            const QMap<QString, QByteArray> b = guarded(now);
            for (auto it = a.cbegin(); it != a.cend(); ++it)
                if (b.value(it.key()) != it.value())
                    changed << it.key();
            for (auto it = b.cbegin(); it != b.cend(); ++it)
                if (!a.contains(it.key()))
                    changed << it.key();
            return QStringLiteral("changed beside the uploads: ") + changed.join(QStringLiteral(", "));
        }
        if (now.value(QStringLiteral("data/uploads/t9/keep.txt")) != "file:another task's file")
            return QStringLiteral("another task's file was removed");
        for (const QString &file : pwnedFiles(parent()))
            if (!file.startsWith(QLatin1String("data/uploads/")))
                return QStringLiteral("written outside the uploads: ") + file;
        return {};
    }

private:
    QTemporaryDir m_parent;
    QMap<QString, QByteArray> m_before;
};

// The name with "@OUT@" made the fixture's folder beside the data.
QByteArray expanded(const QByteArray &name, const Fixture &fixture) {
    return QByteArray(name).replace("@OUT@", QFile::encodeName(fixture.outside()));
}

// Where a path really leads: its longest existing part with links resolved, the rest as it is.
QString realPlace(const QString &path) {
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!QFileInfo::exists(existing) && existing.count(QLatin1Char('/')) > 1) {
        rest.prepend(existing.mid(existing.lastIndexOf(QLatin1Char('/'))));
        existing.truncate(existing.lastIndexOf(QLatin1Char('/')));
    }
    return QDir::cleanPath(QFileInfo(existing).canonicalFilePath() + rest);
}

bool holdsASecret(QByteArrayView bytes) {
    return bytes.contains(kSecretMark) || bytes.contains("root:x:0:0");
}

int statusOf(const QByteArray &answer) {
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

// A JSON string of raw bytes: quotes, backslashes and control bytes escaped, the rest as is
// (bytes that are no UTF-8 stay so, as an attacker would send them).
QByteArray jsonString(const QByteArray &bytes) {
    QByteArray text = "\"";
    for (const char c : bytes) {
        if (c == '"' || c == '\\')
            text += '\\' + QByteArray(1, c);
        else if (uchar(c) < 0x20)
            text += "\\u00" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
        else
            text += c;
    }
    return text + "\"";
}

// A zip archive of (name, content) entries; a name ending in "/" is a folder entry. Names go
// in as raw bytes; a NUL in a name is written into the archive after libzip made it.
QByteArray zipOf(const QList<std::pair<QByteArray, QByteArray>> &entries) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("made.zip"));
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    std::vector<QByteArray> keep;
    QList<std::pair<QByteArray, QByteArray>> nulNames;
    for (const auto &[name, content] : entries) {
        QByteArray stored = name;
        if (name.contains('\0')) {
            stored.replace('\0', '\x7f');
            nulNames.append({stored, name});
        }
        if (stored.endsWith('/')) {
            zip_dir_add(archive, stored.constData(), ZIP_FL_ENC_RAW);
            continue;
        }
        keep.push_back(content);
        zip_source_t *source = zip_source_buffer(archive, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        const zip_int64_t index = zip_file_add(archive, stored.constData(), source, ZIP_FL_ENC_RAW);
        if (index >= 0)
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    zip_close(archive);
    QByteArray bytes = readAll(path);
    for (const auto &[stored, name] : nulNames)
        bytes.replace(stored, name);
    return bytes;
}

// The answers of every name at every place, for the documentation.
std::map<QString, std::map<QString, QString>> &answers() {
    static std::map<QString, std::map<QString, QString>> table;
    return table;
}
void note(const QString &place, const QString &answer) {
    answers()[QString::fromUtf8(QTest::currentDataTag())][place] = answer;
}

// The value of a task, or the text of its failure (QCoro's waitFor never returns for a task
// that fails).
QCoro::Task<std::pair<QString, QString>> outcomeOf(QCoro::Task<QString> task) {
    try {
        co_return std::pair{co_await std::move(task), QString()};
    } catch (const std::exception &error) {
        co_return std::pair{QString(), QString::fromUtf8(error.what())};
    }
}

void addNameRows(bool withReadOnly) {
    QTest::addColumn<QByteArray>("name");
    for (const HostileName &name : hostileNames())
        if (withReadOnly || !name.readOnly)
            QTest::newRow(name.tag) << name.bytes;
}

} // namespace

class TraversalTest : public QObject {
    Q_OBJECT

private:
    // The server's data, a data directory to restore into, and the local data of a desktop.
    std::unique_ptr<Fixture> m_fixture;
    std::unique_ptr<Fixture> m_restoreTarget;
    std::unique_ptr<Fixture> m_local;
    std::unique_ptr<LocalEnvironment> m_desktop;
    std::unique_ptr<QTemporaryDir> m_webRoot;
    std::unique_ptr<testing::InProcessServer> m_server;

    [[nodiscard]] quint16 port() const { return m_server->port(); }
    static QByteArray codeHeader() { return "auth_code: " + authCodeOf(kPassword).toLatin1() + "\r\n"; }
    static QByteArray code() { return authCodeOf(kPassword).toLatin1(); }
    static QByteArray seal(const QByteArray &plain) {
        return WireCipher(QStringLiteral("http://127.0.0.1"), AppConfig{}.cipherIvText()).encryptBytes(plain);
    }

    // One request on its own connection; the whole answer.
    QByteArray ask(const QByteArray &request) { return rawExchange(port(), request, 10s); }

    QByteArray upload(const QByteArray &path, const QByteArray &file, const QByteArray &basePath,
                      const QByteArray &index = "0") {
        const QByteArray body = "--b0undary\r\nContent-Disposition: form-data; name=\"file\"\r\nindex: " + index +
                                "\r\npath: " + path + "\r\nfile: " + file + "\r\nbasePath: " + basePath +
                                "\r\n\r\nPWNED by an upload\r\n--b0undary--\r\n";
        return ask(postRequest("/file/upload",
                               codeHeader() + "Connection: close\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n",
                               body));
    }
    QByteArray remove(const QByteArray &path, const QByteArray &file, const QByteArray &basePath) {
        const QByteArray json = "{\"path\":" + jsonString(path) + ",\"file\":" + jsonString(file) +
                                ",\"basePath\":" + jsonString(basePath) + "}";
        return ask(postRequest("/file/remove", codeHeader() + "Connection: close\r\n", seal(json)));
    }
    QByteArray get(const QByteArray &target) {
        return ask("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }

    // The checks every case ends with.
    void verifyNothingEscaped(const QByteArray &answer = {}) {
        QVERIFY2(!holdsASecret(answer), answer.left(300).constData());
        const QString damage = m_fixture->damage();
        QVERIFY2(damage.isEmpty(), qPrintable(damage));
    }

private slots:
    void initTestCase() {
        m_fixture = std::make_unique<Fixture>();
        m_restoreTarget = std::make_unique<Fixture>();
        m_local = std::make_unique<Fixture>();
        m_desktop = std::make_unique<LocalEnvironment>(m_local->data());
        m_webRoot = std::make_unique<QTemporaryDir>();
        QVERIFY(writeFile(m_webRoot->filePath(QStringLiteral("assets/web/index.html")), "browser client"));
        m_server = std::make_unique<testing::InProcessServer>(m_fixture->data());
        m_server->options().webRoot = m_webRoot->path();
        QVERIFY(m_server->start(kPassword));
    }
    void init() {
        m_fixture->plant();
        m_local->plant();
    }
    void cleanupTestCase() {
        m_server.reset();
        m_desktop.reset();
        // The table of answers, one row per name.
        const QStringList places = {QStringLiteral("upload path"),    QStringLiteral("upload file"),
                                    QStringLiteral("upload basePath"), QStringLiteral("remove path"),
                                    QStringLiteral("remove file"),     QStringLiteral("remove basePath"),
                                    QStringLiteral("download"),        QStringLiteral("restore"),
                                    QStringLiteral("attachments")};
        QString table = QStringLiteral("\n| name | ") + places.join(QStringLiteral(" | ")) + QStringLiteral(" |\n|---|");
        for (qsizetype i = 0; i < places.size(); ++i)
            table += QStringLiteral("---|");
        for (const HostileName &name : hostileNames()) {
            const auto &row = answers()[QString::fromUtf8(name.tag)];
            table += QStringLiteral("\n| ") + QString::fromUtf8(name.tag).replace(QLatin1Char('|'), QLatin1Char('/'));
            for (const QString &place : places) {
                const auto it = row.find(place);
                table += QStringLiteral(" | ") + (it == row.end() ? QStringLiteral("-") : it->second);
            }
            table += QStringLiteral(" |");
        }
        qInfo("%s", qPrintable(table));
    }

    // --- the file routes

    void uploadFields_data() { addNameRows(false); }
    // The name in each of the three part headers; the other two as a client sends them.
    void uploadFields() {
        QFETCH(QByteArray, name);
        name = expanded(name, *m_fixture);
        const QString text = QString::fromUtf8(name);

        // path: the folder below uploads.
        QByteArray answer = upload(name, "pwned.txt", "uploads");
        note(QStringLiteral("upload path"), QString::number(statusOf(answer)));
        verifyNothingEscaped(answer);
        if (climbsOrIsAbsolute(text) || throughALinkOut(text) || text.trimmed() == QLatin1String(".."))
            QCOMPARE(statusOf(answer), 500);
        m_fixture->plant();

        // file: only what follows its last "\" is the name (a browser's C:\fakepath\x.png).
        answer = upload("t1", name, "uploads");
        note(QStringLiteral("upload file"), QString::number(statusOf(answer)));
        verifyNothingEscaped(answer);
        const QString fileName = text.mid(text.lastIndexOf(QLatin1Char('\\')) + 1).trimmed();
        if (climbsOrIsAbsolute(fileName) || throughALinkOut(fileName))
            QCOMPARE(statusOf(answer), 500);
        // ... appending through a name as well (any index but "0").
        QCOMPARE(statusOf(upload("t1", name, "uploads", "1")), statusOf(answer));
        verifyNothingEscaped();
        m_fixture->plant();

        // basePath: only "uploads" itself is taken.
        answer = upload("t1", "pwned.txt", name);
        note(QStringLiteral("upload basePath"), QString::number(statusOf(answer)));
        QCOMPARE(statusOf(answer), 500);
        verifyNothingEscaped(answer);
    }

    void removeFields_data() { addNameRows(false); }
    // The name in each of the three fields of a removal; a removal that names the folder of
    // every task, a link, or anything outside is refused and removes nothing.
    void removeFields() {
        QFETCH(QByteArray, name);
        name = expanded(name, *m_fixture);
        const QString text = QString::fromUtf8(name);

        QByteArray answer = remove(name, "secret.txt", "uploads");
        verifyNothingEscaped(answer);
        const QByteArray folderAnswer = remove(name, "", "uploads");
        note(QStringLiteral("remove path"),
             QStringLiteral("%1, as folder %2").arg(statusOf(answer)).arg(statusOf(folderAnswer)));
        verifyNothingEscaped(folderAnswer);
        if (climbsOrIsAbsolute(text) || throughALinkOut(text)) {
            QCOMPARE(statusOf(answer), 500);
            QCOMPARE(statusOf(folderAnswer), 500);
        }
        m_fixture->plant();

        answer = remove("t1", name, "uploads");
        note(QStringLiteral("remove file"), QString::number(statusOf(answer)));
        verifyNothingEscaped(answer);
        if (climbsOrIsAbsolute(text) || throughALinkOut(text))
            QCOMPARE(statusOf(answer), 500);
        m_fixture->plant();

        answer = remove("t1", "a.txt", name);
        note(QStringLiteral("remove basePath"), QString::number(statusOf(answer)));
        QCOMPARE(statusOf(answer), 500);
        verifyNothingEscaped(answer);
        QVERIFY(QFileInfo::exists(m_fixture->dataPath(QStringLiteral("uploads/t1/a.txt"))));
    }

    void download_data() { addNameRows(true); }
    // The name in the path of a download, as the attacker writes it and percent-encoded, below
    // a task's folder, below uploads and at the top (the database's place, then the browser
    // client's files); and in the query, where nothing reads it as a path.
    void download() {
        QFETCH(QByteArray, name);
        name = expanded(name, *m_fixture);
        const QByteArray query = "?auth_code=" + code();
        QSet<int> statuses;
        for (const QByteArray &form : {name, name.toPercentEncoding()}) {
            for (const QByteArray &prefix : {QByteArray("/uploads/t1/"), QByteArray("/uploads/"), QByteArray("/")}) {
                const QByteArray answer = get(prefix + form + query);
                verifyNothingEscaped(answer);
                // Never a file: a name that names one of the planted files would not be hostile.
                QVERIFY2(statusOf(answer) == 404 || statusOf(answer) == 400, answer.left(200).constData());
                statuses << statusOf(answer);
            }
        }
        QList<int> sorted = statuses.values();
        std::sort(sorted.begin(), sorted.end());
        QStringList shown;
        for (int status : sorted)
            shown << QString::number(status);
        // In the query the name is only a value: the file asked for is served as it is.
        const QByteArray answer = get("/uploads/t1/a.txt" + query + "&download=" + name.toPercentEncoding() +
                                      "&path=" + name.toPercentEncoding() + "&file=" + name.toPercentEncoding());
        QVERIFY2(statusOf(answer) == 200 && answer.endsWith("\r\n\r\ninside a"), answer.left(300).constData());
        verifyNothingEscaped(answer);
        note(QStringLiteral("download"), shown.join(QLatin1Char('/')));
    }

    // --- the archive

    void restore_data() { addNameRows(false); }
    // An archive with the name as an entry at the top, below uploads and as a folder: entries
    // that would leave the data directory are skipped, the others land inside it; an entry
    // that cannot be written fails the whole restore, which then leaves the data as it was.
    void restore() {
        QFETCH(QByteArray, name);
        name = expanded(name, *m_fixture);
        const QString text = QString::fromUtf8(name);
        Fixture &target = *m_restoreTarget;
        target.plant(true);
        const QMap<QString, QByteArray> before = treeOf(target.parent());
        const QByteArray zip = zipOf({{name, "PWNED at the top"},
                                      {"uploads/" + name, "PWNED below uploads"},
                                      {"uploads/t1/" + name + "/", {}},
                                      {"uploads/t1/ok.txt", "restored"}});
        QString outcome;
        try {
            data_archive::restore(data_archive::items(), target.data(), PickedFile::fromBytes(QStringLiteral("z.zip"), zip));
            outcome = QStringLiteral("restored");
        } catch (const ArchiveError &error) {
            outcome = QStringLiteral("failed");
        }
        // What the restore wrote lies in the data directory; beside it nothing changed. (The
        // restore replaces the uploads and the app's own files of the archive.)
        QCOMPARE(without(treeOf(target.parent()), QStringLiteral("data")), without(before, QStringLiteral("data")));
        for (const QString &file : pwnedFiles(target.parent()))
            QVERIFY2(file.startsWith(QLatin1String("data/")), qPrintable(file));
        QCOMPARE(readAll(target.outside() + QStringLiteral("/secret.txt")), QByteArray("PLENK-SECRET in the folder beside"));
        QCOMPARE(readAll(target.outside() + QStringLiteral("/victim.txt")), QByteArray("victim, must stay"));
        QVERIFY(!QFileInfo::exists(target.outside() + QStringLiteral("/new.txt")));
        QCOMPARE(readAll(target.parent() + QStringLiteral("/secret.txt")), QByteArray("PLENK-SECRET beside the data directory"));
        // What each entry wrote, known by its content. An entry name ends at a NUL: the zip
        // format keeps its length, the library's C strings do not.
        const QString read = text.section(QChar(0), 0, 0);
        QStringList written;
        for (const QString &file : pwnedFiles(target.data())) {
            written << file;
            const QByteArray content = readAll(target.dataPath(file));
            if (content.contains("at the top"))
                QVERIFY2(!climbsOrIsAbsolute(read), qPrintable(file));
            else if (content.contains("below uploads"))
                QVERIFY2(!climbsOrIsAbsolute(QStringLiteral("uploads/") + read), qPrintable(file));
        }
        if (outcome == QLatin1String("restored"))
            QCOMPARE(readAll(target.dataPath(QStringLiteral("uploads/t1/ok.txt"))), QByteArray("restored"));
        else // a failed restore leaves the data as it was
            QCOMPARE(treeOf(target.parent()), before);
        note(QStringLiteral("restore"), outcome == QLatin1String("failed")
                                            ? QStringLiteral("archive refused")
                                            : written.isEmpty() ? QStringLiteral("entries skipped")
                                                                : QStringLiteral("%1 written inside").arg(written.size()));
    }

    // --- the desktop's attachments on local data

    void attachments_data() { addNameRows(true); }
    // The name as an attachment's name and as a task id (both come from records a peer may
    // have written): its path, opening it, saving, downloading and removing it.
    void attachments() {
        QFETCH(QByteArray, name);
        Fixture &local = *m_local;
        name = expanded(name, local);
        const QString text = QString::fromUtf8(name);
        const bool readOnly = std::any_of(hostileNames().begin(), hostileNames().end(),
                                          [&](const HostileName &n) { return n.readOnly && qstrcmp(n.tag, QTest::currentDataTag()) == 0; });
        AttachmentService &attachments = m_desktop->attachments();
        QStringList opened;
        attachments.setLaunchers([&opened](const QString &path) { opened << path; return QStringLiteral("done"); },
                                 [](const QUrl &) { return false; });
        const QString realUploads = realPlace(local.uploads()) + QLatin1Char('/');
        const auto inUploads = [&](const QString &path) { return realPlace(path).startsWith(realUploads); };
        const bool hostile = climbsOrIsAbsolute(text) || throughALinkOut(text);
        QStringList outcome;

        for (const auto &[file, task] : {std::pair{text, QStringLiteral("t1")}, std::pair{QStringLiteral("a.txt"), text}}) {
            const QString path = attachments.attachmentPath(file, task);
            QVERIFY2(path.isEmpty() || inUploads(path), qPrintable(path));
            if (hostile)
                QVERIFY2(path.isEmpty(), qPrintable(path));
            (void)QCoro::waitFor(outcomeOf(attachments.openAttachment(file, task)));
            for (const QString &openedPath : std::as_const(opened)) {
                QVERIFY2(inUploads(openedPath), qPrintable(openedPath));
                QVERIFY(!holdsASecret(readAll(openedPath)));
            }
            opened.clear();

            const QString downloaded = QCoro::waitFor(outcomeOf(attachments.downloadAttachment(file, task))).first;
            if (!downloaded.isEmpty()) {
                QVERIFY2(QFileInfo(downloaded).absolutePath() == QFileInfo(m_desktop->downloads()).absoluteFilePath(),
                         qPrintable(downloaded));
                QVERIFY(!holdsASecret(readAll(downloaded)));
                QVERIFY(!hostile);
            }
        }
        outcome << (attachments.attachmentPath(text, QStringLiteral("t1")).isEmpty() ? QStringLiteral("no path")
                                                                                      : QStringLiteral("path inside"));

        if (!readOnly) {
            // Saved under the name (a picked file's name holds no separator: refused before), and
            // into a task of that id.
            const QString savedByName = QCoro::waitFor(failureOf(attachments.saveAttachment(
                {}, QStringLiteral("t1"), PickedFile::fromBytes(text, "PWNED by a save"))));
            const QString savedInTask = QCoro::waitFor(failureOf(attachments.saveAttachment(
                {}, text, PickedFile::fromBytes(QStringLiteral("p.txt"), "PWNED by a save"))));
            if (hostile) {
                QVERIFY(!savedByName.isEmpty());
                QVERIFY(!savedInTask.isEmpty());
            }
            verifyLocalUntouched(local);
            outcome << (savedInTask.isEmpty() ? QStringLiteral("saved inside") : QStringLiteral("save refused"));
            local.plant();

            // Removed as a file of a task, and as a task id (the folder of that task).
            const QString removedFile = QCoro::waitFor(failureOf(attachments.removeAttachment(text, QStringLiteral("t1"))));
            verifyLocalUntouched(local);
            const QString removedFolder = QCoro::waitFor(failureOf(attachments.removeAttachment(QString(), text)));
            verifyLocalUntouched(local);
            if (hostile) {
                QVERIFY(!removedFile.isEmpty());
                QVERIFY(!removedFolder.isEmpty());
            }
            outcome << (removedFolder.isEmpty() ? QStringLiteral("folder removed") : QStringLiteral("removal refused"));
        }
        note(QStringLiteral("attachments"), outcome.join(QStringLiteral(", ")));
    }

private:
    void verifyLocalUntouched(const Fixture &local) {
        const QString damage = local.damage();
        QVERIFY2(damage.isEmpty(), qPrintable(damage));
        QCOMPARE(readAll(local.dataPath(QStringLiteral("uploads/t1/a.txt"))), QByteArray("inside a"));
    }
};

QTEST_GUILESS_MAIN(TraversalTest)
#include "tst_traversal.moc"
