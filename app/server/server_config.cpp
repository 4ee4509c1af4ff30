/*
 * Builds a ServerConfig from the Setting record's JSON. It starts from the struct's defaults and
 * passes each current value as the fallback of its own key, so the defaults are written down in
 * the header alone.
 */
#include "server/server_config.h"

namespace plenk {

namespace {

QString text(const Json &setting, const char *key, const QString &fallback) {
    const auto it = setting.find(key);
    return it != setting.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

// A number written as a string ("8080") or with a fraction (8080.0) is not an integer in the JSON
// and gives the fallback.
int integer(const Json &setting, const char *key, int fallback) {
    const auto it = setting.find(key);
    return it != setting.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

} // namespace

ServerConfig ServerConfig::fromSetting(const Json &setting) {
    ServerConfig config;
    // A null or an array in place of the record gives all defaults.
    if (!setting.is_object())
        return config;
    config.port = integer(setting, "serverPort", config.port);
    config.password = text(setting, "serverPassword", config.password);
    config.autoCloseMinutes = integer(setting, "serverAutoClose", config.autoCloseMinutes);
    if (const auto it = setting.find("serverSecureOnly"); it != setting.end() && it->is_boolean())
        config.secureOnly = it->get<bool>();
    config.ddnsProvider = text(setting, "ddnsProvider", config.ddnsProvider);
    config.ddnsDomain = text(setting, "ddnsDomain", config.ddnsDomain);
    config.ddnsAccessKey = text(setting, "ddnsAccessKey", config.ddnsAccessKey);
    config.ddnsAccessSecret = text(setting, "ddnsAccessSecret", config.ddnsAccessSecret);
    return config;
}

} // namespace plenk
