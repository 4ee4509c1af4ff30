/*
 * Turns a root and a list of relative pieces into one absolute path, or refuses. resolveInside()
 * first judges each piece as text through isSafeRelativePiece(), then joins them and compares root
 * and target with their links resolved, so that a link leading out of the root is noticed too. The
 * other public functions answer single questions about a name or a file, and nothing here keeps
 * state between calls.
 */
#include "core/path_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace plenk {

namespace {

bool hasDriveLetter(const QString &piece) {
    return piece.size() >= 2 && piece.at(1) == QLatin1Char(':') && piece.at(0).isLetter();
}

// The canonical form of the longest part of `path` that exists, with the rest appended:
// a symbolic link anywhere on the way is followed before the containment test. A dangling
// link has no resolved form (writing through it would create its target, wherever it is).
std::optional<QString> resolvedPath(const QString &path) {
    // Trailing parts move from existing to rest until something exists. If /data/up links to
    // /mnt/up and /data/up/new/a.txt is asked for, rest grows to /a.txt, then /new/a.txt, and the
    // answer is /mnt/up/new/a.txt.
    QString existing = path;
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        // exists() follows links, so a link that gets here is one whose target is missing.
        if (QFileInfo(existing).isSymLink())
            return std::nullopt;
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return QDir::cleanPath(path);
        rest.prepend(existing.mid(slash));
        existing.truncate(slash);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        return QDir::cleanPath(path);
    return QDir::cleanPath(canonical + rest);
}

} // namespace

bool hasBidiControl(const QString &text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            return true;
    }
    return false;
}

bool isSingleLinkFile(const QString &path) {
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
#else
    struct stat status {};
    // lstat describes the link itself; stat would describe its target and let a link pass as a
    // regular file.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return S_ISREG(status.st_mode) && status.st_nlink == 1;
#endif
}

bool isSharedOrSpecialFile(const QString &path) {
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    return info.exists() && !info.isFile();
#else
    struct stat status {};
    // A path with nothing at it answers false here and in isSingleLinkFile() alike, so the two are
    // not opposites.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return !S_ISREG(status.st_mode) || status.st_nlink != 1;
#endif
}

bool isSafeRelativePiece(const QString &piece) {
    if (piece.contains(QChar(0)))
        return false;
    if (piece.startsWith(QLatin1Char('/')) || piece.startsWith(QLatin1Char('\\')) || hasDriveLetter(piece))
        return false;
    const QStringList segments = QString(piece).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    // Whole segments are compared: "a..b" passes, "a/../b" does not.
    for (const QString &segment : segments) {
        if (segment == QLatin1String(".."))
            return false;
        // A drive can also hide behind a separator ("a/C:/x" means C:/x to some Windows calls).
        if (hasDriveLetter(segment))
            return false;
    }
    return true;
}

std::optional<QString> resolveInside(const QString &root, const QStringList &pieces, bool allowRoot) {
    if (root.isEmpty())
        return std::nullopt;
    QStringList parts;
    for (const QString &piece : pieces) {
        if (piece.isEmpty())
            continue;
        if (!isSafeRelativePiece(piece))
            return std::nullopt;
        parts << QString(piece).replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    const QString cleanRoot = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QString joined = QDir::cleanPath(cleanRoot + QLatin1Char('/') + parts.join(QLatin1Char('/')));

    const std::optional<QString> realRoot = resolvedPath(cleanRoot);
    const std::optional<QString> realTarget = resolvedPath(joined);
    if (!realRoot || !realTarget)
        return std::nullopt;
    // Reached when the pieces are none, all empty or just ".".
    if (*realTarget == *realRoot)
        return allowRoot ? std::optional<QString>(joined) : std::nullopt;
    // The closing slash keeps siblings out: /database starts with /data but not with /data/. A
    // root of "/" already ends with one.
    const QString prefix = realRoot->endsWith(QLatin1Char('/')) ? *realRoot : *realRoot + QLatin1Char('/');
    if (!realTarget->startsWith(prefix))
        return std::nullopt;
    return joined;
}

} // namespace plenk
