#pragma once

#include "ui/home_list_model.h"

#include <QColor>
#include <QtQml/qqmlregistration.h>

namespace plenk {

struct CategoryRow {
    QString key; // the category's id
    QString name; // looked up as text
    QRgb color = 0;
    int count = 0;
    bool selected = false;

    friend bool operator==(const CategoryRow &, const CategoryRow &) = default;
};

// One part of the category pane: the built-in categories, or the user's top-level categories
// by order, each with the number of tasks that its list shows.
// Not final: QML derives from creatable types.
class CategoryPaneModel : public HomeListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_DISABLE_COPY_MOVE(CategoryPaneModel)
    Q_PROPERTY(bool builtIns READ builtIns WRITE setBuiltIns NOTIFY builtInsChanged)

public:
    enum Role { CategoryIdRole = Qt::UserRole + 1, NameRole, ColorRole, CountRole, SelectedRole };
    Q_ENUM(Role)

    explicit CategoryPaneModel(QObject *parent = nullptr);

    [[nodiscard]] bool builtIns() const { return m_builtIns; }
    void setBuiltIns(bool builtIns);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void builtInsChanged();

protected:
    void recompute() override;

private:
    bool m_builtIns = false;
    std::vector<CategoryRow> m_rows;
};

} // namespace plenk
