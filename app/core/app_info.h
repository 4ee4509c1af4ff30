#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace plenk {

// The application's identity: id, name (also the database's base name), display name,
// version and filing number.
class AppInfo final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_DISABLE_COPY_MOVE(AppInfo)
    Q_PROPERTY(QString applicationId READ applicationId CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString filingNumber READ filingNumber CONSTANT)

public:
    // No default constructor: QML must take the registered instance through create().
    explicit AppInfo(QString filingNumber);

    [[nodiscard]] QString applicationId() const { return QStringLiteral("com.orvane.plenk"); }
    [[nodiscard]] QString name() const { return QStringLiteral("plenk"); }
    [[nodiscard]] const QString &displayName() const { return m_displayName; }
    [[nodiscard]] QString version() const { return QStringLiteral("1.0"); }
    [[nodiscard]] const QString &filingNumber() const { return m_filingNumber; }

    static AppInfo *create(QQmlEngine *, QJSEngine *);

private:
    QString m_displayName;
    QString m_filingNumber;
};

} // namespace plenk
