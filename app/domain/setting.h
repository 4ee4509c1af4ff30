#pragma once

#include "protocol/json.h"
#include "protocol/timestamp.h"

#include <QString>

namespace plenk {

// The one settings record (store type "setting"): list display, the cross-device server and
// the domain binding.
struct Setting {
    bool loaded = true;
    QString id;
    bool initialized = false;
    QString orderType = QStringLiteral("createdAt");
    bool groupView = true;
    bool detailView = true;
    // "system" follows the platform's light or dark choice; "light" or "dark" holds on every device.
    QString appearance = QStringLiteral("system");
    qint64 serverPort = 7790;
    QString serverPassword;
    qint64 serverAutoClose = 15;
    // "仅允许安全连接": the server refuses the code on every route.
    bool serverSecureOnly = false;
    QString ddnsProvider = QStringLiteral("aliyun");
    QString ddnsDomain;
    QString ddnsAccessKey;
    QString ddnsAccessSecret;
    Timestamp createdAt;
    Timestamp updatedAt;
    QString lazyFields;

    static constexpr const char *storeType = "setting";

    [[nodiscard]] static Setting make();
    [[nodiscard]] static Setting fromJson(const Json &map);
    [[nodiscard]] Json toJson() const;

    friend bool operator==(const Setting &, const Setting &) = default;
};

} // namespace plenk
