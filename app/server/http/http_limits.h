#pragma once

#include <QtGlobal>

#include <chrono>

namespace plenk {

using namespace std::chrono_literals;

// Bounds on what one peer may make the server hold or wait for. The defaults are generous for
// the app's own clients (an upload chunk, a browser keeping its connection) and still stop a
// peer that sends an endless header, a huge body or nothing at all.
struct HttpLimits {
    // Request line and header fields together, the final empty line included; larger answers
    // 431 and closes.
    static constexpr qsizetype kMaxHeaderBytes = 64 * 1024; // 64 KiB
    // One request body (an upload chunk is read whole); larger answers 413 and closes. The
    // handler may set a smaller limit per request when its header is known.
    static constexpr quint64 kMaxBodyBytes = 128ull * 1024 * 1024; // 128 MiB
    // From accepting a connection to the first byte of its first request; then closed without
    // a word. Clients send their request right after connecting.
    static constexpr std::chrono::milliseconds kFirstByteTimeout = 5s;
    // Waiting for the next request on a kept-alive connection; then closed without a word.
    static constexpr std::chrono::milliseconds kIdleTimeout = 120s;
    // From the first byte of a request to the end of its header; then 408 and close.
    static constexpr std::chrono::milliseconds kHeaderTimeout = 30s;
    // Longest pause between two pieces of a request body; then 408 and close.
    static constexpr std::chrono::milliseconds kBodyStallTimeout = 60s;
    // From the first byte of a request to its last, header and body together (a 1 MiB upload
    // chunk at 4 KB/s); then 408 and close.
    static constexpr std::chrono::milliseconds kRequestTimeout = 300s;
    // Open connections, handed-over sockets (the live channel) included; when it is reached,
    // the connection that has waited longest for its next request is closed to make room;
    // without one, the connection whose request began longest ago and is still coming in or
    // going out (slowloris); only when every connection is being answered does a new
    // connection get 503 and close.
    static constexpr int kMaxConnections = 1024;
    // Open connections from one address (an IPv4 address; an IPv6 /64, what one subscriber
    // holds), handed-over sockets included; beyond it 503 and close.
    static constexpr int kMaxConnectionsPerAddress = 128;
    // Requests a connection takes from its peer behind the one being read or answered (a client
    // may pipeline them); beyond these it reads nothing more until they are answered, and the
    // peer's further requests wait in the kernel.
    static constexpr int kMaxPipelinedRequests = 4;

    qsizetype maxHeaderBytes = kMaxHeaderBytes;
    quint64 maxBodyBytes = kMaxBodyBytes;
    std::chrono::milliseconds firstByteTimeout = kFirstByteTimeout;
    std::chrono::milliseconds idleTimeout = kIdleTimeout;
    std::chrono::milliseconds headerTimeout = kHeaderTimeout;
    std::chrono::milliseconds bodyStallTimeout = kBodyStallTimeout;
    std::chrono::milliseconds requestTimeout = kRequestTimeout;
    int maxConnections = kMaxConnections;
    int maxConnectionsPerAddress = kMaxConnectionsPerAddress;
};

} // namespace plenk
