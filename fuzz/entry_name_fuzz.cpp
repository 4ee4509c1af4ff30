// The one decision in front of every write whose path comes from outside: resolveInside, as the
// restore of an archive asks it for an entry name and the file routes (through
// DataFileHandler::uploadsPlace) for a request's path and file name.
//
// Input: a name; split at "\n" it is also a list of pieces. The root holds links that lead
// inside, outside (to a folder and to a file) and nowhere.
//
// An accepted name resolves to a clean path strictly inside the root, and writing a file there
// changes nothing outside the root; a piece that is absolute, names a drive, holds NUL or has a
// ".." segment is refused.
#include "core/path_guard.h"
#include "fuzz_support.h"
#include "server/data_file_handler.h"

#include <QTemporaryDir>

using namespace plenk;

namespace {

// A folder with the root inside it and the places that links lead to beside it.
class Fixture {
public:
    Fixture() {
        m_root = m_parent.filePath(QStringLiteral("data"));
        build();
        m_before = fuzz::treeOf(m_parent.path());
    }

    [[nodiscard]] const QString &root() const { return m_root; }
    [[nodiscard]] QString uploads() const { return m_root + QStringLiteral("/uploads"); }

    // Everything but the folder `scope` (the root or a folder in it) is as it was.
    [[nodiscard]] bool untouchedBeside(const QString &scope) const {
        const QString inside = QDir(m_parent.path()).relativeFilePath(scope);
        const auto within = [&inside](const auto &entry) {
            return entry.key() == inside || entry.key().startsWith(inside + QLatin1Char('/'));
        };
        QMap<QString, QByteArray> now = fuzz::treeOf(m_parent.path());
        QMap<QString, QByteArray> before = m_before;
        now.removeIf(within);
        before.removeIf(within);
        return now == before;
    }

private:
    void build() {
        const QString outside = m_parent.filePath(QStringLiteral("outside"));
        fuzz::writeFile(outside + QStringLiteral("/f.txt"), "outside");
        fuzz::writeFile(m_root + QStringLiteral("/uploads/t1/a.txt"), "inside");
        fuzz::writeFile(m_root + QStringLiteral("/config.ini"), "[plenk]");
        QFile::link(QStringLiteral("t1"), m_root + QStringLiteral("/uploads/inside"));
        QFile::link(outside, m_root + QStringLiteral("/uploads/out"));
        QFile::link(outside + QStringLiteral("/f.txt"), m_root + QStringLiteral("/uploads/outfile"));
        QFile::link(m_parent.filePath(QStringLiteral("nowhere/x")),
                    m_root + QStringLiteral("/uploads/dangling"));
        QFile::link(QStringLiteral("../config.ini"), m_root + QStringLiteral("/uploads/config"));
    }

    QTemporaryDir m_parent;
    QString m_root;
    // The whole parent folder as built.
    QMap<QString, QByteArray> m_before;
};

bool hasDrive(const QString &segment) {
    return segment.size() >= 2 && segment.at(1) == QLatin1Char(':') && segment.at(0).isLetter();
}

// What no accepted piece may hold, by the rule of the guard's contract.
bool isForbidden(const QString &piece) {
    if (piece.contains(QChar(0)) || piece.startsWith(QLatin1Char('/')) || piece.startsWith(QLatin1Char('\\')))
        return true;
    for (const QString &segment :
         QString(piece).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/')))
        if (segment == QLatin1String("..") || hasDrive(segment)) return true;
    return false;
}

void check(const Fixture &fixture, const QString &root, const QStringList &pieces,
           std::optional<QString> target, bool allowRoot) {
    if (!target) return;
    for (const QString &piece : pieces)
        fuzz::require(!isForbidden(piece), "a forbidden piece is refused");
    const QString cleanRoot = QDir::cleanPath(root);
    fuzz::require(QDir::cleanPath(*target) == *target, "an accepted path is clean");
    fuzz::require(target->startsWith(cleanRoot + QLatin1Char('/')) || (allowRoot && *target == cleanRoot),
                  "an accepted path lies below the root");

    const QFileInfo place(*target);
    if (place.exists()) {
        // Reached through links, if any, it is still inside.
        const QString real = place.canonicalFilePath();
        const QString realRoot = QFileInfo(root).canonicalFilePath();
        fuzz::require(real == realRoot || real.startsWith(realRoot + QLatin1Char('/')),
                      "an accepted path that exists lies inside the root");
        return;
    }
    // What a restore or an upload does with a new place next, undone afterwards.
    QStringList made;
    for (QString folder = place.absolutePath(); !QFileInfo::exists(folder);
         folder = QFileInfo(folder).absolutePath())
        made.prepend(folder);
    QDir().mkpath(place.absolutePath());
    QFile file(*target);
    if (file.open(QIODevice::WriteOnly)) file.write("written");
    file.close();
    fuzz::require(fixture.untouchedBeside(root),
                  "writing at an accepted path changes nothing outside the root");
    QFile::remove(*target);
    while (!made.isEmpty())
        QDir().rmdir(made.takeLast());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Fixture fixture;
    const QString name = QString::fromUtf8(fuzz::bytesOf(data, size));
    const QStringList pieces = name.split(QLatin1Char('\n'));

    for (const QStringList &asked : {QStringList{name}, pieces}) {
        check(fixture, fixture.root(), asked, resolveInside(fixture.root(), asked), false);
        check(fixture, fixture.root(), asked, resolveInside(fixture.root(), asked, true), true);
        check(fixture, fixture.uploads(), asked, DataFileHandler::uploadsPlace(fixture.root(), asked), false);
    }
    return 0;
}
