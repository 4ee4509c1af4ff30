#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace plenk {

// Sizes, colours and text styles of every screen. Lengths are written in design units and
// turned into logical pixels by dp() (the UI scale 0.882); the main screen's breakpoints and
// pane widths are logical pixels already and bypass it. Light and dark mode share one theme.
class Theme final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_DISABLE_COPY_MOVE(Theme)
    Q_PROPERTY(qreal scale READ scale CONSTANT)
    // The colours in force: every colour a screen draws comes from these (or from a category
    // colour through categoryShade / rowTint / ringColor).
    Q_PROPERTY(QColor primary READ primary NOTIFY paletteChanged)
    Q_PROPERTY(QColor primaryText READ primaryText NOTIFY paletteChanged)
    Q_PROPERTY(QColor primaryFill READ primaryFill NOTIFY paletteChanged)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY paletteChanged)
    Q_PROPERTY(QColor text READ text NOTIFY paletteChanged)
    Q_PROPERTY(QColor darkGrey READ darkGrey NOTIFY paletteChanged)
    Q_PROPERTY(QColor grey READ grey NOTIFY paletteChanged)
    Q_PROPERTY(QColor paneDark READ paneDark NOTIFY paletteChanged)
    Q_PROPERTY(QColor pane READ pane NOTIFY paletteChanged)
    Q_PROPERTY(QColor page READ page NOTIFY paletteChanged)
    Q_PROPERTY(QColor card READ card NOTIFY paletteChanged)
    Q_PROPERTY(QColor doneCard READ doneCard NOTIFY paletteChanged)
    Q_PROPERTY(QColor danger READ danger NOTIFY paletteChanged)
    Q_PROPERTY(QColor dangerFill READ dangerFill NOTIFY paletteChanged)
    Q_PROPERTY(QColor successFill READ successFill NOTIFY paletteChanged)
    Q_PROPERTY(QColor moveFill READ moveFill NOTIFY paletteChanged)
    Q_PROPERTY(QColor onAction READ onAction NOTIFY paletteChanged)
    Q_PROPERTY(QColor hover READ hover NOTIFY paletteChanged)
    Q_PROPERTY(QColor pressed READ pressed NOTIFY paletteChanged)
    Q_PROPERTY(QColor toast READ toast NOTIFY paletteChanged)
    Q_PROPERTY(QColor onToast READ onToast NOTIFY paletteChanged)
    Q_PROPERTY(QColor toastAction READ toastAction NOTIFY paletteChanged)
    Q_PROPERTY(QColor barrier READ barrier NOTIFY paletteChanged)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY paletteChanged)
    Q_PROPERTY(QColor serverOn READ serverOn NOTIFY paletteChanged)
    Q_PROPERTY(QColor serverFailed READ serverFailed NOTIFY paletteChanged)
    // "system" (the platform's choice, followed live), "light" or "dark"; the screens set it
    // from the settings record.
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY paletteChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY paletteChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(qreal lineHeight READ lineHeight CONSTANT)
    Q_PROPERTY(bool systemDark READ systemDark NOTIFY paletteChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius CONSTANT)
    Q_PROPERTY(qreal rowHeight READ rowHeight CONSTANT)
    Q_PROPERTY(qreal fieldHeight READ fieldHeight CONSTANT)
    Q_PROPERTY(qreal sheetListHeight READ sheetListHeight CONSTANT)
    Q_PROPERTY(qreal iconSize READ iconSize CONSTANT)
    Q_PROPERTY(int popupDuration READ popupDuration CONSTANT)
    Q_PROPERTY(int fadeDuration READ fadeDuration CONSTANT)
    Q_PROPERTY(int expandDuration READ expandDuration CONSTANT)

public:
    static constexpr qreal kScale = 0.882;

    // No default constructor: QML takes its instance through create().
    explicit Theme(bool systemDark);

    [[nodiscard]] static qreal scale() { return kScale; }
    // Design units to logical pixels.
    [[nodiscard]] static qreal units(qreal designUnits) { return designUnits * kScale; }
    Q_INVOKABLE [[nodiscard]] qreal dp(qreal designUnits) const { return units(designUnits); }

    // The colours of one appearance.
    struct Palette {
        QColor primary; // fills, borders, icons (3:1 on the surfaces)
        QColor primaryText; // text in the primary hue (4.5:1 on the surfaces and the row tints)
    QColor primaryFill; // behind white text
        QColor onPrimary;
        QColor text;
        QColor darkGrey; // secondary text, also on the row tints
        QColor grey; // placeholders, dates, icons on plain surfaces
        QColor paneDark; // dividers and control outlines
        QColor pane;
        QColor page;
        QColor card;
        QColor doneCard;
        QColor danger; // text and icons
        QColor dangerFill; // behind a white icon
        QColor successFill;
        QColor moveFill;
        QColor onAction;
        QColor hover;
        QColor pressed;
        QColor toast;
        QColor onToast;
        QColor toastAction;
        QColor barrier;
        QColor shadow;
        QColor serverOn;
        QColor serverFailed;
    };
    [[nodiscard]] static const Palette &lightPalette();
    [[nodiscard]] static const Palette &darkPalette();
    // The palette in force (the light one until a theme chose otherwise).
    [[nodiscard]] static const Palette &palette();

    [[nodiscard]] static QColor primary() { return palette().primary; }
    [[nodiscard]] static QColor primaryText() { return palette().primaryText; }
    [[nodiscard]] static QColor primaryFill() { return palette().primaryFill; }
    [[nodiscard]] static QColor onPrimary() { return palette().onPrimary; }
    [[nodiscard]] static QColor text() { return palette().text; }
    [[nodiscard]] static QColor darkGrey() { return palette().darkGrey; }
    [[nodiscard]] static QColor grey() { return palette().grey; }
    [[nodiscard]] static QColor paneDark() { return palette().paneDark; }
    [[nodiscard]] static QColor pane() { return palette().pane; }
    [[nodiscard]] static QColor page() { return palette().page; }
    [[nodiscard]] static QColor card() { return palette().card; }
    [[nodiscard]] static QColor doneCard() { return palette().doneCard; }
    [[nodiscard]] static QColor danger() { return palette().danger; }
    [[nodiscard]] static QColor dangerFill() { return palette().dangerFill; }
    [[nodiscard]] static QColor successFill() { return palette().successFill; }
    [[nodiscard]] static QColor moveFill() { return palette().moveFill; }
    [[nodiscard]] static QColor onAction() { return palette().onAction; }
    [[nodiscard]] static QColor hover() { return palette().hover; }
    [[nodiscard]] static QColor pressed() { return palette().pressed; }
    [[nodiscard]] static QColor toast() { return palette().toast; }
    [[nodiscard]] static QColor onToast() { return palette().onToast; }
    [[nodiscard]] static QColor toastAction() { return palette().toastAction; }
    [[nodiscard]] static QColor barrier() { return palette().barrier; }
    [[nodiscard]] static QColor shadow() { return palette().shadow; }
    [[nodiscard]] static QColor serverOn() { return palette().serverOn; }
    [[nodiscard]] static QColor serverFailed() { return palette().serverFailed; }

    // A category's colour as an appearance draws it: itself on light; on dark the same hue, a
    // little less saturated, light enough to stand out from the dark cards.
    [[nodiscard]] static QColor categoryShade(const QColor &category, bool dark);
    // The card of a task of the category: its shade at 30 % over the card.
    [[nodiscard]] static QColor rowTint(const QColor &category, bool dark);
    // Its progress rings: the shade moved in lightness until it stands 3:1 from the tint and
    // from a plain card.
    [[nodiscard]] static QColor ringColor(const QColor &category, bool dark);
    // For QML, which passes Theme.dark so that its bindings follow a change of appearance.
    Q_INVOKABLE [[nodiscard]] QColor shadeOf(const QColor &category, bool dark) const { return categoryShade(category, dark); }
    Q_INVOKABLE [[nodiscard]] QColor tintOf(const QColor &category, bool dark) const { return rowTint(category, dark); }
    Q_INVOKABLE [[nodiscard]] QColor ringOf(const QColor &category, bool dark) const { return ringColor(category, dark); }
    // The WCAG contrast ratio of two opaque colours (1 to 21).
    [[nodiscard]] static double contrast(const QColor &a, const QColor &b);
    // `top` at `alpha` over the opaque `below`.
    [[nodiscard]] static QColor over(const QColor &top, const QColor &below, qreal alpha);

    // Lengths that recur across the screens, in logical pixels.
    // Corners of cards, tiles, buttons and fields.
    [[nodiscard]] static qreal cornerRadius() { return units(8); }
    // A row of a list: a category tile, an option of a dialog, a node of the move tree.
    [[nodiscard]] static qreal rowHeight() { return units(44); }
    // A one-line text field: the input line, the text input dialog.
    [[nodiscard]] static qreal fieldHeight() { return units(44); }
    // The list of a bottom sheet: five rows, then it scrolls.
    [[nodiscard]] static qreal sheetListHeight() { return units(220); }
    // An icon beside or under a label: header arrow, selection bar, swipe actions.
    [[nodiscard]] static qreal iconSize() { return units(24); }

    // Durations that recur, in milliseconds.
    // Drop-downs and menus coming in, and the header arrow turning with its drop-down.
    [[nodiscard]] static int popupDuration() { return 100; }
    // The modal barrier fading in; the toast fading in and out.
    [[nodiscard]] static int fadeDuration() { return 150; }
    // A node of the move tree opening or closing.
    [[nodiscard]] static int expandDuration() { return 150; }

    // Resolved through font substitutions to Roboto and then the system's CJK font.
    [[nodiscard]] static QString fontFamily() { return QStringLiteral("SourceHanSansCN"); }
    [[nodiscard]] static qreal lineHeight() { return 1.4; }
    // Text style at `designUnits`: plain (weight 400) or emphasised (weight 500, main text).
    [[nodiscard]] static QFont styleFont(qreal designUnits, bool emphasised = false);
    Q_INVOKABLE [[nodiscard]] QFont font(qreal designUnits, bool emphasised = false) const {
        return styleFont(designUnits, emphasised);
    }
    // Makes SourceHanSansCN fall back to Roboto, then to a CJK font, so Chinese always renders.
    static void installFontFallbacks();

    // The image URL of an icon of assets/icons/ drawn in `colour`.
    Q_INVOKABLE [[nodiscard]] QString iconUrl(const QString &name, const QColor &colour) const;

    [[nodiscard]] bool systemDark() const { return m_systemDark; }
    [[nodiscard]] QString appearance() const { return m_appearance; }
    void setAppearance(const QString &appearance);
    [[nodiscard]] bool dark() const { return m_dark; }
    // Whether the platform is in dark mode (the window palette is dark).
    [[nodiscard]] static bool platformIsDark();

    static Theme *create(QQmlEngine *, QJSEngine *);

signals:
    void paletteChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();

    bool m_systemDark;
    QString m_appearance = QStringLiteral("system");
    bool m_dark = false;
};

} // namespace plenk
