/*
 * Picks the data directory from the arguments, the environment or the platform default, in that
 * order, then makes it absolute and creates it. Resolving also narrows the file mode mask of the
 * whole process outside Windows.
 */
#include "core/data_directory.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace plenk {

namespace {

QString platformSupportDirectory() {
    // AppDataLocation uses the organisation and application names; set them here so the
    // answer does not depend on what the caller configured.
    const QString org = QCoreApplication::organizationName();
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName(QStringLiteral("com.orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("plenk"));
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Put back at once: the names are process-wide, and other Qt lookups depend on them.
    QCoreApplication::setOrganizationName(org);
    QCoreApplication::setApplicationName(name);
    return dir;
}

} // namespace

QString requestedDataDirectory(const QStringList &arguments) {
    const QString option = QStringLiteral("--data-dir");
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        // As the last argument the bare option has no value and is passed over. An empty
        // "--data-dir=" still ends the search, which leads to the platform default, not the
        // environment.
        if (arg == option && i + 1 < arguments.size())
            return arguments.at(i + 1);
        if (arg.startsWith(option + QLatin1Char('=')))
            return arg.mid(option.size() + 1);
    }
    return qEnvironmentVariable("PLENK_DATA_DIR");
}

std::optional<QString> resolveDataDirectory(const QStringList &arguments) {
    QString dir = requestedDataDirectory(arguments);
    if (dir.isEmpty())
        dir = platformSupportDirectory();
    if (dir.isEmpty())
        return std::nullopt;
    dir = QDir::cleanPath(QDir(dir).absolutePath());
    // Must precede mkpath, since the mask acts only at creation.
    keepNewFilesPrivate();
    if (!QDir().mkpath(dir))
        return std::nullopt;
    return dir;
}

void keepNewFilesPrivate() {
#ifndef Q_OS_WIN
    // Clears group and other bits: 0666 becomes 0600, 0777 becomes 0700.
    umask(S_IRWXG | S_IRWXO);
#endif
}

} // namespace plenk
