/*
 * Logs each mark of a start once, using file-level flags and a set of told texts. markListFilled()
 * has to come before the markFrame() call that reports the list as shown.
 */
#include "core/startup_trace.h"

#include <QLoggingCategory>
#include <QSet>

namespace plenk::startupTrace {

namespace {

Q_LOGGING_CATEGORY(lcStartup, "plenk.startup", QtWarningMsg)

bool firstFrameShown = false;
bool listFilled = false;
bool listShown = false;

} // namespace

void mark(const char *what) {
    static QSet<QByteArray> told;
    if (told.contains(what))
        return;
    told.insert(what);
    qCInfo(lcStartup) << what;
}

void markListFilled() {
    if (listFilled)
        return;
    listFilled = true;
    qCInfo(lcStartup) << "list filled";
}

bool markFrame() {
    if (!firstFrameShown) {
        firstFrameShown = true;
        qCInfo(lcStartup) << "first frame";
    }
    if (listFilled && !listShown) {
        listShown = true;
        qCInfo(lcStartup) << "list shown";
    }
    // Stays true until the list was shown, even after the first frame.
    return !listShown;
}

} // namespace plenk::startupTrace
