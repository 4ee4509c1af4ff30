#pragma once

#include <QDateTime>
#include <QString>

#include <compare>
#include <optional>

namespace plenk {

// A local date-time with microseconds, as records carry it: ISO-8601 without zone,
// "2024-05-01T09:30:15.123" or "2024-05-01T09:30:15.123456" when the microseconds are not zero.
class Timestamp {
public:
    Timestamp() = default;

    [[nodiscard]] static Timestamp now();
    [[nodiscard]] static Timestamp fromLocal(const QDateTime &local, int microseconds = 0);
    // Any ISO-8601 date-time text (with "T" or a space, an optional fraction of any length and an
    // optional zone, which is converted to local time). Nothing for other text.
    [[nodiscard]] static std::optional<Timestamp> parse(const QString &text);

    [[nodiscard]] QString toString() const;
    [[nodiscard]] QDateTime toLocal() const;
    [[nodiscard]] bool isValid() const { return m_valid; }
    [[nodiscard]] qint64 epochMicroseconds() const { return m_epochMicros; }

    // Kept as one number so that sorting thousands of records never converts time zones.
    friend bool operator==(const Timestamp &, const Timestamp &) = default;
    friend auto operator<=>(const Timestamp &a, const Timestamp &b) { return a.m_epochMicros <=> b.m_epochMicros; }

private:
    qint64 m_epochMicros = 0;
    bool m_valid = false;
};

} // namespace plenk
