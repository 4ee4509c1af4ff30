// The fuzz corpora as regression tests: every seed and every kept reproducer of a finding runs
// through its target's checks again, under this build's sanitizers instead of libFuzzer's. A
// target that finds its property broken aborts the run (the row in progress names the file).
#include <QDir>
#include <QFile>
#include <QTest>
#include <cstdint>

#define PLENK_FUZZ_TARGET(name) extern "C" int fuzz_##name(const uint8_t *data, size_t size);
#include "fuzz_targets.h"
#undef PLENK_FUZZ_TARGET

namespace {

using Entry = int (*)(const uint8_t *, size_t);

struct Target {
    const char *name;
    Entry entry;
};

const Target kTargets[] = {
#define PLENK_FUZZ_TARGET(name) {#name, fuzz_##name},
#include "fuzz_targets.h"
#undef PLENK_FUZZ_TARGET
};

const QDir kCorpora(QStringLiteral(PLENK_FUZZ_CORPUS));

} // namespace

class FuzzReplayTest : public QObject {
    Q_OBJECT

private slots:
    // A corpus without its target would never run, a target without a corpus never start.
    void everyTargetHasItsCorpus() {
        QStringList targets;
        for (const Target &target : kTargets)
            targets << QString::fromLatin1(target.name);
        targets.sort();
        QCOMPARE(kCorpora.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), targets);
        for (const QString &target : targets)
            QVERIFY2(!QDir(kCorpora.filePath(target)).isEmpty(QDir::Files), qPrintable(target));
    }

    void replaysEveryCorpusFile_data() {
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("path");
        for (int i = 0; i < int(std::size(kTargets)); ++i) {
            const QDir corpus(kCorpora.filePath(QString::fromLatin1(kTargets[i].name)));
            for (const QString &file : corpus.entryList(QDir::Files, QDir::Name))
                QTest::addRow("%s/%s", kTargets[i].name, qPrintable(file)) << i << corpus.filePath(file);
        }
    }
    void replaysEveryCorpusFile() {
        QFETCH(int, target);
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray input = file.readAll();
        QCOMPARE(kTargets[target].entry(reinterpret_cast<const uint8_t *>(input.constData()),
                                        size_t(input.size())),
                 0);
    }
};

QTEST_GUILESS_MAIN(FuzzReplayTest)
#include "tst_fuzz_replay.moc"
