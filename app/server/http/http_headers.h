#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

namespace plenk {

// Header fields in the order they were given. Names compare without regard to case
// ([rfc7230] 3.2); values are kept as sent.
class HttpHeaders {
public:
    using Field = std::pair<QByteArray, QByteArray>;

    // The first field of that name, or an empty value.
    [[nodiscard]] QByteArray value(QByteArrayView name) const {
        for (const Field &field : m_fields)
            if (sameName(field.first, name))
                return field.second;
        return {};
    }
    [[nodiscard]] bool contains(QByteArrayView name) const {
        for (const Field &field : m_fields)
            if (sameName(field.first, name))
                return true;
        return false;
    }
    void add(QByteArray name, QByteArray value) { m_fields.append({std::move(name), std::move(value)}); }
    // Replaces every field of that name by one.
    void set(QByteArray name, QByteArray value) {
        remove(name);
        add(std::move(name), std::move(value));
    }
    // Adds the field only when none of that name is there.
    void setDefault(QByteArray name, QByteArray value) {
        if (!contains(name))
            add(std::move(name), std::move(value));
    }
    void remove(QByteArrayView name) {
        m_fields.removeIf([&](const Field &field) { return sameName(field.first, name); });
    }

    [[nodiscard]] qsizetype size() const { return m_fields.size(); }
    [[nodiscard]] auto begin() const { return m_fields.begin(); }
    [[nodiscard]] auto end() const { return m_fields.end(); }

private:
    static bool sameName(QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

    QList<Field> m_fields;
};

} // namespace plenk
