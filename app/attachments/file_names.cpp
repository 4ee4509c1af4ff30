/*
 * Works on attachment names as plain text; only the search for a free name looks at the disk,
 * trying one candidate after another until none exists.
 */
#include "attachments/file_names.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace plenk {

std::optional<QString> nextFreeCandidate(const QString &name) {
    const QStringList parts = name.split(QLatin1Char('.'));
    if (parts.size() != 2)
        return std::nullopt;
    QString base = parts[0];
    QStringList pieces = base.split(QLatin1Char('_'));
    bool isNumber = false;
    // Only a number after an underscore counts up: 2023.jpg becomes 2023_1.jpg, and scan_007.png
    // becomes scan_8.png, losing its zeros.
    const qlonglong number = pieces.size() >= 2 ? pieces.last().toLongLong(&isNumber) : 0;
    if (isNumber) {
        pieces.last() = QString::number(number + 1);
        base = pieces.join(QLatin1Char('_'));
    } else {
        base += QStringLiteral("_1");
    }
    return base + QLatin1Char('.') + parts[1];
}

QString uniqueFileName(const QString &name, const QString &folder) {
    const QDir dir(folder);
    QString candidate = name;
    // With report.pdf and report_1.pdf present, the loop runs twice and answers report_2.pdf.
    while (QFileInfo::exists(dir.filePath(candidate))) {
        const std::optional<QString> next = nextFreeCandidate(candidate);
        if (!next)
            throw NameCollisionError(("No free name for " + candidate + " in " + folder).toStdString());
        candidate = *next;
    }
    return candidate;
}

QString nameWithoutExtension(const QString &name) {
    QStringList parts = name.split(QLatin1Char('.'));
    // The last piece goes even when there is no dot, so README gives an empty string.
    parts.removeLast();
    return parts.join(QString());
}

bool isAudioAttachment(const QString &name) {
    static const QRegularExpression audio(QStringLiteral("\\.(mp3|wav)$"), QRegularExpression::CaseInsensitiveOption);
    return audio.match(name).hasMatch();
}

} // namespace plenk
