/*
 * Makes the settings record and carries it to and from JSON. Reading takes most of its fallbacks
 * from a default-constructed Setting, so the initialisers in the struct decide what a sparse
 * record means. Writing leaves out two fields while they hold their defaults, and reading puts
 * those defaults back, so both directions have to agree on them. A new field needs a line in
 * fromJson and in toJson under the same key.
 */
#include "domain/setting.h"

#include "protocol/record_id.h"
#include "domain/record_json.h"

namespace plenk {

using namespace record_json;

Setting Setting::make() {
    Setting setting;
    setting.id = newRecordId();
    setting.createdAt = Timestamp::now();
    // Copied, not taken from the clock again, so that a new record has two equal times.
    setting.updatedAt = setting.createdAt;
    return setting;
}

Setting Setting::fromJson(const Json &map) {
    requireObject(map, "setting");
    const Setting defaults;
    Setting s;
    s.loaded = readBool(map, "loaded", true);
    s.id = readId(map);
    s.initialized = readBool(map, "initialized", false);
    s.orderType = readText(map, "orderType", defaults.orderType);
    s.groupView = readBool(map, "groupView", defaults.groupView);
    s.detailView = readBool(map, "detailView", defaults.detailView);
    // An appearance this version does not know (a newer peer's) reads as following the system.
    s.appearance = readText(map, "appearance", defaults.appearance);
    // "system" needs no test of its own, as it is the default: "sepia" and "system" both end as
    // "system", and toJson then writes no appearance at all.
    if (s.appearance != QLatin1String("light") && s.appearance != QLatin1String("dark"))
        s.appearance = defaults.appearance;
    s.serverPort = readInteger(map, "serverPort", defaults.serverPort);
    s.serverPassword = readText(map, "serverPassword");
    s.serverAutoClose = readInteger(map, "serverAutoClose", defaults.serverAutoClose);
    s.serverSecureOnly = readBool(map, "serverSecureOnly", false);
    s.ddnsProvider = readText(map, "ddnsProvider", defaults.ddnsProvider);
    s.ddnsDomain = readText(map, "ddnsDomain");
    s.ddnsAccessKey = readText(map, "ddnsAccessKey");
    s.ddnsAccessSecret = readText(map, "ddnsAccessSecret");
    // Fills both times through references, from the one map.
    readCreatedAndUpdated(map, s.createdAt, s.updatedAt);
    s.lazyFields = readText(map, "lazyFields");
    return s;
}

// Apart from appearance and serverSecureOnly, each field is written even at its default value.
Json Setting::toJson() const {
    Json map = Json::object();
    map["loaded"] = loaded;
    map["id"] = text(id);
    map["initialized"] = initialized;
    map["orderType"] = text(orderType);
    map["groupView"] = groupView;
    map["detailView"] = detailView;
    // Written only when chosen, so that the record peers read keeps its shape by default.
    if (appearance != QLatin1String("system"))
        map["appearance"] = text(appearance);
    map["serverPort"] = serverPort;
    map["serverPassword"] = text(serverPassword);
    map["serverAutoClose"] = serverAutoClose;
    // Written only when on, so that the record peers read keeps its shape by default.
    if (serverSecureOnly)
        map["serverSecureOnly"] = true;
    map["ddnsProvider"] = text(ddnsProvider);
    map["ddnsDomain"] = text(ddnsDomain);
    map["ddnsAccessKey"] = text(ddnsAccessKey);
    map["ddnsAccessSecret"] = text(ddnsAccessSecret);
    map["createdAt"] = time(createdAt);
    map["updatedAt"] = time(updatedAt);
    map["lazyFields"] = text(lazyFields);
    return map;
}

} // namespace plenk
