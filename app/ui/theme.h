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
    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor text READ text CONSTANT)
    Q_PROPERTY(QColor darkGrey READ darkGrey CONSTANT)
    Q_PROPERTY(QColor grey READ grey CONSTANT)
    Q_PROPERTY(QColor paneDark READ paneDark CONSTANT)
    Q_PROPERTY(QColor pane READ pane CONSTANT)
    Q_PROPERTY(QColor page READ page CONSTANT)
    Q_PROPERTY(QColor card READ card CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor barrier READ barrier CONSTANT)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(qreal lineHeight READ lineHeight CONSTANT)
    Q_PROPERTY(bool systemDark READ systemDark CONSTANT)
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

    [[nodiscard]] static QColor primary() { return QColor::fromRgba(0xFF6576E7); }
    // Neutral greys: HSL(0, 0, L).
    [[nodiscard]] static QColor text() { return QColor::fromHslF(0, 0, 0.1); }
    [[nodiscard]] static QColor darkGrey() { return QColor::fromHslF(0, 0, 0.3); }
    [[nodiscard]] static QColor grey() { return QColor::fromHslF(0, 0, 0.5); }
    [[nodiscard]] static QColor paneDark() { return QColor::fromHslF(0, 0, 0.8); }
    [[nodiscard]] static QColor pane() { return QColor::fromHslF(0, 0, 0.87); }
    [[nodiscard]] static QColor page() { return QColor::fromHslF(0, 0, 0.96); }
    [[nodiscard]] static QColor card() { return Qt::white; }
    [[nodiscard]] static QColor danger() { return QColor::fromRgba(0xFFE5484D); }
    // Behind modals: black at 12 %.
    [[nodiscard]] static QColor barrier() { return QColor::fromRgba(0x1F000000); }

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
    // Whether the platform is in dark mode (the window palette is dark).
    [[nodiscard]] static bool platformIsDark();

    static Theme *create(QQmlEngine *, QJSEngine *);

private:
    bool m_systemDark;
};

} // namespace plenk
