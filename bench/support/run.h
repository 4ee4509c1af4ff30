#pragma once

// The main of every benchmark program: an application object for the event loop the code under
// measurement needs, then Google Benchmark with its own command line.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace plenk::bench {

inline int run(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace plenk::bench
