#pragma once

#include <QObject>
#include <QString>

namespace plenk {

// The application's identity: id, name (also the database's base name), display name,
// version, filing number and the maker's web addresses. The display name is one text in every
// language: it names backup files and the window (which the single-instance check looks for).
class AppInfo final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppInfo)
    Q_PROPERTY(QString applicationId READ applicationId CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString filingNumber READ filingNumber CONSTANT)
    Q_PROPERTY(QString websiteUrl READ websiteUrl CONSTANT)
    Q_PROPERTY(QString feedbackUrl READ feedbackUrl CONSTANT)

public:
    // No default constructor: the screens reach the registered instance (ui/qml_types.h).
    explicit AppInfo(QString filingNumber, QString websiteUrl = {}, QString feedbackUrl = {});

    [[nodiscard]] QString applicationId() const { return QStringLiteral("com.orvane.plenk"); }
    [[nodiscard]] QString name() const { return QStringLiteral("plenk"); }
    [[nodiscard]] QString displayName() const { return productName(); }
    [[nodiscard]] static QString productName();
    // The release's version ("1.0.1"): peers compare its first number.
    [[nodiscard]] QString version() const;
    [[nodiscard]] const QString &filingNumber() const { return m_filingNumber; }
    [[nodiscard]] const QString &websiteUrl() const { return m_websiteUrl; }
    [[nodiscard]] const QString &feedbackUrl() const { return m_feedbackUrl; }

private:
    QString m_filingNumber;
    QString m_websiteUrl;
    QString m_feedbackUrl;
};

} // namespace plenk
