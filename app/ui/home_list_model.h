#pragma once

#include "ui/home_view_model.h"
#include "ui/keyed_list_model.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace plenk {

// The base of the home view's list models: follows the session's home view-model (its records'
// changes and its selection), recomputes the rows at most once per event-loop turn after any of
// them, takes them over by difference and counts them for QML.
class HomeListModel : public KeyedListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_DISABLE_COPY_MOVE(HomeListModel)
    Q_PROPERTY(plenk::HomeViewModel *home READ home WRITE setHome NOTIFY homeChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit HomeListModel(QObject *parent = nullptr);

    [[nodiscard]] HomeViewModel *home() const { return m_home; }
    void setHome(HomeViewModel *home);
    [[nodiscard]] int count() const { return rowCount(); }

    // Recomputes now (it otherwise waits for the event loop's next turn, so a burst of changes
    // costs one recompute).
    Q_INVOKABLE void refresh();

signals:
    void homeChanged();
    void countChanged();

protected:
    // Builds the rows from home() (none without one) and takes them over with takeRows().
    virtual void recompute() = 0;
    // Takes over new rows by difference and emits countChanged when the number of rows changed,
    // or when `recount` (run once the rows are taken) answers that another count of the derived
    // model did.
    // `keys` as replaceRows takes them.
    template <typename Row, typename Keys, typename Recount>
    void takeRows(std::vector<Row> &rows, std::vector<Row> &&next, Keys keys, Recount &&recount) {
        const int before = count();
        replaceRows(rows, std::move(next), std::move(keys));
        const bool otherCountChanged = recount();
        if (count() != before || otherCountChanged)
            emit countChanged();
    }
    template <typename Row> void takeRows(std::vector<Row> &rows, std::vector<Row> &&next) {
        const auto size = qsizetype(next.size());
        takeRows(rows, std::move(next), TextKeys<Row>(size), [] { return false; });
    }

    // Recomputes once the event loop's turn is over; a burst of calls costs one recompute.
    void scheduleRefresh();

private:

    QPointer<HomeViewModel> m_home;
    bool m_refreshPending = false;
};

} // namespace plenk
