/*
 * Exercises encrypted storage of JSON records end to end: the ciphers and JSON readers alone, then
 * a DataService writing an SQLite file in a temporary directory. A typical store test sends an
 * action through run or runOk, checks the returned envelope, then looks at the published commits
 * through a signal spy or at the file itself through a separate SQLite connection. That second
 * connection shows what is really on disk, and can plant rows the service would refuse to write.
 * Service, spy and directory are made anew around every test function and data row, so no stored
 * state passes between them.
 */
#include "core/app_config.h"
#include "core/app_exception.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "protocol/commit_message.h"
#include "domain/data_service.h"
#include "protocol/db_action.h"
#include "domain/repository.h"
#include "domain/request.h"
#include "protocol/result_envelope.h"
#include "store/aes_ctr_cipher.h"
#include "store/json_reader.h"
#include "store/stored_value_cipher.h"
#include "store/wire_cipher.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>
#include <optional>

using namespace plenk;

// Compares the JSON texts: equal values with equal key order.
#define QCOMPARE_JSON(actual, expected)                                                                             \
    QCOMPARE(QString::fromStdString(Json(actual).dump()), QString::fromStdString(Json(expected).dump()))

namespace {

// Sixteen ASCII characters, so its UTF-8 form is exactly the 16 bytes of one AES block;
// nonAsciiKeyTextIsRejected shows that a shorter vector is refused.
const QString kIvText = QStringLiteral("mkqtdzrwbhxvjnsl");

// Builds a complete record in a fixed key order. The order matters because QCOMPARE_JSON compares
// dumped texts. Both dates are present because their columns are NOT NULL, and lazyFields is empty
// so that a load returns the content whole unless a test sets it.
Json task(const std::string &id, const std::string &title, const std::string &content = "") {
    return Json{{"loaded", true},      {"pid", nullptr},
                {"id", id},            {"title", title},
                {"content", content},  {"attachments", Json::array()},
                {"category", "0"},     {"order", 0},
                {"onTop", false},      {"done", false},
                {"doneAt", nullptr},   {"createdAt", "2024-05-01T09:30:15.123"},
                {"updatedAt", "2024-05-01T09:30:15.123"}, {"lazyFields", ""}};
}

// The category counterpart of task(), again with both dates for the NOT NULL columns. The colour
// 4291611852 lies above 2147483647, so it survives only where numbers are kept wider than a signed
// 32-bit integer.
Json category(const std::string &id, const std::string &name) {
    return Json{{"loaded", true},
                {"pid", nullptr},
                {"id", id},
                {"name", name},
                {"color", 4291611852},
                {"order", 0},
                {"createdAt", "2024-05-01T09:30:15.123"},
                {"updatedAt", "2024-05-01T09:30:15.123"},
                {"lazyFields", ""}};
}

// QCoro 0.8's waitFor never returns when the task throws; this one hands the error on.
Json awaitJson(QCoro::Task<Json> task) {
    // The loop lets a synchronous test wait for the coroutine. Value, error and done are locals
    // that body writes through references, which is sound because this function does not return
    // before body has finished.
    QEventLoop loop;
    std::optional<Json> value;
    std::exception_ptr error;
    bool done = false;
    // Named: a coroutine lambda reads its captures through the closure, which must outlive it.
    auto body = [&]() -> QCoro::Task<> {
        try {
            value = co_await task;
        } catch (...) {
            // An exception must not leave the coroutine here, or the lines that set done and quit
            // the loop would be skipped and the caller would wait forever. It is kept and rethrown
            // after the loop has ended.
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    // A QCoro task starts running when it is called, so body may already be finished when this
    // line returns. The task object is held in a variable until the wait is over.
    QCoro::Task<> waiter = body();
    // quit() on a loop that is not yet running has no effect. If the task completed at once,
    // calling exec() now would never return, hence the test of done.
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    // Without an error the co_await has filled value, so dereferencing the optional is valid here.
    return std::move(*value);
}

// Recursive comparison that is stricter than ==, which treats the numbers 1 and 1.0 as equal.
// Comparing type() first tells signed, unsigned and floating numbers apart, and keys must also
// appear in the same order.
bool sameShape(const Json &a, const Json &b) {
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_object()) {
        // The two iterators move in step; the size check above guarantees that ib does not run
        // past the end of b.
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia.key() != ib.key() || !sameShape(*ia, *ib))
                return false;
        }
    } else if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i) {
            if (!sameShape(a[i], b[i]))
                return false;
        }
    }
    // Decides the scalars, where equal types still need equal values. For containers the children
    // have already been matched one by one.
    return a == b;
}

QByteArray fromHexText(const char *hex) { return QByteArray::fromHex(hex); }

// Direct access to the database file, as another program would see it.
class RawDatabase {
public:
    // sqlite3_open creates a missing file, so a wrong path shows up later as a missing table
    // rather than here. A real open failure ends the whole test program through qFatal, as a
    // constructor has no result to return.
    explicit RawDatabase(const QString &path) {
        if (sqlite3_open(QFile::encodeName(path).constData(), &m_db) != SQLITE_OK)
            qFatal("cannot open %s", qPrintable(path));
    }
    ~RawDatabase() { sqlite3_close(m_db); }

    // Runs one statement that yields no rows, since the step must answer SQLITE_DONE. Parameters
    // are bound as text in list order to the question marks.
    void exec(const char *sql, const QStringList &parameters = {}) {
        sqlite3_stmt *statement = nullptr;
        QCOMPARE_EQ(sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr), SQLITE_OK);
        std::vector<QByteArray> texts;
        for (int i = 0; i < parameters.size(); ++i) {
            texts.push_back(parameters[i].toUtf8());
            // SQLite numbers parameters from 1, hence i + 1. The length -1 makes it read up to the
            // terminating zero, and SQLITE_TRANSIENT makes it take its own copy, so the binding
            // does not depend on the buffers in texts.
            sqlite3_bind_text(statement, i + 1, texts.back().constData(), -1, SQLITE_TRANSIENT);
        }
        QCOMPARE_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
    }

    // Rows as lists of column texts.
    QList<QStringList> rows(const char *sql) {
        QList<QStringList> result;
        sqlite3_stmt *statement = nullptr;
        // A statement that cannot be prepared, for instance because the table does not exist,
        // gives an empty list just as a query without matches does. Tests that expect rows notice
        // it through their comparison.
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            return result;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // A NULL column has no text and becomes a null QString, which compares equal to "".
            // The table_info check relies on this for the default column.
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i)
                row << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, i)));
            result << row;
        }
        sqlite3_finalize(statement);
        return result;
    }

    // Returns the value column exactly as stored, still encrypted if it was written that way, or a
    // null string when no row has the id. It scans the whole table, which is fine for the few rows
    // of a test.
    QString value(const QString &id) {
        for (const QStringList &row : rows("SELECT id, value FROM store")) {
            if (row[0] == id)
                return row[1];
        }
        return {};
    }

private:
    sqlite3 *m_db = nullptr;
};

} // namespace

// The fixture. Qt Test calls init before and cleanup after each test function, and for data-driven
// tests around each data row, so every row starts with an empty directory and a service that has
// not opened its database yet.
class StoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The service under test. It works on plenk.db inside m_dir, and the file appears with the
    // first action rather than on construction.
    std::unique_ptr<DataService> m_service;
    // Records every commitPublished signal of m_service since init or since the last clear().
    // Services that a test creates for itself are not observed.
    std::unique_ptr<QSignalSpy> m_commits;

    // Runs one action to completion as node "node1" and returns its envelope. Failures of the
    // action arrive as success == false with a message, so tests of refused input can inspect them
    // without catching anything.
    ResultEnvelope run(DbAction action, const QString &name, Json params = nullptr) {
        return QCoro::waitFor(m_service->execute(action, name, QStringLiteral("node1"), std::move(params)));
    }
    // Like run, but writes the message of a failed action to the log, which explains the
    // comparison that fails next. It does not end the test itself: the caller still has to check
    // success or data.
    ResultEnvelope runOk(DbAction action, const QString &name, Json params = nullptr) {
        ResultEnvelope envelope = run(action, name, std::move(params));
        if (!envelope.success)
            qWarning().noquote() << envelope.message;
        return envelope;
    }
    // Each spy entry is the argument list of one emission, and the commit is its first argument.
    // Index 0 is the oldest commit still recorded, so loads and gets in between do not shift the
    // numbering.
    CommitMessage commitAt(int index) const { return (*m_commits)[index][0].value<CommitMessage>(); }
    QString databasePath() const { return m_dir->filePath(QStringLiteral("plenk.db")); }
    // Reads the row past the service and decrypts it with a default AppConfig, the same
    // configuration init gives the service. A value without the "encrypted_" prefix would come
    // back unchanged, so tests that care about encryption check the prefix separately.
    QString storedPlainText(const QString &id) {
        return StoredValueCipher(AppConfig{}).decrypt(RawDatabase(databasePath()).value(id));
    }

private slots:
    // The directory must exist before the service that uses its path, and the service before the
    // spy that connects to it.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_service = std::make_unique<DataService>(m_dir->path(), AppConfig{});
        m_commits = std::make_unique<QSignalSpy>(m_service.get(), &DataService::commitPublished);
    }
    // Releases in the reverse order: spy, service, then directory. The registry and the process
    // context are shared by the whole process, so what localRequestYieldsDataOrThrows puts there
    // would otherwise reach the tests after it.
    void cleanup() {
        m_commits.reset();
        m_service.reset();
        m_dir.reset();
        ServiceRegistry::instance().clear();
        ProcessContext::resetForTesting();
    }

    // --- cipher ---

    void cipherTextLength_data() {
        // Padding always adds 1 to 16 bytes and base64 turns each started group of 3 bytes into 4
        // characters. So 15 bytes pad to 16, six groups, 24 characters; 16 bytes pad to 32, eleven
        // groups, 44 characters.
        QTest::addColumn<int>("plainBytes");
        QTest::addColumn<int>("base64Length");
        QTest::newRow("empty: one block of padding") << 0 << 24;
        QTest::newRow("15 bytes") << 15 << 24;
        QTest::newRow("16 bytes: a whole block of padding") << 16 << 44;
        QTest::newRow("17 bytes") << 17 << 44;
    }
    void cipherTextLength() {
        QFETCH(int, plainBytes);
        QFETCH(int, base64Length);
        const QString plain(plainBytes, QLatin1Char('x'));
        const QString wire = WireCipher(QStringLiteral("http://192.168.1.4:7790"), kIvText).encrypt(plain);
        QCOMPARE(wire.size(), base64Length);
        const QString stored = StoredValueCipher(AppConfig{}).encrypt(plain);
        // The 10 is the length of the "encrypted_" prefix. The rest is the same base64 length as
        // on the wire, so both ciphers pad alike.
        QCOMPARE(stored.size(), 10 + base64Length);
        QVERIFY(stored.startsWith(QLatin1String("encrypted_")));
    }

    void storedValueRoundTrip() {
        const StoredValueCipher cipher(AppConfig{});
        const QString plain = QStringLiteral(R"({"title":"买菜 🥬","content":"牛奶\n面包"})");
        const QString stored = cipher.encrypt(plain);
        QCOMPARE(cipher.decrypt(stored), plain);
        QCOMPARE(cipher.encrypt(plain), stored); // fixed key and vector: equal texts, equal cipher texts
        // Text without the prefix is handed back as it is, which is what lets rows written as
        // plain JSON still be read.
        QCOMPARE(cipher.decrypt(QStringLiteral(R"({"id":"plain"})")), QStringLiteral(R"({"id":"plain"})"));
    }

    // The key text becomes exactly 32 characters, the 32 bytes AES-256 needs: shorter texts are
    // filled with '0' on the left, longer ones keep their first 32. "abc" thus gets 29 zeros in
    // front, and the 40-character address loses its last 8 letters.
    void wireKeyDerivation_data() {
        QTest::addColumn<QString>("keyText");
        QTest::addColumn<QString>("derived");
        QTest::newRow("three characters, zeros in front") << "abc" << QString(29, QLatin1Char('0')) + "abc";
        QTest::newRow("empty") << "" << QString(32, QLatin1Char('0'));
        QTest::newRow("exactly 32") << "0123456789abcdef0123456789ABCDEF" << "0123456789abcdef0123456789ABCDEF";
        QTest::newRow("40 characters, cut") << "http://[2001:db8::1]:7790/abcdefghijklmn"
                                            << "http://[2001:db8::1]:7790/abcdef";
        // Cutting comes before the ASCII check: the Chinese character is number 33 and is gone by
        // the time the key is examined. Inside the first 32 it is refused, as
        // nonAsciiKeyTextIsRejected shows.
        QTest::newRow("non-ASCII after the 32nd character is cut away")
            << QString(32, QLatin1Char('k')) + QStringLiteral("密") << QString(32, QLatin1Char('k'));
    }
    void wireKeyDerivation() {
        QFETCH(QString, keyText);
        QFETCH(QString, derived);
        QCOMPARE(WireCipher::deriveKeyText(keyText), derived);
        // A derived text is already 32 characters long, so deriving it again changes nothing. Two
        // parties may therefore hold either form and still understand each other.
        const QString plain = QStringLiteral("{\"success\":true}");
        // The derived text used as it is gives the same cipher text.
        QCOMPARE(WireCipher(keyText, kIvText).encrypt(plain), WireCipher(derived, kIvText).encrypt(plain));
        QCOMPARE(WireCipher(derived, kIvText).decrypt(WireCipher(keyText, kIvText).encrypt(plain)), plain);
    }

    void nonAsciiKeyTextIsRejected() {
        // Here the Chinese characters stand within the first 32, so the cut does not remove them.
        QVERIFY_THROWS_EXCEPTION(CipherError, WireCipher(QStringLiteral("http://待办.example"), kIvText));
        // The stored-value key is not padded or cut. This one has 32 characters but 33 UTF-8
        // bytes, because the accented letter takes two.
        QVERIFY_THROWS_EXCEPTION(CipherError, StoredValueCipher(QString(31, QLatin1Char('k')) + "é", kIvText));
        // The key is valid here; the five-character vector is what must be refused, as a block
        // needs 16 bytes.
        QVERIFY_THROWS_EXCEPTION(CipherError, StoredValueCipher(QString(32, QLatin1Char('k')), "short"));
    }

    // Counter mode carries no integrity check, so a wrong key simply yields other bytes. The
    // padding is the main thing that can expose it, and bytes that happen to end in valid padding
    // are accepted. The test therefore asks that the plain text never appears, not that decryption
    // always throws.
    void anotherKeyNeverYieldsThePlainText() {
        const QString plain = QStringLiteral(R"({"id":"a1","title":"秘密"})");
        const QString base64 = WireCipher(QStringLiteral("http://10.0.0.2:7790"), kIvText).encrypt(plain);
        int refused = 0;
        for (int i = 0; i < 300; ++i) {
            // The last number runs from 3 to 302 and so never meets the 2 of the encrypting key.
            // These are key texts only; nothing connects to them, and numbers above 255 do no
            // harm.
            const WireCipher other(QStringLiteral("http://10.0.0.%1:7790").arg(i + 3), kIvText);
            try {
                QVERIFY(other.decrypt(base64) != plain);
            } catch (const CipherError &) {
                ++refused;
            }
        }
        // Most wrong keys fail the padding check; the few that pass give other text.
        QVERIFY(refused > 250);
    }

    // Qt's own base64 decoding skips characters it does not know unless told otherwise. These rows
    // pin down that the ciphers do not: the alphabet, the place and the number of '=' signs and
    // the block length must all be right.
    void malformedCipherTextIsRejected_data() {
        QTest::addColumn<QString>("text");
        // Even an empty plain text encrypts to one block of padding, so an empty cipher text can
        // never be genuine.
        QTest::newRow("empty") << "";
        QTest::newRow("length not a multiple of four") << "QUJD";
        QTest::newRow("missing padding") << "AAAAAAAAAAAAAAAAAAAAAA";
        QTest::newRow("URL-safe alphabet") << "AAAAAAAAAAAAAAAAAAAA-_==";
        QTest::newRow("white space") << "AAAAAAAAAAAA AAAAAAAAAA==";
        QTest::newRow("padding inside") << "AAAA=AAAAAAAAAAAAAAAAA==";
        QTest::newRow("three padding characters") << "AAAAAAAAAAAAAAAAAAAAA===";
        // Correct base64 for the three bytes "ABC", so the refusal has to come from the block
        // length: 3 is not a multiple of 16.
        QTest::newRow("decodes, but not whole blocks") << "QUJD";
        QTest::newRow("Chinese") << "加密的文本";
    }
    // Runs each text through both ciphers. The prefix is needed in the second call, because
    // without it StoredValueCipher would take the text for plain JSON and return it unchanged.
    void malformedCipherTextIsRejected() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(CipherError, WireCipher(QStringLiteral("k"), kIvText).decrypt(text));
        QVERIFY_THROWS_EXCEPTION(CipherError,
                                 StoredValueCipher(AppConfig{}).decrypt(QStringLiteral("encrypted_") + text));
    }

    void malformedUtf8IsReplacedNotRefused() {
        // WireCipher::encrypt takes a QString, which cannot carry malformed bytes, so the message
        // is made one layer lower. AesCtrCipher uses its key as given, hence the explicit
        // derivation to match what WireCipher("k") will use.
        const AesCtrCipher raw(WireCipher::deriveKeyText("k").toUtf8(), kIvText.toUtf8());
        const QByteArray base64 = raw.encrypt(QByteArrayView("ok \xff\xfe end"));
        const QString plain = WireCipher(QStringLiteral("k"), kIvText).decrypt(QString::fromLatin1(base64));
        // The bytes 0xFF and 0xFE occur nowhere in UTF-8, and each becomes one U+FFFD. The text
        // around them stays intact.
        QCOMPARE(plain, QStringLiteral("ok \uFFFD\uFFFD end"));
    }

    // The openssl tool, on the same key, vector and padded bytes, must produce the same bytes:
    // the peers of the wire depend on the exact counter-mode stream.
    void opensslCommandLineAgrees_data() {
        // Key and vector are raw bytes here, not texts, so that the second row can use values no
        // ASCII text could give.
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::newRow("configured texts") << AppConfig{}.storeKeyText().toUtf8() << kIvText.toUtf8();
        // Counter low half all ones: the second block carries into the upper 64 bits.
        QTest::newRow("counter carry") << QByteArray(32, '\x5a') << fromHexText("0000000000000001ffffffffffffffff");
    }
    void opensslCommandLineAgrees() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        // The tool is looked up on the PATH. A missing tool fails the test instead of skipping it,
        // so the agreement cannot silently go unchecked.
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        QVERIFY2(!openssl.isEmpty(), "openssl is installed by scripts/install-deps.sh");

        // The text is 41 bytes in UTF-8, 123 after repetition. 123 % 16 is 11, so 5 bytes of value
        // 5 are added and 128 bytes, eight blocks, are compared. Several blocks are needed for the
        // counter to advance at all.
        const QByteArray plain = QStringLiteral("任务：写周报，附件 report.pdf；") .toUtf8().repeated(3);
        // Gives 1 to 16, never 0: a text that already fills its last block gets a whole further
        // block, so the padding can always be removed without doubt.
        const qsizetype padding = 16 - plain.size() % 16;
        const QByteArray padded = plain + QByteArray(padding, static_cast<char>(padding));

        QProcess process;
        // The padding is added by hand above and -nopad keeps the tool from adding any, so both
        // sides encrypt the same bytes. Key and vector are passed in hexadecimal, as -K and -iv
        // expect.
        process.start(openssl, {"enc", "-aes-256-ctr", "-nopad", "-K", QString::fromLatin1(key.toHex()), "-iv",
                                QString::fromLatin1(iv.toHex())});
        QVERIFY(process.waitForStarted());
        process.write(padded);
        // The tool reads until end of input. Without closing the channel it would keep waiting and
        // waitForFinished would run into its timeout.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitCode(), 0);
        const QByteArray expected = process.readAllStandardOutput();
        QCOMPARE(expected.size(), padded.size());

        const AesCtrCipher cipher(key, iv);
        // encrypt takes the unpadded text, since it pads by itself, and returns base64, so it is
        // decoded before the comparison. The next line goes the other way and shows that decrypt
        // accepts the tool's output and removes the padding.
        QCOMPARE(decodeBase64Strictly(cipher.encrypt(plain)), expected);
        QCOMPARE(cipher.decrypt(expected.toBase64()), plain);
    }

    // A large answer is encrypted in pieces as it is made: whatever the pieces, the text is the
    // one encrypt() gives for the whole.
    void streamedEncryptionEqualsTheWhole_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("piece");
        // The lengths lie around the boundaries that matter: 3 bytes for a base64 group, 16 for a
        // cipher block, and 48 where both end together. The pieces of 1, 2 and 7 bytes cut across
        // these, so the stream must carry leftovers from one update to the next.
        for (const int length : {0, 1, 2, 3, 15, 16, 17, 47, 48, 49, 1000, 70001})
            for (const int piece : {1, 2, 3, 7, 16, 48, 4096})
                QTest::addRow("%d bytes in pieces of %d", length, piece) << length << piece;
    }
    void streamedEncryptionEqualsTheWhole() {
        QFETCH(int, length);
        QFETCH(int, piece);
        QByteArray plain(length, Qt::Uninitialized);
        // Since 7 and 26 share no factor, the text runs through all 26 letters before repeating.
        // That period does not match the 16-byte block, so swapped or repeated blocks change the
        // result.
        for (int i = 0; i < length; ++i)
            plain[i] = char('a' + (i * 7) % 26);
        const WireCipher cipher(QStringLiteral("http://127.0.0.1"), kIvText);
        AesCtrStream stream = cipher.stream();
        QByteArray pieces;
        // The last piece may be shorter: 17 bytes in pieces of 7 arrive as 7, 7 and 3. For length
        // 0 the loop does not run and finish() alone has to deliver the block of padding.
        for (int at = 0; at < length; at += piece)
            pieces += stream.update(QByteArrayView(plain).sliced(at, std::min(piece, length - at)));
        // Must come once, after the last update: it emits the bytes still held back together with
        // the padding. Without it the result would not be a complete cipher text.
        pieces += stream.finish();
        QCOMPARE(pieces, cipher.encryptBytes(plain));
        QCOMPARE(cipher.decryptBytes(pieces), plain);
    }

    // The fast reader of stored records must give what Json::parse gives, types included, and
    // refuse what it refuses with the same message.
    void jsonReaderMatchesJsonParse_data() {
        // Rows may be valid or invalid; none states which, because Json::parse is asked at run
        // time. A new case therefore needs just its text.
        QTest::addColumn<QString>("text");
        QTest::newRow("record") << QString::fromStdString(task("t1", "标题", "内容").dump());
        QTest::newRow("white space") << " \n{ \"a\" :\t[ 1 , -2 ,{} ,[]] ,\"b\":null }\r\n";
        QTest::newRow("escapes") << "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\", \"\\u00e9\\u4e2d\", \"\\ud83e\\udd6c\", \"a\\u0000b\"]";
        // Covers both ends of the 64-bit ranges: the largest and smallest signed values and
        // 18446744073709551615, which fits only an unsigned number. The reader must choose the
        // same number type as Json::parse for each.
        QTest::newRow("integers") << "[0, -0, 7, -7, 9223372036854775807, -9223372036854775808, 18446744073709551615]";
        // One step beyond either end no integer type fits, and the library falls back to a
        // floating-point number. The reader must do the same instead of wrapping around.
        QTest::newRow("beyond 64 bits") << "[18446744073709551616, -9223372036854775809]";
        QTest::newRow("fractions and exponents") << "[1.5, -0.25, 1e3, 2E-2, 4291611852.0]";
        QTest::newRow("repeated key") << R"({"a":1,"b":2,"a":3})";
        QTest::newRow("scalars") << "true";
        // Must stay within kMaxJsonDepth: beyond it readJson throws std::invalid_argument, which
        // the test function does not catch, as it compares parse errors alone.
        QTest::newRow("nested") << QString("[").repeated(200) + QString("]").repeated(200);
        QTest::newRow("byte order mark") << QString::fromUtf8("\xEF\xBB\xBF{}");
        QTest::newRow("empty") << "";
        QTest::newRow("trailing comma") << R"({"a":1,})";
        QTest::newRow("leading zero") << "[01]";
        QTest::newRow("lone surrogate") << "[\"\\ud83e\"]";
        QTest::newRow("control character") << "[\"a\tb\"]";
        QTest::newRow("unterminated") << "{\"a\":\"b";
        QTest::newRow("two documents") << "{} {}";
        QTest::newRow("bad word") << "[tru]";
        QTest::newRow("bad escape") << "[\"\\x\"]";
    }
    // First records what Json::parse does, a value or an error text, then holds readJson to it.
    // All four combinations are covered: two values are compared, two messages are compared, and a
    // disagreement fails in either direction.
    void jsonReaderMatchesJsonParse() {
        QFETCH(QString, text);
        const std::string utf8 = text.toStdString();
        std::optional<Json> expected;
        QString expectedError;
        try {
            expected = Json::parse(utf8);
        } catch (const Json::parse_error &error) {
            expectedError = error.what();
        }
        try {
            const Json actual = readJson(utf8);
            // An empty optional means that Json::parse threw, so getting here at all shows the
            // reader to be too lenient.
            QVERIFY2(expected, "parsed what Json::parse refuses");
            // Comparing dumps would miss a signed number that should be unsigned, because both
            // print alike; sameShape compares the types as well.
            QVERIFY2(sameShape(actual, *expected), actual.dump().c_str());
        } catch (const Json::parse_error &error) {
            // If Json::parse had accepted the text, expectedError is still empty and the
            // comparison fails, which catches a reader that is too strict.
            QCOMPARE(QString(error.what()), expectedError);
        }
    }

    // JSON from outside nested deeper than any of ours is refused where it is read, rather than
    // ending the process on its stack when the value is copied or written.
    void deeplyNestedJsonIsRefused_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("read");
        // Gives depth opening brackets followed by as many closing ones, so nested(2) is "[[]]"
        // and counts as two levels.
        const auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
        QTest::newRow("at the limit") << nested(kMaxJsonDepth) << true;
        QTest::newRow("one level beyond") << nested(kMaxJsonDepth + 1) << false;
        QTest::newRow("objects count too") << QByteArray(R"({"a":)").repeated(kMaxJsonDepth + 1) + "1" +
                                                  QByteArray(kMaxJsonDepth + 1, '}') << false;
        // The many brackets stand inside a string, so the real depth is 1. The escaped quote after
        // them checks that a depth count does not take it for the end of the string.
        QTest::newRow("brackets inside texts do not")
            << "[\"" + nested(kMaxJsonDepth + 1) + "\\\"\"]" << true;
        // Deep enough that a recursive walk could exhaust the stack, so the refusal has to come
        // before any value is built or visited recursively.
        QTest::newRow("200000 levels") << nested(200000) << false;
    }
    void deeplyNestedJsonIsRefused() {
        QFETCH(QByteArray, text);
        QFETCH(bool, read);
        const std::string_view view(text.constData(), size_t(text.size()));
        if (read) {
            QCOMPARE(QByteArray::fromStdString(readJson(view).dump()),
                     QByteArray::fromStdString(Json::parse(view).dump()));
            return;
        }
        // The library's parse_error does not derive from std::invalid_argument, so this also
        // proves that the depth limit was the reason and not the syntax. Both ways of reading are
        // held to the same limit.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)readJson(view));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)parseJson(view));
    }

    // --- record store through the DataService ---

    void freshDirectoryGetsDatabaseWithEmptyTable() {
        // Neither of the two directories exists yet, so the service has to create the whole path
        // before SQLite can create the file.
        const QString nested = m_dir->filePath(QStringLiteral("com.orvane/plenk"));
        DataService service(nested, AppConfig{});
        const ResultEnvelope loaded = QCoro::waitFor(service.execute(DbAction::Load, "plenk", "n", nullptr));
        QVERIFY(loaded.success);
        QCOMPARE_JSON(loaded.data, Json::array());
        QCOMPARE(service.databasePath(), QDir(nested).filePath("plenk.db"));
        QVERIFY(QFile::exists(service.databasePath()));
        // Closes the service's connection before another one inspects the file.
        QCoro::waitFor(service.closeConnections());

        // cid, name, type, notnull, default, pk
        const QList<QStringList> columns = RawDatabase(service.databasePath()).rows("PRAGMA table_info(store)");
        // The id alone is the primary key; type is an ordinary column. An id is therefore unique
        // across all types, the rule that putOverAnotherKindIsRefused depends on.
        const QList<QStringList> expected = {{"0", "id", "TEXT", "1", "", "1"},
                                             {"1", "type", "TEXT", "1", "", "0"},
                                             {"2", "value", "TEXT", "1", "", "0"},
                                             {"3", "createdAt", "TEXT", "1", "", "0"},
                                             {"4", "updatedAt", "TEXT", "1", "", "0"}};
        QCOMPARE(columns, expected);
    }

    void putLoadGetRoundTripStoresEncrypted() {
        const Json first = task("t1", "买菜");
        QVERIFY(runOk(DbAction::Put, "plenk", first).success);
        // A record may carry a "key" beside its "id", and then the key names the row. The record
        // itself is stored unchanged with both, which is why the later get for "k9" returns it
        // with id "ignored-id".
        Json keyed = task("ignored-id", "keyed");
        keyed["key"] = "k9";
        QVERIFY(runOk(DbAction::Put, "plenk", keyed).success);

        const ResultEnvelope loaded = runOk(DbAction::Load, "plenk");
        QCOMPARE_JSON(loaded.data, Json::array({first, keyed}));
        QCOMPARE_JSON(runOk(DbAction::Get, "plenk", "t1").data, first);
        QCOMPARE_JSON(runOk(DbAction::Get, "plenk", "k9").data, keyed);
        QCOMPARE_JSON(runOk(DbAction::Get, "category", "t1").data, Json(nullptr)); // same key, other type

        const QString value = RawDatabase(databasePath()).value("t1");
        QVERIFY(value.startsWith("encrypted_"));
        QVERIFY(!value.contains(QStringLiteral("买菜")));
        // Byte for byte the dump of the record, so neither the key order nor the fields are
        // altered on the way into the store.
        QCOMPARE(storedPlainText("t1"), QString::fromStdString(first.dump()));
    }

    void missingRowsAreNoError() {
        // Asking for an absent id succeeds with null data, so a caller has to look at data and not
        // at success to learn whether a record exists. Deleting an absent id counts as done.
        const ResultEnvelope got = run(DbAction::Get, "plenk", "nope");
        QVERIFY(got.success);
        QCOMPARE_JSON(got.data, Json(nullptr));
        QVERIFY(run(DbAction::Delete, "plenk", "nope").success);
    }

    void lazyFieldsAreShortenedOnLoadAndCompletedOnPut() {
        // 120 UTF-16 code units, Chinese and ASCII mixed.
        const std::string content = QStringLiteral("周报内容abcdef").repeated(12).toStdString();
        Json record = task("lazy", "周报", content);
        // Names the fields to shorten, separated by '|'. A load cuts each of them to at most 50
        // UTF-16 code units, while a get returns them whole.
        record["lazyFields"] = "content|title";
        QVERIFY(runOk(DbAction::Put, "plenk", record).success);

        // The content is 12 repetitions of 10 code units, so the expected 50 are the first five
        // repetitions. Counting UTF-8 bytes instead would cut much earlier, as each Chinese
        // character takes three.
        const Json listed = runOk(DbAction::Load, "plenk").data.at(0);
        QCOMPARE(QString::fromStdString(listed["content"].get<std::string>()),
                 QString::fromStdString(content).left(50));
        QCOMPARE_JSON(listed["title"], record["title"]); // shorter than 50: whole
        // Marks the map as incomplete. A later put reads this flag to know that the lazy fields
        // must not be trusted to be whole.
        QCOMPARE_JSON(listed["loaded"], Json(false));

        const Json full = runOk(DbAction::Get, "plenk", "lazy").data;
        QCOMPARE_JSON(full, record);

        // Saving the shortened map from the list keeps the full text.
        Json edited = listed;
        edited["title"] = "周报（改）";
        QVERIFY(runOk(DbAction::Put, "plenk", edited).success);
        const Json stored = Json::parse(storedPlainText("lazy").toStdString());
        QCOMPARE_JSON(stored["content"], Json(content));
        QCOMPARE_JSON(stored["loaded"], Json(true));
        QCOMPARE_JSON(stored["title"], Json("周报"));        // lazy fields are taken from the store
        // Commit 0 is the first put and commit 1 this one, as the load and the get published
        // nothing.
        QCOMPARE_JSON(commitAt(1).params, edited);          // the caller's map is not changed
    }

    void shortenedTextNeverSplitsASurrogatePair() {
        // The emoji takes two UTF-16 code units, numbers 50 and 51 here. A plain cut at 50 would
        // keep half of it, which cannot be written as valid UTF-8, so the shortened text ends at
        // 49.
        Json record = task("emoji", "t", QString(49, QLatin1Char('a')).toStdString() + "🥬tail");
        record["lazyFields"] = "content";
        QVERIFY(runOk(DbAction::Put, "plenk", record).success);
        const Json listed = runOk(DbAction::Load, "plenk").data.at(0);
        QCOMPARE_JSON(listed["content"], Json(QString(49, QLatin1Char('a')).toStdString()));
    }

    void recordWithoutLazyFieldsIsStoredUnchanged() {
        Json record = task("plain", "标题", std::string(120, 'x'));
        // With loaded == false but no lazy fields there is nothing to complete from the store. The
        // flag stays false and the 120 characters come back uncut, so shortening depends on
        // lazyFields and not on the length.
        record["loaded"] = false;
        QVERIFY(runOk(DbAction::Put, "plenk", record).success);
        QCOMPARE_JSON(runOk(DbAction::Load, "plenk").data, Json::array({record}));
        QCOMPARE_JSON(runOk(DbAction::Get, "plenk", "plain").data, record);
    }

    void plainJsonRowIsReadThenWrittenEncrypted() {
        QVERIFY(runOk(DbAction::Load, "plenk").success); // creates the table
        const Json record = task("old", "旧数据");
        // The temporary RawDatabase closes its connection at the end of this statement, before the
        // service touches the file again.
        RawDatabase(databasePath())
            .exec("INSERT INTO store VALUES (?,?,?,?,?)",
                  {"old", "plenk", QString::fromStdString(record.dump()), "2024-05-01T09:30:15.123",
                   "2024-05-01T09:30:15.123"});
        QCOMPARE_JSON(runOk(DbAction::Load, "plenk").data, Json::array({record}));
        QCOMPARE_JSON(runOk(DbAction::Get, "plenk", "old").data, record);

        // Reading leaves the plain row as it is; the next put of the record replaces it with an
        // encrypted value.
        QVERIFY(runOk(DbAction::Put, "plenk", record).success);
        QVERIFY(RawDatabase(databasePath()).value("old").startsWith("encrypted_"));
        QCOMPARE_JSON(runOk(DbAction::Get, "plenk", "old").data, record);
    }

    // A plain row with bytes that are no UTF-8 reads like an encrypted one: those bytes become
    // U+FFFD. The reader itself refuses them as Json::parse does, so nothing that cannot be
    // written as JSON again is ever read.
    void plainRowWithMalformedUtf8ReadsWithReplacements() {
        QVERIFY(runOk(DbAction::Load, "plenk").success); // creates the table
        // {"id":"odd","title":"a<0x81>b"}
        RawDatabase(databasePath())
            .exec("INSERT INTO store VALUES (?,?,"
                  "CAST(X'7B226964223A226F6464222C227469746C65223A22618162227D' AS TEXT),?,?)",
                  {"odd", "plenk", "2024-05-01T09:30:15.123", "2024-05-01T09:30:15.123"});
        const Json loaded = runOk(DbAction::Load, "plenk").data;
        QCOMPARE_JSON(loaded, Json::array({Json{{"id", "odd"}, {"title", "a\uFFFDb"}}}));
        QVERIFY_THROWS_EXCEPTION(Json::parse_error, (void)readJson("{\"title\":\"a\x81\"}"));
    }

    // One damaged row never hides the others: it is left out of the load, named once in the
    // log and by unreadableRows, and a get of it fails with its id.
    void unreadableStoredValueIsLeftOutOfTheLoad() {
        QVERIFY(runOk(DbAction::Put, "plenk", task("good", "ok")).success);
        // The prefix makes the service decrypt this value, and '@' is not in the base64 alphabet,
        // so it fails before any JSON is read.
        RawDatabase(databasePath())
            .exec("INSERT INTO store VALUES (?,?,?,?,?)", {"bad", "plenk", "encrypted_@@@@", "x", "x"});
        // Has to be registered before the load that logs the warning. Qt Test also fails the test
        // if the message never comes, so this line checks the warning as well as hiding it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("1 plenk rows cannot be read.*: bad \\(first error: "
                                                              "The stored record \"bad\" cannot be read"));
        const ResultEnvelope loaded = runOk(DbAction::Load, "plenk");
        QVERIFY(loaded.success);
        QCOMPARE(loaded.data.size(), size_t(1));
        QCOMPARE_JSON(loaded.data[0]["id"], Json("good"));
        QCOMPARE(m_service->unreadableRows("plenk"), QStringList{"bad"});
        QVERIFY(runOk(DbAction::Load, "plenk").success); // the same rows again: no second warning
        const ResultEnvelope got = run(DbAction::Get, "plenk", "bad");
        QVERIFY2(!got.success && got.message.contains("\"bad\""), qPrintable(got.message));

        // A put of the same type may replace a damaged row without being able to read it. That is
        // the way to repair one, and the next load then clears the list of unreadable rows.
        QVERIFY(runOk(DbAction::Put, "plenk", task("bad", "repaired")).success);
        QCOMPARE(runOk(DbAction::Load, "plenk").data.size(), size_t(2));
        QCOMPARE(m_service->unreadableRows("plenk"), QStringList());
    }

    // A record nested deeper than kMaxRecordDepth would carry every later load answer past what
    // the readers take (a field 510 levels deep made every load nest 513, past the 512 of the
    // remote client): refused at put, of any type, and left out of a load when it comes with
    // an imported database.
    void deeplyNestedRecordsAreRefused_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("stored");
        QTest::newRow("task at the limit") << "plenk" << int(DbAction::Put) << kMaxRecordDepth << true;
        QTest::newRow("task one level beyond") << "plenk" << int(DbAction::Put) << kMaxRecordDepth + 1 << false;
        // 510 levels for the record's own nesting is far past the limit of 64, yet shallow enough
        // for the JSON readers, so this row shows that the record limit acts on its own.
        QTest::newRow("task 510 levels deep") << "plenk" << int(DbAction::Put) << 510 << false;
        QTest::newRow("other type beyond") << "notes" << int(DbAction::Put) << kMaxRecordDepth + 1 << false;
        QTest::newRow("putMany at the limit") << "notes" << int(DbAction::PutMany) << kMaxRecordDepth << true;
        QTest::newRow("putMany, one beyond") << "notes" << int(DbAction::PutMany) << kMaxRecordDepth + 1 << false;
    }
    void deeplyNestedRecordsAreRefused() {
        QFETCH(QString, type);
        QFETCH(int, action);
        QFETCH(int, depth);
        QFETCH(bool, stored);
        // The record is level 1; "extra" adds the rest, arrays and objects in turn.
        Json record = task("deep", "深");
        Json nested = Json::array();
        // The record and the innermost array make two levels, and the loop adds depth - 2 more.
        // For 64 it runs 62 times; the check of jsonDepth below confirms the sum.
        for (int level = 2; level < depth; ++level)
            nested = level % 2 ? Json::array({std::move(nested)}) : Json{{"a", std::move(nested)}};
        record["extra"] = std::move(nested);
        QCOMPARE(jsonDepth(record), depth);
        // In the putMany case a good record comes first. When the deep one is refused the load
        // below must still be empty, so all records are checked before the first is written.
        const Json params = DbAction(action) == DbAction::Put ? record : Json::array({task("flat", "平"), record});
        const ResultEnvelope envelope = run(DbAction(action), type, params);
        QCOMPARE(envelope.success, stored);
        if (stored) {
            QCOMPARE_JSON(runOk(DbAction::Get, type, "deep").data, record);
            return;
        }
        // The message has to name the offending record, since in a putMany the caller could not
        // tell otherwise which one was meant.
        QVERIFY2(envelope.message.startsWith("Invalid argument") && envelope.message.contains("\"deep\"") &&
                     envelope.message.contains("64 levels"),
                 qPrintable(envelope.message));
        // Refused before the action was announced, so followers never hear of a put that could not
        // take place.
        QCOMPARE(m_commits->size(), 0);
        QCOMPARE_JSON(runOk(DbAction::Load, type).data, Json::array());
    }

    // A deep record that reaches the file another way (an imported archive, an older version)
    // is left out of the load like any unreadable row.
    void deeplyNestedStoredRowIsLeftOutOfTheLoad() {
        QVERIFY(runOk(DbAction::Put, "plenk", task("good", "ok")).success);
        Json deep = task("deep", "深");
        Json nested = Json::array();
        // Adds 198 arrays around the innermost one, which with the record itself makes 200 levels:
        // past the record limit of 64, but still readable as JSON.
        for (int level = 2; level < 200; ++level)
            nested = Json::array({std::move(nested)});
        deep["extra"] = std::move(nested);
        // Encrypted with the default configuration like any genuine row, so it decrypts and parses
        // properly and its depth is the one reason to leave it out.
        RawDatabase(databasePath())
            .exec("INSERT INTO store VALUES (?,?,?,?,?)",
                  {"deep", "plenk", StoredValueCipher(AppConfig{}).encrypt(QString::fromStdString(deep.dump())), "x", "x"});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("1 plenk rows cannot be read.*: deep \\(first error: "
                                                              "The stored record \"deep\" nests deeper than 64 levels"));
        const ResultEnvelope loaded = runOk(DbAction::Load, "plenk");
        QCOMPARE(loaded.data.size(), size_t(1));
        QCOMPARE_JSON(loaded.data[0]["id"], Json("good"));
        QCOMPARE(m_service->unreadableRows("plenk"), QStringList{"deep"});
    }

    // Large loads are decoded in parallel: row order, shortening and errors stay as for small ones.
    void largeLoadKeepsRowOrderAndLeavesOutBadRows() {
        Json records = Json::array();
        // Odd records name content as a lazy field, even ones name nothing. A load must then give
        // 50 characters and loaded == false for the odd, 60 and true for the even, which shows any
        // mix-up between neighbouring rows.
        for (int i = 0; i < 1500; ++i) {
            Json record = task("r" + std::to_string(i), "t", std::string(60, 'c'));
            record["lazyFields"] = i % 2 ? "content" : "";
            records.push_back(record);
        }
        QVERIFY(runOk(DbAction::PutMany, "plenk", records).success);
        const Json loaded = runOk(DbAction::Load, "plenk").data;
        QCOMPARE(loaded.size(), size_t(1500));
        for (int i : {0, 1, 777, 1499}) {
            QCOMPARE_JSON(loaded[i]["id"], records[i]["id"]);
            QCOMPARE(loaded[i]["content"].get<std::string>().size(), size_t(i % 2 ? 50 : 60));
            QCOMPARE(loaded[i]["loaded"].get<bool>(), i % 2 == 0);
        }

        // Without the prefix the value is taken as plain JSON, and a lone brace is an unfinished
        // document. The row comes after 1500 good ones, which must keep both their number and
        // their order.
        RawDatabase(databasePath()).exec("INSERT INTO store VALUES (?,?,?,?,?)", {"broken", "plenk", "{", "x", "x"});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("1 plenk rows cannot be read.*: broken "));
        const ResultEnvelope rest = runOk(DbAction::Load, "plenk");
        QCOMPARE(rest.data.size(), size_t(1500));
        QCOMPARE_JSON(rest.data[1499]["id"], records[1499]["id"]);
        QCOMPARE(m_service->unreadableRows("plenk"), QStringList{"broken"});
    }

    void clearEmptiesEveryType() {
        QVERIFY(runOk(DbAction::Put, "plenk", task("t1", "a")).success);
        QVERIFY(runOk(DbAction::Put, "category", category("c1", "工作")).success);
        QVERIFY(runOk(DbAction::Put, "setting",
                      Json{{"id", "s1"}, {"createdAt", "2024-05-01"}, {"updatedAt", "2024-05-01"}})
                    .success);
        // Forgets the three puts, so the commit of the clear is number 0 below.
        m_commits->clear();

        // The name given to a clear does not limit it: all types are emptied. The commit still
        // carries that name, with null as its params.
        QVERIFY(runOk(DbAction::Clear, "setting").success);
        for (const char *type : {"plenk", "category", "setting"})
            QCOMPARE_JSON(runOk(DbAction::Load, type).data, Json::array());
        QCOMPARE(m_commits->size(), 1);
        QCOMPARE(commitAt(0).name, "setting");
        QCOMPARE(commitAt(0).action, "clear");
        QCOMPARE_JSON(commitAt(0).params, Json(nullptr));
    }

    // The key is the id alone: a put of one kind over the id of another would delete that
    // record (a put of an unknown kind with the settings' id lost the settings). Refused, and
    // nothing of the action is written; a put of the same kind still replaces.
    void putOverAnotherKindIsRefused_data() {
        QTest::addColumn<QString>("storedType");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("action");
        const Json setting{{"id", "s1"}, {"createdAt", "2024-05-01T09:30:15.123"}, {"updatedAt", "2024-05-01T09:30:15.123"}};
        QTest::newRow("unknown kind over the settings") << "setting" << "zzz" << int(DbAction::Put);
        QTest::newRow("task over a category") << "category" << "plenk" << int(DbAction::Put);
        QTest::newRow("category over a task") << "plenk" << "category" << int(DbAction::Put);
        QTest::newRow("settings over a task") << "plenk" << "setting" << int(DbAction::Put);
        QTest::newRow("putMany: one of three over the settings") << "setting" << "zzz" << int(DbAction::PutMany);
        QTest::newRow("putMany: one of three over a category") << "category" << "plenk" << int(DbAction::PutMany);
    }
    void putOverAnotherKindIsRefused() {
        QFETCH(QString, storedType);
        QFETCH(QString, type);
        QFETCH(int, action);
        // Makes a valid record of the given kind, so that a refusal can only come from the id
        // being taken. Any kind other than the two named, "zzz" included, gets the shape of a
        // setting.
        const auto recordOf = [](const QString &kind, const std::string &id) {
            if (kind == "plenk")
                return task(id, "任务 " + id);
            if (kind == "category")
                return category(id, "分类 " + id);
            return Json{{"id", id}, {"initialized", true}, {"serverPassword", "123456"},
                        {"createdAt", "2024-05-01T09:30:15.123"}, {"updatedAt", "2024-05-01T09:30:15.123"}};
        };
        const Json stored = recordOf(storedType, "taken");
        QVERIFY(runOk(DbAction::Put, storedType, stored).success);
        const int commitsBefore = int(m_commits->size());

        const Json intruder = recordOf(type, "taken");
        // The conflicting record stands between two new ones. Checking before and after it shows
        // that neither the earlier nor the later record is written when one is refused.
        const Json params = DbAction(action) == DbAction::Put
                                ? intruder
                                : Json::array({recordOf(type, "new1"), intruder, recordOf(type, "new2")});
        const ResultEnvelope envelope = run(DbAction(action), type, params);
        QVERIFY(!envelope.success);
        // The message names both the taken id and the kind that holds it.
        QVERIFY2(envelope.message.startsWith("Invalid argument") && envelope.message.contains("\"taken\"") &&
                     envelope.message.contains(storedType),
                 qPrintable(envelope.message));
        QCOMPARE_JSON(envelope.data, Json(nullptr));
        // The record of the other kind is as it was, and nothing of the action was written.
        QCOMPARE_JSON(runOk(DbAction::Get, storedType, "taken").data, stored);
        QCOMPARE_JSON(runOk(DbAction::Load, type).data, Json::array());
        // Looks at the whole table rather than one type, so a row stored under an unexpected type
        // would show up too.
        QCOMPARE(RawDatabase(databasePath()).rows("SELECT id, type FROM store"),
                 (QList<QStringList>{{"taken", storedType}}));
        // The action was announced when it started, like any write that then fails.
        QCOMPARE(int(m_commits->size()), commitsBefore + 1);

        // The same kind replaces its own row.
        Json changed = stored;
        changed["updatedAt"] = "2024-06-01T09:30:15.123";
        QVERIFY(runOk(DbAction::Put, storedType, changed).success);
        QCOMPARE_JSON(runOk(DbAction::Get, storedType, "taken").data, changed);
    }

    void failedWriteIsStillAnnounced() {
        Json record = task("t1", "no dates");
        // A missing date passes the checks on the record and is stopped by the NOT NULL column.
        // Its extended SQLite code is 19 + 5 * 256 = 1299.
        record.erase("createdAt");
        const ResultEnvelope envelope = run(DbAction::Put, "plenk", record);
        QVERIFY(!envelope.success);
        QVERIFY2(envelope.message.contains("executing statement"), qPrintable(envelope.message));
        QVERIFY2(envelope.message.contains("1299"), qPrintable(envelope.message)); // SQLITE_CONSTRAINT_NOTNULL
        QCOMPARE_JSON(envelope.data, Json(nullptr));
        QCOMPARE(m_commits->size(), 1);
        QCOMPARE(commitAt(0).action, "put");
        // The commit chain has moved on although nothing was stored, so the next commit will name
        // this one as its predecessor.
        QCOMPARE(m_service->currentCommitId(), commitAt(0).commitId);
        QCOMPARE_JSON(runOk(DbAction::Load, "plenk").data, Json::array());
    }

    void databaseThatCannotOpenFailsTheAction() {
        // An ordinary file takes the place where a directory would be needed, so "file/below"
        // cannot be created and SQLite finds no place for its database.
        QFile blocker(m_dir->filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        DataService service(m_dir->filePath("file/below"), AppConfig{});
        const ResultEnvelope envelope = QCoro::waitFor(service.execute(DbAction::Load, "plenk", "n", nullptr));
        QVERIFY(!envelope.success);
        QVERIFY2(envelope.message.contains("opening the database"), qPrintable(envelope.message));
        QVERIFY2(envelope.message.contains("(14)"), qPrintable(envelope.message)); // SQLITE_CANTOPEN

        // Not an SQLite file: the CREATE TABLE statement fails.
        QFile junk(databasePath());
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'j'));
        junk.close();
        const ResultEnvelope notDatabase = run(DbAction::Load, "plenk");
        QVERIFY(!notDatabase.success);
        QVERIFY2(notDatabase.message.contains("while executing,") && notDatabase.message.contains("(26)"),
                 qPrintable(notDatabase.message));
    }

    void commitsChainAndCarryTheRequest() {
        // Before the first write the last commit id is empty, and the first commit then carries
        // that empty text as its predecessor.
        QCOMPARE_JSON(run(DbAction::Stat, "plenk").data, (Json{{"lastCommitId", ""}}));
        // Followers connect queued; the commit type crosses the event queue.
        QStringList queued;
        // A queued connection copies the argument into an event, which works only for a type known
        // to Qt's meta-type system. The direct connection of the spy would not reveal a type that
        // is unfit for this.
        connect(m_service.get(), &DataService::commitPublished, this,
                [&queued](const CommitMessage &commit) { queued << commit.commitId; }, Qt::QueuedConnection);
        const Json record = task("t1", "a");
        QVERIFY(runOk(DbAction::Put, "plenk", record).success);
        QVERIFY(runOk(DbAction::Load, "plenk").success);
        QVERIFY(runOk(DbAction::Get, "plenk", "t1").success);
        QVERIFY(runOk(DbAction::Delete, "plenk", "t1").success);
        QCOMPARE(m_commits->size(), 2); // load and get publish nothing

        const CommitMessage put = commitAt(0);
        QCOMPARE(put.lastCommitId, "");
        QCOMPARE(put.nodeId, "node1");
        QCOMPARE(put.name, "plenk");
        QCOMPARE(put.action, "put");
        QCOMPARE_JSON(put.params, record);
        // One to six characters from 24 symbols, the ten digits and the letters a to n.
        QVERIFY(QRegularExpression("^[0-9a-n]{1,6}$").match(put.commitId).hasMatch());
        const CommitMessage deleted = commitAt(1);
        QCOMPARE(deleted.lastCommitId, put.commitId);
        QCOMPARE(deleted.action, "delete");
        QCOMPARE_JSON(deleted.params, Json("t1"));
        QCOMPARE(m_service->currentCommitId(), deleted.commitId);
        QCOMPARE_JSON(run(DbAction::Stat, "plenk").data, (Json{{"lastCommitId", toStd(deleted.commitId)}}));
        // Queued slots run when the event loop turns, so the list may not be complete yet.
        // QTRY_COMPARE keeps processing events until it matches or time runs out.
        QTRY_COMPARE(queued, QStringList({put.commitId, deleted.commitId}));
    }

    void statementsKeepTheOrderOfTheirActions() {
        // The tasks start when execute is called and are kept here so that 42 actions are under
        // way at once. Nothing is awaited until all have been issued.
        std::vector<QCoro::Task<ResultEnvelope>> pending;
        for (int i = 0; i < 40; ++i)
            pending.push_back(m_service->execute(DbAction::Put, "plenk", "n", task("t" + std::to_string(i), "a")));
        pending.push_back(m_service->execute(DbAction::Delete, "plenk", "n", "t7"));
        pending.push_back(m_service->execute(DbAction::Load, "plenk", "n", nullptr));
        // 40 puts and one delete; the load adds none. The count is already complete before any
        // task was waited for, so commits follow the order of the calls and not the order in which
        // statements finish.
        QCOMPARE(m_commits->size(), 41); // announced as each action starts
        for (int i = 1; i < 41; ++i)
            QCOMPARE(commitAt(i).lastCommitId, commitAt(i - 1).commitId);
        // Waiting for the last action alone is enough to see the effect of all earlier ones: 40
        // records less "t7" leaves 39. Had the load overtaken a put or the delete, the number
        // would differ.
        const ResultEnvelope loaded = QCoro::waitFor(pending.back());
        QCOMPARE(loaded.data.size(), size_t(39));
        for (auto &task : pending)
            QVERIFY(QCoro::waitFor(task).success);
    }

    void putManyStoresAllAndPublishesOneCommit() {
        const Json records = Json::array({task("a", "1"), task("b", "2"), task("c", "3")});
        const ResultEnvelope envelope = runOk(DbAction::PutMany, "plenk", records);
        QVERIFY(envelope.success);
        // One null for each record, in place of a result per statement. The deleteMany below gives
        // the same, and an id that does not exist counts as a success there too.
        QCOMPARE_JSON(envelope.data, Json::array({nullptr, nullptr, nullptr}));
        QCOMPARE_JSON(runOk(DbAction::Load, "plenk").data, records);
        QCOMPARE(m_commits->size(), 1);
        QCOMPARE(commitAt(0).action, "putMany");
        QCOMPARE_JSON(commitAt(0).params, records);

        const ResultEnvelope removed = runOk(DbAction::DeleteMany, "plenk", Json::array({"a", "c", "missing"}));
        QCOMPARE_JSON(removed.data, Json::array({nullptr, nullptr, nullptr}));
        QCOMPARE_JSON(runOk(DbAction::Load, "plenk").data, Json::array({task("b", "2")}));
        QCOMPARE(m_commits->size(), 2);
    }

    // One failing statement fails the action but undoes nothing else: as if each put ran alone.
    void putManyStatementsSucceedOrFailOnTheirOwn() {
        Json broken = task("b", "no date");
        // A null date, like a missing one, passes the checks and fails at the NOT NULL column. The
        // failure thus happens while writing, when the action can no longer be refused as a whole.
        broken["updatedAt"] = nullptr;
        const ResultEnvelope envelope = run(DbAction::PutMany, "plenk", Json::array({task("a", "1"), broken, task("c", "3")}));
        QVERIFY(!envelope.success);
        QVERIFY2(envelope.message.contains("1299"), qPrintable(envelope.message));
        // Record "c" comes after the failing one and is stored all the same, so the remaining
        // statements still run. A caller that sees success == false must not assume that nothing
        // was written.
        QCOMPARE_JSON(runOk(DbAction::Load, "plenk").data, Json::array({task("a", "1"), task("c", "3")}));
        QCOMPARE(m_commits->size(), 1);
    }

    void wrongParamsFailWithoutCommit_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("params");
        QTest::newRow("get with a number") << int(DbAction::Get) << "5";
        QTest::newRow("get with nothing") << int(DbAction::Get) << "null";
        QTest::newRow("delete with a map") << int(DbAction::Delete) << R"({"id":"t1"})";
        QTest::newRow("put without key or id") << int(DbAction::Put) << R"({"title":"x"})";
        QTest::newRow("put with a number id") << int(DbAction::Put) << R"({"id":7})";
        QTest::newRow("put of a list") << int(DbAction::Put) << R"(["t1"])";
        QTest::newRow("putMany of a map") << int(DbAction::PutMany) << R"({"id":"t1"})";
        // The good record comes first, and the empty result at the end of the test shows that it
        // was not written: the whole list is checked before anything is stored.
        QTest::newRow("putMany with one keyless record") << int(DbAction::PutMany)
                                                         << R"([{"id":"a","createdAt":"x","updatedAt":"x"},{}])";
        QTest::newRow("deleteMany with a number") << int(DbAction::DeleteMany) << R"(["a",3])";
    }
    void wrongParamsFailWithoutCommit() {
        QFETCH(int, action);
        QFETCH(QString, params);
        const ResultEnvelope envelope = run(DbAction(action), "plenk", Json::parse(params.toStdString()));
        QVERIFY(!envelope.success);
        QVERIFY2(envelope.message.startsWith("Invalid argument"), qPrintable(envelope.message));
        // Wrong params are noticed before the action is announced, so there is no commit, and the
        // last commit id stays empty. This is the difference from failedWriteIsStillAnnounced,
        // where SQLite is the one that refuses.
        QCOMPARE(m_commits->size(), 0);
        QCOMPARE(m_service->currentCommitId(), "");
        QCOMPARE_JSON(runOk(DbAction::Load, "plenk").data, Json::array()); // nothing written
    }

    // A record that its kind cannot read would stop every later load of its type: refused.
    void unreadableRecordsAreRefusedWithoutWriting_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("field");
        // A faultless record to stand beside the bad one in the putMany row; the load below must
        // not find it.
        const std::string good = task("ok", "fine").dump();
        QTest::newRow("task date") << "plenk" << int(DbAction::Put)
                                   << R"({"id":"p1","createdAt":"2024-05-01","updatedAt":"garbage"})"
                                   << "updatedAt";
        QTest::newRow("task doneAt")
            << "plenk" << int(DbAction::Put)
            << R"({"id":"p1","createdAt":"2024-05-01","updatedAt":"2024-05-01","doneAt":5})"
            << "doneAt";
        QTest::newRow("category colour")
            << "category" << int(DbAction::Put)
            << R"({"id":"p1","createdAt":"2024-05-01","updatedAt":"2024-05-01","color":"red"})"
            << "color";
        QTest::newRow("setting port")
            << "setting" << int(DbAction::Put)
            << R"({"id":"p1","createdAt":"2024-05-01","updatedAt":"2024-05-01","serverPort":"x"})"
            << "serverPort";
        QTest::newRow("one bad among good")
            << "plenk" << int(DbAction::PutMany)
            << QString::fromStdString("[" + good + R"(,{"id":"p1","title":7}])") << "title";
    }
    void unreadableRecordsAreRefusedWithoutWriting() {
        QFETCH(QString, type);
        QFETCH(int, action);
        QFETCH(QString, params);
        QFETCH(QString, field);
        const ResultEnvelope envelope = run(DbAction(action), type, Json::parse(params.toStdString()));
        QVERIFY(!envelope.success);
        // The message has to give both the id and the field in quotes, so that one bad record
        // among many can be found.
        QVERIFY2(envelope.message.contains("\"p1\"") && envelope.message.contains("\"" + field + "\""),
                 qPrintable(envelope.message));
        QCOMPARE(m_commits->size(), 0);
        QCOMPARE_JSON(runOk(DbAction::Load, type).data, Json::array());
    }

    void recordsOfOtherTypesAreStoredAsGiven() {
        // The same kind of values that are refused for plenk and category. For a type the store
        // has no reader for, it asks for a usable id and stores the rest untouched, though the
        // depth limit still applies.
        const Json note{{"id", "n1"}, {"createdAt", "garbage"}, {"updatedAt", "garbage"}, {"color", "red"}};
        QVERIFY(runOk(DbAction::Put, "notes", note).success);
        QCOMPARE_JSON(runOk(DbAction::Load, "notes").data, Json::array({note}));
    }

    void closedConnectionReopensOnTheNextAction() {
        QVERIFY(runOk(DbAction::Put, "plenk", task("t1", "a")).success);
        QCoro::waitFor(m_service->closeConnections());

        // The file can now be replaced, as an archive restore does.
        QTemporaryDir otherDir;
        {
            // The inner scope ends the second service before its file is copied, so no connection
            // is left open on the copy's source.
            DataService other(otherDir.path(), AppConfig{});
            QVERIFY(QCoro::waitFor(other.execute(DbAction::Put, "plenk", "n", task("r1", "restored"))).success);
        }
        // QFile::copy refuses to overwrite an existing file, so the old database has to be removed
        // first. The service must have closed its connection by then, or it would go on using the
        // removed file.
        QVERIFY(QFile::remove(databasePath()));
        QVERIFY(QFile::copy(otherDir.filePath("plenk.db"), databasePath()));
        // No explicit reopening: the action finds no connection and opens the file now at that
        // path. Finding "r1" and not "t1" proves that it is the new one.
        QCOMPARE_JSON(runOk(DbAction::Load, "plenk").data, Json::array({task("r1", "restored")}));
        QVERIFY(runOk(DbAction::Put, "plenk", task("t2", "b")).success);
        QCOMPARE(runOk(DbAction::Load, "plenk").data.size(), size_t(2));

        // Closing twice, or with nothing open, is harmless.
        QCoro::waitFor(m_service->closeConnections());
        QCoro::waitFor(m_service->closeConnections());
        QCOMPARE_JSON(runOk(DbAction::Get, "plenk", "t2").data, task("t2", "b"));
    }

    // --- actions, envelopes, commits, request ---

    void actionNamesAreMatchedExactly() {
        // The text form has the prefix "DbAction.", whereas parsing takes the bare name. The two
        // are not inverses of each other.
        QCOMPARE(dbActionText(DbAction::PutMany), "DbAction.putMany");
        QCOMPARE(parseDbAction("deleteMany"), DbAction::DeleteMany);
        // The case must match: "Put" is not "put". findDbAction reports an unknown name by its
        // result, parseDbAction by an exception.
        QVERIFY(!findDbAction("Put"));
        try {
            (void)parseDbAction("drop");
            QFAIL("no error for an unknown action");
        } catch (const AppException &error) {
            QCOMPARE(error.toString(), "AppException: Type:AppException, Message:Unknown action: drop");
        }
    }

    void envelopeAndCommitKeepTheirKeyOrder() {
        // The dumped text is compared, because key order is part of what is checked and a
        // comparison of parsed values could hide a change in it.
        QCOMPARE(ResultEnvelope::ok(Json::array({nullptr})).toJson().dump(),
                 R"({"success":true,"message":"success","data":[null]})");
        const CommitMessage commit{"1a", "", "n9", "plenk", "delete", "t1"};
        QCOMPARE(commit.toJson().dump(),
                 R"({"commitId":"1a","lastCommitId":"","nodeId":"n9","name":"plenk","action":"delete","params":"t1"})");
        QCOMPARE(CommitMessage::fromJson(commit.toJson()), commit);
        // Missing keys leave the defaults, and for an envelope that means success == false: an
        // answer without the field never counts as a success. A key with a value of the wrong type
        // is an error instead.
        QCOMPARE(CommitMessage::fromJson(Json::object()), CommitMessage{});
        const ResultEnvelope empty = ResultEnvelope::fromJson(Json::object());
        QVERIFY(!empty.success);
        QCOMPARE(empty.message, "");
        QVERIFY_THROWS_EXCEPTION(std::exception, CommitMessage::fromJson(Json{{"commitId", 5}}));
    }

    void localRequestYieldsDataOrThrows() {
        // A local request finds its data directory and its service through process-wide objects,
        // so both are set up before the first request. The registry takes ownership of a second
        // DataService; m_service plays no part here.
        ProcessContext::fix(m_dir->path());
        ServiceRegistry::instance().add(std::make_unique<DataService>(m_dir->path(), AppConfig{}));
        const Repository tasks("plenk");
        // awaitJson is used because a request throws on failure, and the case with 42 below
        // depends on that exception reaching the test.
        QCOMPARE_JSON(awaitJson(request(tasks, DbAction::Put, task("t1", "a"))), Json(nullptr));
        QCOMPARE_JSON(awaitJson(request(tasks, DbAction::Load)), Json::array({task("t1", "a")}));
        try {
            (void)awaitJson(request(tasks, DbAction::Get, 42));
            QFAIL("no error for a failed action");
        } catch (const AppException &error) {
            QCOMPARE(error.type(), "AppException");
            QVERIFY(error.message().startsWith("Invalid argument"));
        }
    }
};

// Creates a QCoreApplication, which gives the tasks and queued signals an event loop without
// needing a display.
QTEST_GUILESS_MAIN(StoreTest)
#include "tst_store.moc"
