#include "ui/theme.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>

namespace plenk {

Theme::Theme(bool systemDark)
    : m_systemDark(systemDark) {
}

QFont Theme::styleFont(qreal designUnits, bool emphasised) {
    QFont font(fontFamily());
    font.setPixelSize(qMax(1, qRound(units(designUnits))));
    font.setWeight(emphasised ? QFont::Medium : QFont::Normal);
    return font;
}

void Theme::installFontFallbacks() {
    // The CJK family comes before the other platform's so each system finds its own first.
#ifdef Q_OS_WIN
    const QStringList cjk = {QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC")};
#else
    const QStringList cjk = {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei")};
#endif
    QStringList fallbacks = {QStringLiteral("Source Han Sans CN"), QStringLiteral("Source Han Sans SC"),
                             QStringLiteral("Roboto")};
    fallbacks << cjk << QStringLiteral("PingFang SC") << QStringLiteral("WenQuanYi Micro Hei");
    QFont::removeSubstitutions(fontFamily());
    QFont::insertSubstitutions(fontFamily(), fallbacks);
}

QString Theme::iconUrl(const QString &name, const QColor &colour) const {
    if (name.isEmpty()) return {};
    return QStringLiteral("image://icon/") + name + QLatin1Char('/') + colour.name(QColor::HexArgb).mid(1);
}

bool Theme::platformIsDark() {
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

Theme *Theme::create(QQmlEngine *, QJSEngine *) {
    // Owned by the engine (JavaScript ownership is the default for create()).
    return new Theme(platformIsDark());
}

} // namespace plenk
