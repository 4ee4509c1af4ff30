#include "ui/category_pane_model.h"

#include "core/text_resources.h"
#include "domain/main_controller.h"

namespace plenk {

namespace {

// The pane lists the built-in categories first.
constexpr size_t kBuiltInCount = 3;

} // namespace

CategoryPaneModel::CategoryPaneModel(QObject *parent)
    : KeyedListModel(parent) {}

void CategoryPaneModel::setSession(MainController *session) {
    if (session == m_session)
        return;
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    if (m_session) {
        connect(m_session, &MainController::changed, this, &CategoryPaneModel::scheduleRefresh);
        connect(m_session, &MainController::selectionChanged, this, &CategoryPaneModel::scheduleRefresh);
    }
    emit sessionChanged();
    refresh();
}

void CategoryPaneModel::setBuiltIns(bool builtIns) {
    if (builtIns == m_builtIns)
        return;
    m_builtIns = builtIns;
    emit builtInsChanged();
    refresh();
}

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

void CategoryPaneModel::refresh() {
    m_refreshPending = false;
    std::vector<CategoryRow> rows;
    if (m_session) {
        const std::vector<CategoryPtr> pane = m_session->paneCategories();
        const QHash<QString, int> counts = queries::categoryCounts(m_session->hub().tasks(), pane);
        const QString selected = m_session->selectedCategoryId();
        const size_t from = m_builtIns ? 0 : std::min(kBuiltInCount, pane.size());
        const size_t to = m_builtIns ? std::min(kBuiltInCount, pane.size()) : pane.size();
        for (size_t i = from; i < to; ++i) {
            const Category &category = *pane[i];
            rows.push_back({category.id, TextResources::tr(category.name), QRgb(category.color),
                            counts.value(category.id), category.id == selected});
        }
    }
    const int before = count();
    replaceRows(m_rows, std::move(rows));
    if (count() != before)
        emit countChanged();
}

void CategoryPaneModel::scheduleRefresh() {
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QMetaObject::invokeMethod(this, [this] {
        if (m_refreshPending)
            refresh();
    }, Qt::QueuedConnection);
}

} // namespace plenk
