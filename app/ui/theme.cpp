/*
 * Decides whether the interface is light or dark and supplies the palettes, derived category
 * colours, fonts and icon addresses that go with it. The user's choice (setAppearance) and the
 * platform's palette (eventFilter) both end in update(), which publishes the active palette,
 * adapts the window frames and signals a change. The active palette is a process-wide pointer, so
 * the static palette() works without a Theme object. The category colours are computed from a base
 * colour and a dark flag alone, independent of the active palette.
 */
#include "ui/theme.h"

#include "ui/window_frame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace plenk {

namespace {

// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb ignores; the
// translucent hover, barrier and shadow colours would turn opaque without it.
QColor hex(QRgb argb) { return QColor::fromRgba(argb); }

// Null until the first update(). It points to one of the two static palettes, so it does not
// depend on the lifetime of a Theme.
std::atomic<const Theme::Palette *> activePalette{nullptr};

// Turns an sRGB channel from 0 to 1 into linear light, as the WCAG contrast formula needs.
double channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(const QColor &c) {
    // The weights add up to 1, so black gives 0 and white gives 1. Alpha is not considered.
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

// Light: the design's greys and primary, with the secondary text, the primary as text and the
// danger red dark enough to read at 4.5:1. Dark: near-black surfaces, light text, the primary
// lighter; the action fills stay dark enough for their white icons.
const Theme::Palette &Theme::lightPalette() {
    // Designated initialisers have to follow the order in which Palette declares its fields; a
    // field left out takes its default without an error.
    static const Palette palette{
        .primary = hex(0xFF6576E7),
        .primaryText = hex(0xFF3342B8),
        .primaryFill = hex(0xFF4F5FD6),
        .onPrimary = Qt::white,
        .text = QColor::fromHslF(0, 0, 0.1),
        .darkGrey = QColor::fromHslF(0, 0, 0.3),
        .grey = hex(0xFF5C5C5C),
        .paneDark = QColor::fromHslF(0, 0, 0.8),
        .pane = hex(0xFFE3E3E3),
        .page = QColor::fromHslF(0, 0, 0.96),
        .card = Qt::white,
        .doneCard = hex(0xFFEEEEEE),
        .danger = hex(0xFFBB292F),
        .dangerFill = hex(0xFFC8272D),
        .successFill = hex(0xFF2E7D32),
        .moveFill = hex(0xFFB05E00),
        .onAction = Qt::white,
        .hover = hex(0x0D000000),
        .pressed = hex(0x1A000000),
        .toast = hex(0xE61A1A1A),
        .onToast = Qt::white,
        .toastAction = hex(0xFFAAB4FF),
        .barrier = hex(0x1F000000),
        .shadow = hex(0x0F000000),
        .serverOn = hex(0xFF6576E7),
        .serverFailed = hex(0xFFBB292F),
    };
    return palette;
}

const Theme::Palette &Theme::darkPalette() {
    // Hover and pressed are white veils here where the light palette uses black ones, and the
    // toast is light on dark: a black veil would hardly show on these surfaces.
    static const Palette palette{
        .primary = hex(0xFF7B8AF0),
        .primaryText = hex(0xFFC3CBFF),
        .primaryFill = hex(0xFF4F5FD6),
        .onPrimary = Qt::white,
        .text = hex(0xFFECECEC),
        .darkGrey = hex(0xFFD4D4D4),
        .grey = hex(0xFFA3A3A9),
        .paneDark = hex(0xFF4A4A50),
        .pane = hex(0xFF1B1B1E),
        .page = hex(0xFF141416),
        .card = hex(0xFF222226),
        .doneCard = hex(0xFF1B1B1E),
        .danger = hex(0xFFFF8589),
        .dangerFill = hex(0xFFC8272D),
        .successFill = hex(0xFF2E7D32),
        .moveFill = hex(0xFFB05E00),
        .onAction = Qt::white,
        .hover = hex(0x0FFFFFFF),
        .pressed = hex(0x1FFFFFFF),
        .toast = hex(0xF2EEEEF0),
        .onToast = hex(0xFF1A1A1A),
        .toastAction = hex(0xFF3445C0),
        .barrier = hex(0x8C000000),
        .shadow = hex(0x4D000000),
        .serverOn = hex(0xFFA9B3FF),
        .serverFailed = hex(0xFFFF8589),
    };
    return palette;
}

const Theme::Palette &Theme::palette() {
    const Palette *active = activePalette.load(std::memory_order_relaxed);
    return active ? *active : lightPalette();
}

Theme::Theme(bool systemDark)
    : m_systemDark(systemDark) {
    // Without an application object there is nothing to watch, and the theme stays with the system
    // value it was given.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
    update();
}

void Theme::setAppearance(const QString &appearance) {
    // Any other value counts as "system" before the comparison, so an unknown word set while
    // following the system changes nothing.
    const QString chosen = appearance == QLatin1String("light") || appearance == QLatin1String("dark")
                               ? appearance
                               : QStringLiteral("system");
    if (chosen == m_appearance)
        return;
    m_appearance = chosen;
    update();
}

bool Theme::eventFilter(QObject *watched, QEvent *event) {
    // The platform switched between light and dark (its palette changed).
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) {
        if (const bool systemDark = platformIsDark(); systemDark != m_systemDark) {
            // Recorded even while light or dark is fixed by choice, so that going back to "system"
            // starts from the present state.
            m_systemDark = systemDark;
            update();
        }
    }
    return QObject::eventFilter(watched, event);
}

void Theme::update() {
    const bool dark = m_appearance == QLatin1String("dark") || (m_appearance == QLatin1String("system") && m_systemDark);
    const bool changed = dark != m_dark;
    m_dark = dark;
    // Stored before paletteChanged is emitted, because listeners read the colours through
    // palette().
    activePalette.store(dark ? &darkPalette() : &lightPalette(), std::memory_order_relaxed);
    for (QWindow *window : QGuiApplication::topLevelWindows())
        setWindowFrameDark(window, dark);
    if (changed)
        emit paletteChanged();
}

QColor Theme::categoryShade(const QColor &category, bool dark) {
    if (!dark)
        return category;
    const QColor hsl = category.toHsl();
    const qreal saturation = std::min(qreal(hsl.hslSaturationF()), 0.7);
    // Lifts the colour and keeps it in a band readable on dark cards: lightness 0.4 gives 0.52 and
    // is raised to 0.6, 0.55 gives 0.67, and 0.9 is held at 0.72.
    const qreal lightness = std::clamp(qreal(hsl.lightnessF()) + 0.12, 0.6, 0.72);
    // Greys report a hue of -1; 0 serves as well because their saturation is 0.
    return QColor::fromHslF(std::max(qreal(hsl.hslHueF()), 0.0), saturation, lightness, category.alphaF());
}

QColor Theme::over(const QColor &top, const QColor &below, qreal alpha) {
    // Alpha 1 gives top alone and 0 below alone; black over white at 0.3 gives 0.7 per channel.
    // The colours' own alpha is ignored and the result is opaque.
    const auto mix = [alpha](qreal a, qreal b) { return a * alpha + b * (1 - alpha); };
    return QColor::fromRgbF(float(mix(top.redF(), below.redF())), float(mix(top.greenF(), below.greenF())),
                            float(mix(top.blueF(), below.blueF())));
}

QColor Theme::rowTint(const QColor &category, bool dark) {
    const Palette &colours = dark ? darkPalette() : lightPalette();
    return over(categoryShade(category, dark), colours.card, 0.3);
}

QColor Theme::ringColor(const QColor &category, bool dark) {
    const Palette &colours = dark ? darkPalette() : lightPalette();
    const QColor tint = rowTint(category, dark);
    QColor hsl = categoryShade(category, dark).toHsl();
    qreal lightness = hsl.lightnessF();
    const qreal step = dark ? 0.02 : -0.02;
    QColor ring = hsl;
    // Moves the lightness by 0.02 a step, darker in light mode and lighter in dark mode, until the
    // ring has 3:1 against both the tinted row and the plain card. Reaching 0 or 1 also ends the
    // loop, so it takes about 50 steps at most.
    while ((contrast(ring, tint) < 3 || contrast(ring, colours.card) < 3) && lightness > 0 && lightness < 1) {
        lightness = std::clamp(lightness + step, 0.0, 1.0);
        ring = QColor::fromHslF(std::max(qreal(hsl.hslHueF()), 0.0), hsl.hslSaturationF(), lightness);
    }
    return ring;
}

double Theme::contrast(const QColor &a, const QColor &b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Symmetric in its arguments: equal colours give 1, black and white 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QFont Theme::styleFont(qreal designUnits, bool emphasised) {
    QFont font(fontFamily());
    // Qt rejects a pixel size of 0 or less, so tiny results are raised to 1.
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
    // Cleared first, so that calling this again leaves the same list in the same order.
    QFont::removeSubstitutions(fontFamily());
    QFont::insertSubstitutions(fontFamily(), fallbacks);
}

QString Theme::iconUrl(const QString &name, const QColor &colour) const {
    if (name.isEmpty()) return {};
    // The leading # is cut off because it would begin a URL fragment; icon "pin" in opaque 6576E7
    // ends in pin/ff6576e7.
    return QStringLiteral("image://icon/") + name + QLatin1Char('/') + colour.name(QColor::HexArgb).mid(1);
}

bool Theme::platformIsDark() {
    // Judges by the window background: lightness runs from 0 to 255, and the lower half counts as
    // dark.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

Theme *Theme::create(QQmlEngine *, QJSEngine *) {
    // Owned by the engine (JavaScript ownership is the default for create()).
    return new Theme(platformIsDark());
}

} // namespace plenk
