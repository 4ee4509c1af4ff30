#pragma once

#include "protocol/json.h"

#include <QString>

namespace plenk {

// Names a record type as the store and the API know it ("category", "plenk", "setting").
// `request` takes one of the three registered descriptors.
class Repository {
public:
    explicit Repository(QString name) : m_name(std::move(name)) {}
    virtual ~Repository() = default;

    [[nodiscard]] const QString &name() const { return m_name; }

private:
    QString m_name;
};

// The descriptor of one record kind with its JSON conversions. Each kind is its own type, so
// the service registry holds the three side by side.
template <typename Record> class RecordRepository final : public Repository {
public:
    using Repository::Repository;

    [[nodiscard]] Record fromJson(const Json &json) const { return Record::fromJson(json); }
    [[nodiscard]] Json toJson(const Record &record) const { return record.toJson(); }
};

} // namespace plenk
