#pragma once

// plenk-server as a child process on its own data directory, with the password "secret".
// The test's CMakeLists gives PLENK_SERVER_BINARY, the path of the built plenk-server.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>

#include <functional>

namespace plenk::testing {

class ServerProcess {
public:
    explicit ServerProcess(const QString &dataDirectory) : m_dataDirectory(dataDirectory) {}
    ~ServerProcess() { stop(); }

    // Starts on `port` (0: any) and answers the bound port, or 0.
    quint16 start(quint16 port) {
        if (!launch(port)) return 0;
        const QRegularExpressionMatch match = waitFor(QStringLiteral("listening on (\\d+)"));
        return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    }
    // More environment for the next launches (TMPDIR, ...).
    void setEnvironment(const QString &name, const QString &value) { m_environment.insert(name, value); }
#ifdef Q_OS_UNIX
    // Runs in the child between fork and exec: limits that the server process starts with.
    void setChildSetup(std::function<void()> setup) { m_process.setChildProcessModifier(std::move(setup)); }
#endif
    bool launch(quint16 port = 0) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PLENK_SERVER_PASSWORD"), QStringLiteral("secret"));
        env.insert(m_environment);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_log.clear();
        m_process.start(
            QStringLiteral(PLENK_SERVER_BINARY),
            {QStringLiteral("--data-dir"), m_dataDirectory, QStringLiteral("--port"), QString::number(port)});
        return m_process.waitForStarted();
    }
    // Reads the output until `pattern` shows up (the match) or the process ends (no match).
    QRegularExpressionMatch waitFor(const QString &pattern) {
        const QRegularExpression expression(pattern);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            m_process.waitForReadyRead(200);
            m_log += m_process.readAll();
            if (auto match = expression.match(QString::fromUtf8(m_log)); match.hasMatch()) return match;
            if (m_process.state() == QProcess::NotRunning) break;
        }
        return {};
    }
    // Waits for the end without asking for it.
    bool finished() {
        const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(30000);
        m_log += m_process.readAll();
        return ended;
    }
    QProcess &process() { return m_process; }
    // SIGKILL: the process ends wherever it is, as in a crash or a power cut of the process.
    void kill() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(20000);
        m_log += m_process.readAll();
    }
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate(); // SIGTERM: a clean stop
        m_process.waitForFinished(20000);
        m_log += m_process.readAll();
    }
    [[nodiscard]] const QByteArray &log() const { return m_log; }
    [[nodiscard]] int exitCode() const { return m_process.exitCode(); }

private:
    QString m_dataDirectory;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QByteArray m_log;
};

} // namespace plenk::testing
