/*
 * Tests construct a LocalEnvironment to fill the process-wide ServiceRegistry, then reach the
 * services through it, and its destructor empties that registry again. Two of them therefore must
 * not overlap in one process. The free functions below plant and read files on disk, and turn a
 * task's failure into text that a test can compare after QCoro::waitFor.
 */
#pragma once

// The services of a process on local data in a temporary data directory, registered as the
// start sequence does, with the Downloads folder in a temporary directory too.

#include "attachments/attachment_service.h"
#include "core/app_config.h"
#include "core/app_info.h"
#include "core/preference_store.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "domain/category.h"
#include "domain/data_service.h"
#include "domain/repository.h"
#include "domain/setting.h"
#include "domain/task.h"
#include "remote/remote_client.h"
#include "remote/remote_credentials.h"
#include "shell/composition.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

namespace plenk::testing {

class LocalEnvironment {
public:
    explicit LocalEnvironment(const QString &dataDirectory = {}) {
        // A directory passed in is used where it is and outlives this object; m_dir then stays
        // unused.
        const QString data = dataDirectory.isEmpty() ? m_dir.path() : dataDirectory;
        m_dataDirectory = data;
        ProcessContext::resetForTesting();
        registerDataServices(data);
        ServiceRegistry::instance().add(std::make_unique<AttachmentService>(m_downloads.path()));
    }
    ~LocalEnvironment() {
        // The connections close first, while the registry can still look up the DataService.
        QCoro::waitFor(data().closeConnections());
        // Events queued by then are delivered while their services still exist.
        QCoreApplication::processEvents();
        ServiceRegistry::instance().clear();
    }
    LocalEnvironment(const LocalEnvironment &) = delete;
    LocalEnvironment &operator=(const LocalEnvironment &) = delete;

    [[nodiscard]] DataService &data() { return service<DataService>(); }
    [[nodiscard]] AttachmentService &attachments() { return service<AttachmentService>(); }
    [[nodiscard]] const QString &dataDirectory() const { return m_dataDirectory; }
    [[nodiscard]] QString downloads() const { return m_downloads.path(); }
    [[nodiscard]] QString dataPath(const QString &relative) const { return QDir(m_dataDirectory).filePath(relative); }

private:
    // Members are destroyed after the destructor's body, so both folders go only once the registry
    // is cleared.
    QTemporaryDir m_dir;
    QTemporaryDir m_downloads;
    QString m_dataDirectory;
};

// A file that cannot be opened reads the same as an empty one.
inline QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes missing parent folders and replaces old content; a short write answers false.
inline bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// QCoro's waitFor never returns for a task that fails; this turns the outcome into a value:
// the error's text, or "" on success.
inline QCoro::Task<QString> failureOf(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        // An exception with an empty text becomes "error", since "" would read as success.
        co_return QString::fromUtf8(e.what()).isEmpty() ? QStringLiteral("error") : QString::fromUtf8(e.what());
    } catch (...) {
        co_return QStringLiteral("error");
    }
    co_return QString();
}

// Drops the task's value by awaiting it inside a Task<>, which selects the overload above: a
// Task<int> yielding 7 gives "".
template <typename T> QCoro::Task<QString> failureOf(QCoro::Task<T> task) {
    co_return co_await failureOf([](QCoro::Task<T> inner) -> QCoro::Task<> { co_await std::move(inner); }(std::move(task)));
}

} // namespace plenk::testing
