#pragma once

// plenk-server as a child process on its own data directory, with the password "secret".
// The test's CMakeLists gives PLENK_SERVER_BINARY, the path of the built plenk-server.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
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

    // Sends the server's output to a file instead of a pipe, before launch(): a server that
    // logs every request must not stall on a full pipe that a busy test does not read.
    void setLogFile(const QString &path) { m_logFile = path; }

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
        if (!m_logFile.isEmpty())
            m_process.setStandardOutputFile(m_logFile);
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
            if (m_logFile.isEmpty()) {
                m_process.waitForReadyRead(200);
                m_log += m_process.readAll();
            } else {
                m_process.waitForFinished(100);
                readLogFile();
            }
            if (auto match = expression.match(QString::fromUtf8(m_log)); match.hasMatch()) return match;
            if (m_process.state() == QProcess::NotRunning) break;
        }
        return {};
    }
    // Waits for the end without asking for it.
    bool finished() {
        const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(30000);
        readOutput();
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
        readOutput();
    }
    [[nodiscard]] const QByteArray &log() const { return m_log; }
    [[nodiscard]] int exitCode() const { return m_process.exitCode(); }

private:
    void readOutput() {
        if (m_logFile.isEmpty())
            m_log += m_process.readAll();
        else
            readLogFile();
    }
    void readLogFile() {
        QFile file(m_logFile);
        if (!m_logFile.isEmpty() && file.open(QIODevice::ReadOnly))
            m_log = file.readAll();
    }

    QString m_dataDirectory;
    QProcessEnvironment m_environment;
    QString m_logFile;
    QProcess m_process;
    QByteArray m_log;
};

} // namespace plenk::testing
