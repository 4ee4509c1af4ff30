#include "ui/interface_setup.h"

#include "core/text_resources.h"
#include "ui/icon_provider.h"
#include "ui/theme.h"

#include <QCoreApplication>
#include <QCoro/QCoroQml>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QQmlEngine>

namespace plenk {

namespace {

// Qt's own texts (the system file dialog's buttons, a text field's menu) in the interface's
// language, from the Qt translations the system has; without them they stay English.
void installQtTranslations() {
    const QString language = TextResources::language();
    if (language == QLatin1String("en") || !QCoreApplication::instance())
        return;
    auto *translator = new QTranslator(QCoreApplication::instance());
    const QLocale locale(language == QLatin1String("zh") ? QStringLiteral("zh_CN") : language);
    if (translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace

void prepareInterface(QQmlEngine &engine) {
    static const bool once = [] {
        Theme::installFontFallbacks();
        QCoro::Qml::registerTypes();
        installQtTranslations();
        return true;
    }();
    Q_UNUSED(once)
    // `import Plenk` from any file: the module's qmldir sits at qrc:/Plenk/.
    if (!engine.importPathList().contains(QStringLiteral("qrc:/")))
        engine.addImportPath(QStringLiteral("qrc:/"));
    if (!engine.imageProvider(QStringLiteral("icon")))
        engine.addImageProvider(QStringLiteral("icon"), new IconProvider);
}

} // namespace plenk
