#pragma once

#include <QtGlobal>

#include <chrono>

namespace plenk {

using namespace std::chrono_literals;

// Bounds on what one peer may make the server hold or wait for. The defaults are generous for
// the app's own clients (an upload chunk, a browser keeping its connection) and still stop a
// peer that sends an endless header, a huge body or nothing at all.
struct HttpLimits {
    // Request line and header fields together; larger answers 431 and closes.
    static constexpr qsizetype kMaxHeaderBytes = 64 * 1024; // 64 KiB
    // One request body (an upload chunk is read whole); larger answers 413 and closes.
    static constexpr quint64 kMaxBodyBytes = 128ull * 1024 * 1024; // 128 MiB
    // Waiting for the next request on a kept-alive connection; then closed without a word.
    static constexpr std::chrono::milliseconds kIdleTimeout = 120s;
    // From the first byte of a request to the end of its header; then 408 and close.
    static constexpr std::chrono::milliseconds kHeaderTimeout = 30s;
    // Longest pause between two pieces of a request body; then 408 and close.
    static constexpr std::chrono::milliseconds kBodyStallTimeout = 60s;
    // Open HTTP connections; a connection beyond it answers 503 and closes.
    static constexpr int kMaxConnections = 1024;

    qsizetype maxHeaderBytes = kMaxHeaderBytes;
    quint64 maxBodyBytes = kMaxBodyBytes;
    std::chrono::milliseconds idleTimeout = kIdleTimeout;
    std::chrono::milliseconds headerTimeout = kHeaderTimeout;
    std::chrono::milliseconds bodyStallTimeout = kBodyStallTimeout;
    int maxConnections = kMaxConnections;
};

} // namespace plenk
