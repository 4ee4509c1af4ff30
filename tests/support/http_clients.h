#pragma once

#include <QEventLoop>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <chrono>
#include <memory>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

// What a test client saw of one HTTP exchange.
struct Answer {
    int status = 0;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QNetworkReply::NetworkError error = QNetworkReply::NoError;

    [[nodiscard]] QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

// Sends one request through a real QNetworkAccessManager and waits on the event loop (the
// server under test runs on the same thread).
inline Answer exchange(QNetworkAccessManager &network, const QByteArray &verb, const QString &url,
                       const QByteArray &body = {}, const QList<std::pair<QByteArray, QByteArray>> &headers = {}) {
    QNetworkRequest request{QUrl(url)};
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply> reply(verb == "HEAD" ? network.head(request)
                                                        : network.sendCustomRequest(request, verb, body));
    if (!reply->isFinished()) {
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        finished.wait(15000);
    }
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.error = reply->error();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        answer.headers.insert(name.toLower(), value);
    return answer;
}

// Everything a raw TCP client reads for `bytes` until the server closes or `timeout` passes.
// A client bound to `source` stands for another machine (all of 127/8 reaches loopback). The
// server under test runs on this thread too: the wait goes through the event loop.
inline QByteArray rawExchange(quint16 port, const QByteArray &bytes,
                              std::chrono::milliseconds timeout = std::chrono::seconds(3),
                              const QHostAddress &source = {}) {
    QTcpSocket socket;
    if (!source.isNull() && !socket.bind(source))
        return "cannot bind " + source.toString().toLatin1();
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(bytes); });
    QSignalSpy disconnected(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    disconnected.wait(int(timeout.count()));
    received += socket.readAll();
    return received;
}

// A client socket bound to a source address of its own, connecting to loopback.
inline std::unique_ptr<QTcpSocket> connectFrom(const QHostAddress &source, quint16 port) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(source);
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket;
}

// Ends the sending side of a connected socket and keeps it open for reading.
inline void shutdownSending(QTcpSocket &socket) {
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(socket.socketDescriptor()), SD_SEND);
#else
    ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
#endif
}

// Raw request texts.
inline QByteArray getRequest(const QByteArray &path, const QByteArray &extra = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}
inline QByteArray postRequest(const QByteArray &path, const QByteArray &extra = {}, const QByteArray &body = {}) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n" + extra + "\r\n" + body;
}

// A live-channel client that records every text message.
class LiveClient {
public:
    QWebSocket socket;
    QStringList messages;
    QString refusal;

    LiveClient() {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &m) { messages << m; });
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        QObject::connect(&socket, &QWebSocket::errorOccurred,
#else
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
#endif
                         [this](QAbstractSocket::SocketError) { refusal = socket.errorString(); });
    }
    // True once connected (and the greeting arrived).
    bool open(const QString &url) {
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
        socket.open(QUrl(url));
        QTest::qWaitFor([&] { return !connected.isEmpty() || !disconnected.isEmpty() || !refusal.isEmpty(); }, 10000);
        return !connected.isEmpty() && QTest::qWaitFor([&] { return !messages.isEmpty(); }, 10000);
    }
    bool waitForMessages(int count, int ms = 5000) {
        return QTest::qWaitFor([&] { return messages.size() >= count; }, ms);
    }
};
