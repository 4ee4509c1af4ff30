// A process in the middle of a data import, for the fault tests to end at a chosen moment:
//   faults_restore <data directory> <archive>
// restores the archive into the directory as an import does and prints "renames <n>" and
// "restored" when done. PLENK_FAULTS_PAUSE_AT=<share> prints "paused" once that share of the
// archive is extracted and waits for a line on standard input (the test kills it meanwhile);
// PLENK_FAULTS_KILL_AFTER_RENAMES=<n> ends the process with SIGKILL right after its n-th rename.

#include "data/data_archive.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <iostream>
#include <string>

namespace {

std::atomic<int> g_renames{0};
int g_killAfter = -1;

// Called after each rename that succeeded: the moment a crash would leave the files in.
int counted(int result) {
    if (result == 0 && ++g_renames == g_killAfter) std::raise(SIGKILL);
    return result;
}

template <typename F> F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

// Every rename of the process passes here (Qt renames with renameat2 and, over an existing
// file, with rename); the C library does the work.
extern "C" int rename(const char *from, const char *to) __THROW {
    static const auto next = real<int (*)(const char *, const char *)>("rename");
    return counted(next(from, to));
}
extern "C" int renameat(int fromDirectory, const char *from, int toDirectory, const char *to) __THROW {
    static const auto next = real<int (*)(int, const char *, int, const char *)>("renameat");
    return counted(next(fromDirectory, from, toDirectory, to));
}
extern "C" int renameat2(int fromDirectory, const char *from, int toDirectory, const char *to,
                         unsigned int flags) __THROW {
    static const auto next = real<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    return counted(next(fromDirectory, from, toDirectory, to, flags));
}

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: faults_restore <data directory> <archive>\n", stderr);
        return 64;
    }
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    bool paused = false;
    const double pauseAt =
        environment.value(QStringLiteral("PLENK_FAULTS_PAUSE_AT"), QStringLiteral("2")).toDouble();
    g_killAfter =
        environment.value(QStringLiteral("PLENK_FAULTS_KILL_AFTER_RENAMES"), QStringLiteral("-1")).toInt();

    const std::optional<plenk::PickedFile> archive = plenk::PickedFile::fromPath(arguments[2]);
    if (!archive) {
        std::fputs("cannot read the archive\n", stderr);
        return 1;
    }
    const plenk::ProgressReport report = [&](double done) {
        if (paused || done < pauseAt) return;
        paused = true;
        std::puts("paused");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
    };
    try {
        plenk::data_archive::restore(plenk::data_archive::items(), arguments[1], *archive, report);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "restore failed: %s\n", error.what());
        return 1;
    }
    std::printf("renames %d\nrestored\n", g_renames.load());
    return 0;
}
