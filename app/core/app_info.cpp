#include "core/app_info.h"


namespace plenk {

AppInfo::AppInfo(QString filingNumber, QString websiteUrl, QString feedbackUrl)
    : m_filingNumber(std::move(filingNumber)),
      m_websiteUrl(std::move(websiteUrl)), m_feedbackUrl(std::move(feedbackUrl)) {}

QString AppInfo::version() const { return QStringLiteral(PLENK_VERSION); }

// Never looked up: the name does not depend on whether the text resources were loaded yet.
QString AppInfo::productName() { return QStringLiteral("Orvane待办"); }

} // namespace plenk
