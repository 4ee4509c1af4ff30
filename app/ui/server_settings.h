#pragma once

#include "domain/setting.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace plenk {

class HomeViewModel;

// The settings page's "Orvane互联" and "域名绑定" rows over the session's settings record: the
// values as shown (secrets masked) and the changes, each saved at once. A running server keeps
// the values it started with, except "仅允许安全连接", which it takes at once.
// Not final: QML derives from creatable types.
class ServerSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_DISABLE_COPY_MOVE(ServerSettings)
    Q_PROPERTY(plenk::HomeViewModel *home READ home WRITE setHome NOTIFY changed)
    // Working on another instance's data: only its address is shown.
    Q_PROPERTY(bool remote READ remote NOTIFY changed)
    Q_PROPERTY(QString dataAddress READ dataAddress NOTIFY changed)
    Q_PROPERTY(int port READ port NOTIFY changed)
    Q_PROPERTY(QString password READ password NOTIFY changed)
    Q_PROPERTY(QString maskedPassword READ maskedPassword NOTIFY changed)
    Q_PROPERTY(int autoCloseMinutes READ autoCloseMinutes NOTIFY changed)
    Q_PROPERTY(bool secureOnly READ secureOnly NOTIFY changed)
    Q_PROPERTY(QString autoCloseName READ autoCloseName NOTIFY changed)
    Q_PROPERTY(QString ddnsProvider READ ddnsProvider NOTIFY changed)
    Q_PROPERTY(QString ddnsProviderName READ ddnsProviderName NOTIFY changed)
    Q_PROPERTY(QString ddnsDomain READ ddnsDomain NOTIFY changed)
    Q_PROPERTY(QString ddnsAccessKey READ ddnsAccessKey NOTIFY changed)
    Q_PROPERTY(QString ddnsAccessSecret READ ddnsAccessSecret NOTIFY changed)
    Q_PROPERTY(QString maskedAccessKey READ maskedAccessKey NOTIFY changed)
    Q_PROPERTY(QString maskedAccessSecret READ maskedAccessSecret NOTIFY changed)

public:
    explicit ServerSettings(QObject *parent = nullptr);

    [[nodiscard]] HomeViewModel *home() const { return m_home; }
    void setHome(HomeViewModel *home);

    [[nodiscard]] static bool remote();
    [[nodiscard]] static QString dataAddress();
    [[nodiscard]] int port() const { return int(setting().serverPort); }
    [[nodiscard]] QString password() const { return setting().serverPassword; }
    [[nodiscard]] QString maskedPassword() const { return masked(setting().serverPassword); }
    [[nodiscard]] int autoCloseMinutes() const { return int(setting().serverAutoClose); }
    [[nodiscard]] QString autoCloseName() const;
    [[nodiscard]] bool secureOnly() const { return setting().serverSecureOnly; }
    [[nodiscard]] QString ddnsProvider() const { return setting().ddnsProvider; }
    [[nodiscard]] QString ddnsProviderName() const;
    [[nodiscard]] QString ddnsDomain() const { return setting().ddnsDomain; }
    [[nodiscard]] QString ddnsAccessKey() const { return setting().ddnsAccessKey; }
    [[nodiscard]] QString ddnsAccessSecret() const { return setting().ddnsAccessSecret; }
    [[nodiscard]] QString maskedAccessKey() const { return masked(setting().ddnsAccessKey); }
    [[nodiscard]] QString maskedAccessSecret() const { return masked(setting().ddnsAccessSecret); }

    // "****" for any non-empty secret, nothing for an empty one.
    [[nodiscard]] static QString masked(const QString &secret);
    // A decimal integer with an optional sign; nothing for any other text.
    [[nodiscard]] static std::optional<qint64> parsePort(const QString &text);

    // [{name, value}] in the order the dialogs list them.
    Q_INVOKABLE [[nodiscard]] static QVariantList autoCloseChoices();
    Q_INVOKABLE [[nodiscard]] static QVariantList providerChoices();

    // A text that is no integer leaves the port as it was; answers whether it was taken.
    Q_INVOKABLE bool setPortText(const QString &text);
    // Any text, also an empty one (no password: authorisation off).
    Q_INVOKABLE void setPassword(const QString &password);
    Q_INVOKABLE void setAutoCloseMinutes(int minutes);
    // "仅允许安全连接": stored, and taken by a running server at once (unlike the other values).
    Q_INVOKABLE void setSecureOnly(bool secureOnly);
    Q_INVOKABLE void setDdnsProvider(const QString &provider);
    Q_INVOKABLE void setDdnsDomain(const QString &domain);
    Q_INVOKABLE void setDdnsAccessKey(const QString &key);
    Q_INVOKABLE void setDdnsAccessSecret(const QString &secret);

signals:
    void changed();

private:
    [[nodiscard]] Setting setting() const;
    void change(const std::function<void(Setting &)> &edit);

    QPointer<HomeViewModel> m_home;
};

} // namespace plenk
