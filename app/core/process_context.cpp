/*
 * Keeps one State for the whole process behind static getters. fix() fills it once; later
 * setDataAddress() moves the data address alone, and isRemote() judges that address afresh at each
 * call.
 */
#include "core/process_context.h"

#include <QRandomGenerator>

namespace plenk {

namespace {

struct State {
    QString nodeId;
    QString dataAddress;
    QString localAddress;
    QString dataDirectory;
    bool fixed = false;
};

State &state() {
    // Built on first use, so code that runs during static initialisation can reach it too.
    static State s;
    return s;
}

} // namespace

const QString &ProcessContext::nodeId() { return state().nodeId; }
const QString &ProcessContext::dataAddress() { return state().dataAddress; }
const QString &ProcessContext::localAddress() { return state().localAddress; }
const QString &ProcessContext::dataDirectory() { return state().dataDirectory; }

void ProcessContext::fix(const QString &dataDirectory, const QString &startAddress) {
    State &s = state();
    if (s.fixed)
        return;
    s.nodeId = makeNodeId();
    s.dataDirectory = dataDirectory;
    // Must be set before dataAddress, which copies it when startAddress is empty.
    s.localAddress = localAddressFor(dataDirectory);
    s.dataAddress = startAddress.isEmpty() ? s.localAddress : startAddress;
    s.fixed = true;
}

void ProcessContext::setDataAddress(const QString &address) { state().dataAddress = address; }

void ProcessContext::resetForTesting() { state() = State{}; }

QString makeNodeId() {
    constexpr quint32 limit = 100000000;
    // bounded() leaves the limit itself out. 24^6 is about 191 million, so an id has at most six
    // digits; it is not padded, so 25 gives "11".
    return QString::number(QRandomGenerator::global()->bounded(limit), 24);
}

// The prefix covers http and https alike; what localAddressFor() makes starts with "file" and
// counts as local.
bool isRemoteAddress(const QString &address) { return address.startsWith(QLatin1String("http")); }

bool isRemote() { return isRemoteAddress(ProcessContext::dataAddress()); }

QString localAddressFor(const QString &dataDirectory) {
    QString path = dataDirectory;
    // On Windows the directory starts with a drive letter; elsewhere it starts with "/",
    // which the "file:///" prefix already carries.
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return QStringLiteral("file:///") + path;
}

} // namespace plenk
