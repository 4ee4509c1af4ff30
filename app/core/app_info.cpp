#include "core/app_info.h"

#include "core/service_registry.h"
#include "core/text_resources.h"

#include <QQmlEngine>

namespace plenk {

// The display name goes through the text lookup when AppInfo is made, which is before the
// text resources are loaded, so it keeps its Chinese form.
AppInfo::AppInfo(QString filingNumber, QString websiteUrl, QString feedbackUrl)
    : m_displayName(TextResources::tr(QStringLiteral("Orvane待办"))), m_filingNumber(std::move(filingNumber)),
      m_websiteUrl(std::move(websiteUrl)), m_feedbackUrl(std::move(feedbackUrl)) {}

AppInfo *AppInfo::create(QQmlEngine *, QJSEngine *) {
    AppInfo *info = &service<AppInfo>();
    QQmlEngine::setObjectOwnership(info, QQmlEngine::CppOwnership);
    return info;
}

} // namespace plenk
