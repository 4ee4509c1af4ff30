#pragma once

#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

// The files and folders at or below `path` that anyone but their owner may read, write or
// enter, each with Qt's permission flags in hexadecimal (group and others are the last two
// digits): what a test of private data expects to be empty.
inline QStringList openToOthers(const QString &path) {
    constexpr QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QStringList found;
    const auto check = [&](const QFileInfo &info) {
        if (info.permissions() & others)
            found << info.filePath() + QStringLiteral(" (%1)").arg(int(info.permissions()), 0, 16);
    };
    check(QFileInfo(path));
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        check(it.fileInfo());
    }
    return found;
}
