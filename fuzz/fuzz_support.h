#pragma once

// What the fuzz targets share. Each target is one LLVMFuzzerTestOneInput; it builds with
// libFuzzer (fuzz/CMakeLists.txt) and, renamed, into the replay test that runs every corpus
// file under the normal sanitizer build (tests/fuzz_replay). Nothing here depends on libFuzzer.

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace plenk::fuzz {

// A property of the code under test does not hold: the input is a finding.
[[noreturn]] inline void fail(const char *what) {
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void require(bool holds, const char *what) {
    if (!holds) fail(what);
}

inline QByteArrayView bytesOf(const uint8_t *data, size_t size) {
    return {reinterpret_cast<const char *>(data), qsizetype(size)};
}

// The targets that run an event loop need an application object; the replay test has its own
// (and keeps the app's log). Under the fuzzer the log stays quiet, since writing it would cost
// more than the code under test, and the application ends at exit.
inline void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "plenk-fuzz";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    // Handlers run in reverse order: Qt's list of post routines, made by its first use here,
    // outlives the handler that ends the application and so calls them.
    qAddPostRoutine([] {});
    std::atexit([] { delete QCoreApplication::instance(); });
}

// An object that a target keeps across inputs (a server, a fixture folder): made on first use,
// ended while the application still exists, so that no folder or socket outlives the run.
template <typename T> T &persistent() {
    static T *object = [] {
        ensureApplication();
        qAddPostRoutine([] {
            delete object;
            object = nullptr;
        });
        return new T;
    }();
    return *object;
}

// Runs the event loop until `done` holds, checked each time the loop is quit (the caller
// connects the signals that change it to QEventLoop::quit). A cap stands in for a hang: past
// it the input is a finding.
template <typename Done>
void runUntil(Done done, QEventLoop &loop, std::chrono::milliseconds cap, const char *what) {
    if (done()) return;
    QTimer limit;
    limit.setSingleShot(true);
    bool expired = false;
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        expired = true;
        loop.quit();
    });
    limit.start(cap);
    while (!done() && !expired)
        loop.exec();
    require(done(), what);
}

// Every file, folder and link below `root` by relative path: a file's content, "<folder>" for a
// folder, "<link to target>" for a link (not followed).
inline QMap<QString, QByteArray> treeOf(const QString &root) {
    static const QByteArray folderMark = QByteArrayLiteral("<folder>");
    QMap<QString, QByteArray> tree;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = base.relativeFilePath(path);
        if (info.isSymLink()) {
            tree.insert(relative, "<link to " + info.symLinkTarget().toUtf8() + '>');
        } else if (info.isDir()) {
            tree.insert(relative, folderMark);
        } else {
            QFile file(path);
            tree.insert(relative,
                        file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("<unreadable>"));
        }
    }
    return tree;
}

inline bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace plenk::fuzz
