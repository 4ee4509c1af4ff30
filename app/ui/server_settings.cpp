/*
 * Reads and edits the settings record of the attached HomeViewModel. Getters fetch the record
 * through setting() on each call, and setters go through change(), so no copy is cached here. The
 * setters emit nothing themselves: changed() is relayed from the home's MainController, or emitted
 * when the home is replaced. Without a home, reads give a default Setting and edits are dropped.
 */
#include "ui/server_settings.h"

#include "core/process_context.h"
#include "core/service_registry.h"
#include "core/text_resources.h"
#include "ui/home_view_model.h"
#include "ui/server_link.h"

namespace plenk {

namespace {

struct Choice {
    const char *name;
    QVariant value;
};

QVariantList choices(std::initializer_list<Choice> list) {
    QVariantList out;
    for (const Choice &choice : list)
        out << QVariantMap{{QStringLiteral("name"), TextResources::tr(QString::fromUtf8(choice.name))},
                           {QStringLiteral("value"), choice.value}};
    return out;
}

// The first entry with an equal value wins: 60 gives the name of "1小时", while 20, which is not in
// the list, gives an empty string.
QString nameOf(const QVariantList &list, const QVariant &value) {
    for (const QVariant &choice : list) {
        const QVariantMap map = choice.toMap();
        if (map.value(QStringLiteral("value")) == value)
            return map.value(QStringLiteral("name")).toString();
    }
    return {};
}

} // namespace

ServerSettings::ServerSettings(QObject *parent)
    : QObject(parent) {}

void ServerSettings::setHome(HomeViewModel *home) {
    if (home == m_home)
        return;
    // Without this, the former home's records would go on triggering changed() here. m_home is a
    // QPointer, so a home already destroyed reads as null and is skipped.
    if (m_home)
        disconnect(&m_home->records(), nullptr, this, nullptr);
    m_home = home;
    if (m_home)
        connect(&m_home->records(), &MainController::changed, this, &ServerSettings::changed);
    emit changed();
}

bool ServerSettings::remote() { return isRemote(); }

QString ServerSettings::dataAddress() { return ProcessContext::dataAddress(); }

Setting ServerSettings::setting() const { return m_home ? m_home->currentSetting() : Setting(); }

// The mask has a fixed length, so it does not show how long the secret is.
QString ServerSettings::masked(const QString &secret) { return secret.isEmpty() ? QString() : QStringLiteral("****"); }

std::optional<qint64> ServerSettings::parsePort(const QString &text) {
    bool ok = false;
    // A failed conversion also returns 0, so only ok tells "0" from "80a". Base 10 is fixed:
    // "0x50" is refused, not read as hexadecimal.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QVariantList ServerSettings::autoCloseChoices() {
    // Values are minutes, with 0 standing for "从不". They are ints, as autoCloseMinutes() is, so
    // nameOf can match them.
    return choices({{"从不", 0}, {"15分钟", 15}, {"30分钟", 30}, {"45分钟", 45}, {"1小时", 60}});
}

QVariantList ServerSettings::providerChoices() { return choices({{"阿里云", QStringLiteral("aliyun")}}); }

QString ServerSettings::autoCloseName() const { return nameOf(autoCloseChoices(), autoCloseMinutes()); }

QString ServerSettings::ddnsProviderName() const { return nameOf(providerChoices(), ddnsProvider()); }

// Several setters pass lambdas that capture their parameters by reference, so edit must be run
// before changeSetting returns and must not be kept for later.
void ServerSettings::change(const std::function<void(Setting &)> &edit) {
    if (m_home)
        m_home->changeSetting(edit);
}

bool ServerSettings::setPortText(const QString &text) {
    const std::optional<qint64> port = parsePort(text);
    // A refused text never reaches change(), so the stored port stays.
    if (port)
        change([&port](Setting &setting) { setting.serverPort = *port; });
    return port.has_value();
}

void ServerSettings::setPassword(const QString &password) {
    change([&password](Setting &setting) { setting.serverPassword = password; });
}

void ServerSettings::setAutoCloseMinutes(int minutes) {
    change([minutes](Setting &setting) { setting.serverAutoClose = minutes; });
}

void ServerSettings::setSecureOnly(bool secureOnly) {
    // Both cases leave before anything is stored or applied: without a home there is no record to
    // hold the value, and while remote the switch must not reach this instance's own server.
    if (!m_home || remote())
        return;
    change([secureOnly](Setting &setting) { setting.serverSecureOnly = secureOnly; });
    // Refusing the code must not wait for a restart of the server: a device that leaked it
    // would keep its way in until then.
    if (ServerLink *link = ServiceRegistry::instance().find<ServerLink>())
        link->applySecureOnly(secureOnly);
}

void ServerSettings::setDdnsProvider(const QString &provider) {
    change([&provider](Setting &setting) { setting.ddnsProvider = provider; });
}

void ServerSettings::setDdnsDomain(const QString &domain) {
    change([&domain](Setting &setting) { setting.ddnsDomain = domain; });
}

void ServerSettings::setDdnsAccessKey(const QString &key) {
    change([&key](Setting &setting) { setting.ddnsAccessKey = key; });
}

void ServerSettings::setDdnsAccessSecret(const QString &secret) {
    change([&secret](Setting &setting) { setting.ddnsAccessSecret = secret; });
}

} // namespace plenk
