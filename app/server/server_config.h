#pragma once

#include "protocol/json.h"

#include <QString>

namespace plenk {

// The server settings the screens read and change, kept in the Setting record.
struct ServerConfig {
    static constexpr int kDefaultPort = 7790;
    static constexpr int kDefaultAutoCloseMinutes = 15;

    int port = kDefaultPort;
    QString password;
    // 0 means never.
    int autoCloseMinutes = kDefaultAutoCloseMinutes;
    // Only the secure link opens the data: the code is refused on every route.
    bool secureOnly = false;
    QString ddnsProvider = QStringLiteral("aliyun");
    QString ddnsDomain;
    QString ddnsAccessKey;
    QString ddnsAccessSecret;

    // From the Setting record's JSON (serverPort, serverPassword, serverAutoClose,
    // ddnsProvider, ddnsDomain, ddnsAccessKey, ddnsAccessSecret); a missing or mistyped key
    // keeps its default.
    [[nodiscard]] static ServerConfig fromSetting(const Json &setting);
    // Writes all seven keys into the Setting record's JSON.
    // Whether a domain binding is to be attempted: all four of its settings are non-empty.
    [[nodiscard]] bool bindsDomain() const {
        return !ddnsProvider.isEmpty() && !ddnsDomain.isEmpty() && !ddnsAccessKey.isEmpty() &&
               !ddnsAccessSecret.isEmpty();
    }

    friend bool operator==(const ServerConfig &, const ServerConfig &) = default;
};

} // namespace plenk
