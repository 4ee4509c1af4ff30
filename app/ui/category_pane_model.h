#pragma once

#include "domain/main_controller.h"
#include "ui/keyed_list_model.h"

#include <QColor>
#include <QPointer>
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

// One part of the category pane: the three built-in categories, or the user's top-level
// categories by order, each with the number of tasks that its list shows. Taken over by
// difference, like the task list.
// Not final: QML derives from creatable types.
class CategoryPaneModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_DISABLE_COPY_MOVE(CategoryPaneModel)
    Q_PROPERTY(plenk::MainController *session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(bool builtIns READ builtIns WRITE setBuiltIns NOTIFY builtInsChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { CategoryIdRole = Qt::UserRole + 1, NameRole, ColorRole, CountRole, SelectedRole };
    Q_ENUM(Role)

    explicit CategoryPaneModel(QObject *parent = nullptr);

    [[nodiscard]] MainController *session() const { return m_session; }
    void setSession(MainController *session);
    [[nodiscard]] bool builtIns() const { return m_builtIns; }
    void setBuiltIns(bool builtIns);
    [[nodiscard]] int count() const { return int(m_rows.size()); }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void refresh();

signals:
    void sessionChanged();
    void builtInsChanged();
    void countChanged();

private:
    void scheduleRefresh();

    QPointer<MainController> m_session;
    bool m_builtIns = false;
    std::vector<CategoryRow> m_rows;
    bool m_refreshPending = false;
};

} // namespace plenk
