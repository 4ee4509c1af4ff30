#include "ui/interface_setup.h"

#include "ui/icon_provider.h"
#include "ui/theme.h"

#include <QCoro/QCoroQml>
#include <QQmlEngine>

namespace plenk {

void prepareInterface(QQmlEngine &engine) {
    static const bool once = [] {
        Theme::installFontFallbacks();
        QCoro::Qml::registerTypes();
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
