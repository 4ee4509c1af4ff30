#include "single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace plenk::runner {

namespace {
constexpr int kConnectTimeoutMs = 2000;
const QByteArray kShowMessage = QByteArrayLiteral("show\n");
} // namespace

// A lock file in the data directory decides who runs; a local socket (a named pipe on Windows)
// carries the request to come forward. The lock is released by the OS when a process dies, so
// a crash never blocks the next start. Keyed by the data directory on every platform, so
// instances of different data directories run side by side.
struct SingleInstance::Private {
    std::unique_ptr<QLockFile> lock;
    QLocalServer server;
};

SingleInstance::SingleInstance(const QString &dataDirectory, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>()), m_dataDirectory(dataDirectory) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim() {
    const QString key = keyFor(m_dataDirectory);
    d->lock = std::make_unique<QLockFile>(QDir(m_dataDirectory).filePath(QStringLiteral(".instance.lock")));
    d->lock->setStaleLockTime(0);
    if (!d->lock->tryLock(0)) {
        QLocalSocket socket;
        socket.connectToServer(key);
        if (socket.waitForConnected(kConnectTimeoutMs)) {
#ifdef Q_OS_WIN
            // Windows lets only the process the user just started hand the foreground on.
            ::AllowSetForegroundWindow(ASFW_ANY);
#endif
            socket.write(kShowMessage);
            socket.waitForBytesWritten(kConnectTimeoutMs);
            socket.disconnectFromServer();
        }
        return false;
    }
    QLocalServer::removeServer(key); // left behind by a process that crashed
    d->server.setSocketOptions(QLocalServer::UserAccessOption);
    d->server.listen(key);
    connect(&d->server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = d->server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains(kShowMessage.trimmed()))
                    emit showRequested();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return true;
}

} // namespace plenk::runner
