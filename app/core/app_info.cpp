#include "core/app_info.h"

#include "core/service_registry.h"

#include <QQmlEngine>

namespace plenk {

AppInfo::AppInfo(QString filingNumber, QString websiteUrl, QString feedbackUrl)
    : m_filingNumber(std::move(filingNumber)),
      m_websiteUrl(std::move(websiteUrl)), m_feedbackUrl(std::move(feedbackUrl)) {}

QString AppInfo::version() const { return QStringLiteral(PLENK_VERSION); }

// Never looked up: the name does not depend on whether the text resources were loaded yet.
QString AppInfo::productName() { return QStringLiteral("Orvane待办"); }

AppInfo *AppInfo::create(QQmlEngine *, QJSEngine *) {
    AppInfo *info = &service<AppInfo>();
    QQmlEngine::setObjectOwnership(info, QQmlEngine::CppOwnership);
    return info;
}

} // namespace plenk
