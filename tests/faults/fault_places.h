#pragma once

// Places where writing fails, made without privileges where possible and also when the tests
// run as root (which ignores permissions): a file size limit (RLIMIT_FSIZE, a write beyond it
// fails with EFBIG, SIGXFSZ ignored) and read-only folders (a read-only bind mount in the test's
// own mount namespace when root, the write permissions taken away otherwise).

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace plenk::testing {

// Call first in main, before any thread exists: as root, this process and its children get
// mounts of their own, which end with them.
inline void isolateMounts() {
    if (geteuid() != 0) return;
    if (unshare(CLONE_NEWNS) == 0) mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

// In a child between fork and exec, or around an in-process call: every file this process
// writes stops at `bytes`.
inline void limitFileSize(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// The size limit for the lifetime of the object, in this process (every thread).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_before);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        limitFileSize(bytes);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_before{};
    void (*m_signal)(int) = SIG_DFL;
};

// A folder nobody writes into while the object lives (its whole tree).
class ReadOnlyPlace {
public:
    explicit ReadOnlyPlace(QString path)
        : m_path(QDir(path).absolutePath()) {
        const QByteArray native = QFile::encodeName(m_path);
        if (geteuid() == 0) {
            if (mount(native.constData(), native.constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
                m_reason = QStringLiteral("running as root without the right to mount: ") +
                           QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
            m_mounted = true;
            if (mount(nullptr, native.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                m_reason = QStringLiteral("cannot make a bind mount read-only: ") +
                           QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
        } else {
            QStringList paths{m_path};
            QDirIterator it(m_path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                paths << it.next();
            for (const QString &path : std::as_const(paths)) {
                const QFile::Permissions permissions = QFileInfo(path).permissions();
                m_permissions.emplace_back(path, permissions);
                QFile::setPermissions(path, permissions & ~(QFile::WriteOwner | QFile::WriteUser |
                                                            QFile::WriteGroup | QFile::WriteOther));
            }
        }
        // Whatever was done, it counts only if writing really fails.
        QFile probe(QDir(m_path).filePath(QStringLiteral(".probe")));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            m_reason = QStringLiteral("the folder stays writable");
            return;
        }
        m_valid = true;
    }
    ~ReadOnlyPlace() {
        if (m_mounted) umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
        for (const auto &[path, permissions] : m_permissions)
            QFile::setPermissions(path, permissions);
    }
    ReadOnlyPlace(const ReadOnlyPlace &) = delete;
    ReadOnlyPlace &operator=(const ReadOnlyPlace &) = delete;

    [[nodiscard]] bool isValid() const { return m_valid; }
    // Why the place could not be made.
    [[nodiscard]] const QString &reason() const { return m_reason; }

private:
    QString m_path;
    std::vector<std::pair<QString, QFile::Permissions>> m_permissions;
    bool m_mounted = false;
    bool m_valid = false;
    QString m_reason;
};

} // namespace plenk::testing
