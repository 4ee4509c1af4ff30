/*
 * Feeds QML one part of the category pane from a cached vector of rows. recompute() builds the
 * rows from the home view's records and hands them to takeRows(); rowCount() and data() read that
 * cache alone, so a change in the records shows only after a recompute.
 */
#include "ui/category_pane_model.h"

#include "core/text_resources.h"
#include "domain/built_in_categories.h"

namespace plenk {

CategoryPaneModel::CategoryPaneModel(QObject *parent)
    : HomeListModel(parent) {}

void CategoryPaneModel::setBuiltIns(bool builtIns) {
    if (builtIns == m_builtIns)
        return;
    m_builtIns = builtIns;
    emit builtInsChanged();
    refresh();
}

// A flat list: a valid parent is a row, and rows have no children.
int CategoryPaneModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant CategoryPaneModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const CategoryRow &row = m_rows[size_t(index.row())];
    switch (role) {
    case CategoryIdRole:
        return row.key;
    case NameRole:
        return row.name;
    case ColorRole:
        return QColor::fromRgba(row.color);
    case CountRole:
        return row.count;
    case SelectedRole:
        return row.selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> CategoryPaneModel::roleNames() const {
    return {{CategoryIdRole, "categoryId"},
            {NameRole, "name"},
            {ColorRole, "categoryColor"},
            {CountRole, "taskCount"},
            {SelectedRole, "selected"}};
}

void CategoryPaneModel::recompute() {
    std::vector<CategoryRow> rows;
    // Without a home view the new rows stay empty, which clears the list.
    if (const HomeViewModel *view = home()) {
        const std::vector<CategoryPtr> pane = view->records().paneCategories();
        // Counted for the whole pane at once; the filter below then picks this model's part.
        const QHash<QString, int> counts = queries::categoryCounts(view->records().hub().taskTable(), pane);
        const QString selected = view->selectedCategoryId();
        for (const CategoryPtr &category : pane) {
            if (isBuiltInCategory(category->id) != m_builtIns)
                continue;
            // A category absent from the counts gets 0, the default of QHash::value().
            rows.push_back({category->id, TextResources::tr(category->name), QRgb(category->color),
                            counts.value(category->id), category->id == selected});
        }
    }
    takeRows(m_rows, std::move(rows));
}

} // namespace plenk
