#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;

namespace plenk {

// What the screens do to get onto another instance's data and back: the connect dialog's
// check, history and switch, the login screen's login, and the disconnect of the header button
// and the connection banner. Each failure is told in a toast here. The switch itself waits for
// the caller's turn to end, so that a dialog can close before the interface is rebuilt.
class RemoteSessionActions final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(RemoteSession)
    QML_SINGLETON
    Q_DISABLE_COPY_MOVE(RemoteSessionActions)
    // Working on another instance's data now.
    Q_PROPERTY(bool remote READ remote NOTIFY remoteChanged)

public:
    explicit RemoteSessionActions(QObject *parent = nullptr);

    [[nodiscard]] static bool remote();

    // The recently opened addresses, most recent first.
    Q_INVOKABLE static QStringList history();
    // Removes the first entry equal to `address`, stores the list and answers it.
    Q_INVOKABLE static QStringList removeFromHistory(const QStringList &history, const QString &address);

    // The typed address, completed ("http://" in front, one trailing "/" off), checked, put in
    // front of the history and connected to. Answers true when the switch is under way.
    Q_INVOKABLE QCoro::QmlTask connectTyped(const QString &typed);
    // An address of the history, as stored: checked and connected to; the history stays.
    Q_INVOKABLE QCoro::QmlTask connectRecent(const QString &address);
    // Back to this instance's own data.
    Q_INVOKABLE static void disconnect();

    // The login screen's "登录": true when the password was right; then the home view opens.
    Q_INVOKABLE QCoro::QmlTask login(const QString &password);

    QCoro::Task<bool> connectChecked(QString address, bool remember);
    QCoro::Task<bool> loginWith(QString password);

    static RemoteSessionActions *create(QQmlEngine *, QJSEngine *);

signals:
    void remoteChanged();
};

} // namespace plenk
