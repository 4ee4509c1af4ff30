#pragma once

#include "domain/record_source.h"

#include <QMetaObject>

namespace plenk {

class DataService;

// The records of this process: the store worker behind DataService. Its commit stream is
// DataService::commitPublished (delivered queued); it opens at once and is never lost.
class LocalRecordSource final : public RecordSource {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocalRecordSource)

public:
    LocalRecordSource(QString address, DataService &data);
    ~LocalRecordSource() override;

    QCoro::Task<Json> run(QString name, DbAction action, Json params) override;
    [[nodiscard]] QStringList unreadableRecords(const QString &name) const override;
    void follow(const LiveTiming &timing) override;
    void stopFollowing() override;
    [[nodiscard]] bool reopens() const override { return false; }

private:
    DataService &m_data;
    QMetaObject::Connection m_following;
};

} // namespace plenk
