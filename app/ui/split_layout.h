#pragma once

#include "ui/home_view_model.h"

#include <QObject>
#include <optional>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

namespace plenk {

// The home view's split between the list pane and the right column: holds the split value,
// turns it into widths and stores every handle drag as the home view-model's split position
// ("viewRatio"). Until the user drags, the value follows the window as a start at its width
// would choose it; a resize clamps the widths shown and never rewrites the stored value, so
// narrowing and widening the window again returns to the same layout.
// Not final: QML derives from creatable types.
class SplitLayout : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_DISABLE_COPY_MOVE(SplitLayout)
    Q_PROPERTY(plenk::HomeViewModel *home READ home WRITE setHome NOTIFY homeChanged)
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged)
    Q_PROPERTY(double value READ value NOTIFY layoutChanged)
    Q_PROPERTY(bool twoColumns READ twoColumns NOTIFY layoutChanged)
    Q_PROPERTY(double listPaneWidth READ listPaneWidth NOTIFY layoutChanged)
    Q_PROPERTY(double categoryPaneWidth READ categoryPaneWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool compactLayout READ compactLayout NOTIFY layoutChanged)

public:
    explicit SplitLayout(QObject *parent = nullptr);

    [[nodiscard]] HomeViewModel *home() const { return m_home; }
    void setHome(HomeViewModel *home);
    [[nodiscard]] double availableWidth() const { return m_available; }
    void setAvailableWidth(double width);
    [[nodiscard]] double value() const;
    [[nodiscard]] bool twoColumns() const;
    [[nodiscard]] double listPaneWidth() const;
    [[nodiscard]] double categoryPaneWidth() const;
    [[nodiscard]] bool compactLayout() const;

    // One step of dragging the handle by dx logical pixels.
    Q_INVOKABLE void drag(double dx);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void homeChanged();
    void layoutChanged();

private:
    void start();

    QPointer<HomeViewModel> m_home;
    double m_available = 0;
    std::optional<double> m_chosen; // the stored or dragged value
    bool m_complete = false;
    bool m_started = false;
};

} // namespace plenk
