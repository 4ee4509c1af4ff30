#include "protocol/timestamp.h"

#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace plenk {

namespace {

// Milliseconds since 1970 of a wall-clock time read as if it were UTC.
qint64 wallMilliseconds(const QDate &date, int hours, int minutes, int seconds, int milliseconds) {
    return ((date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 + hours * 3600 + minutes * 60 + seconds) *
               1000 +
           milliseconds;
}

// The local zone's offset at a local minute (wall time minus the moment, in milliseconds),
// asked of QDateTime once per minute seen and kept while the zone setting stays and for at most
// a minute of running time: records hold thousands of times from the same minutes, and each
// question to the system reads its zone files again. Zones change their offsets on whole
// minutes.
std::optional<qint64> localOffsetAt(const QDate &date, int hours, int minutes) {
    struct Cache {
        QHash<qint64, std::optional<qint64>> offsets;
        std::chrono::steady_clock::time_point since;
        std::string zone;
    };
    thread_local Cache cache;
    const auto now = std::chrono::steady_clock::now();
    const char *zone = std::getenv("TZ");
    if (now - cache.since > std::chrono::minutes(1) || cache.offsets.size() > 100000 ||
        cache.zone != (zone ? zone : "")) {
        cache.offsets.clear();
        cache.since = now;
        cache.zone = zone ? zone : "";
    }
    const qint64 key = (date.toJulianDay() * 24 + hours) * 60 + minutes;
    const auto it = cache.offsets.constFind(key);
    if (it != cache.offsets.cend())
        return it.value();
    const QDateTime moment(date, QTime(hours, minutes), Qt::LocalTime);
    std::optional<qint64> offset;
    // A minute that the clock skips (or that names no moment) is left to QDateTime every time.
    if (moment.isValid() && moment.time() == QTime(hours, minutes))
        offset = wallMilliseconds(date, hours, minutes, 0, 0) - moment.toMSecsSinceEpoch();
    cache.offsets.insert(key, offset);
    return offset;
}

int digitsAt(const QString &text, qsizetype at, int count) {
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The form the app and its clients write, "2024-05-01T09:30:15.123" (up to six fraction
// digits) in local time, read without the general pattern; nothing for any other text.
std::optional<Timestamp> parseLocalWallTime(const QString &text) {
    const qsizetype n = text.size();
    if (n < 19 || n > 26 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' ||
        text[16] != u':' || (n > 19 && (text[19] != u'.' || n == 20)))
        return std::nullopt;
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const int hours = digitsAt(text, 11, 2), minutes = digitsAt(text, 14, 2), seconds = digitsAt(text, 17, 2);
    int micros = 0;
    if (n > 20) {
        const int fraction = digitsAt(text, 20, int(n - 20));
        if (fraction < 0)
            return std::nullopt;
        micros = fraction;
        for (qsizetype i = n - 20; i < 6; ++i)
            micros *= 10;
    }
    const QDate date(year, month, day);
    if (year < 1970 || year > 2200 || !date.isValid() || !QTime::isValid(hours, minutes, seconds))
        return std::nullopt;
    const std::optional<qint64> offset = localOffsetAt(date, hours, minutes);
    if (!offset)
        return std::nullopt;
    const qint64 milliseconds = wallMilliseconds(date, hours, minutes, seconds, micros / 1000) - *offset;
    return Timestamp::fromLocal(QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC), micros % 1000);
}

} // namespace

Timestamp Timestamp::now() {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    Timestamp t;
    t.m_epochMicros = micros;
    t.m_valid = true;
    return t;
}

Timestamp Timestamp::fromLocal(const QDateTime &local, int microseconds) {
    Timestamp t;
    t.m_valid = local.isValid();
    t.m_epochMicros = local.toMSecsSinceEpoch() * 1000 + microseconds;
    return t;
}

QDateTime Timestamp::toLocal() const {
    if (!m_valid)
        return {};
    qint64 milliseconds = m_epochMicros / 1000;
    if (m_epochMicros % 1000 < 0) // floor, for times before 1970
        --milliseconds;
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::LocalTime);
}

std::optional<Timestamp> Timestamp::parse(const QString &text) {
    if (auto plain = parseLocalWallTime(text))
        return plain;
    // [sign]year-month-day, then T or space, hours[:minutes[:seconds[.fraction]]], then Z or ±hh[:mm].
    // The compact forms without separators are accepted too.
    static const QRegularExpression form(QStringLiteral(
        R"(^([+-]\d{6}|\d{4})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)?)"
        R"( ?(Z|[+-]\d\d(?::?\d\d)?)?$)"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int hours = m.captured(4).toInt(), minutes = m.captured(5).toInt(), seconds = m.captured(6).toInt();
    const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
    const int micros = fraction.toInt();
    const QTime time(hours, minutes, seconds, micros / 1000);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    QDateTime moment;
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        moment = QDateTime(date, time, Qt::LocalTime);
    } else if (zone == QLatin1String("Z")) {
        moment = QDateTime(date, time, Qt::UTC);
    } else {
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        const int sign = digits.startsWith(QLatin1Char('-')) ? -1 : 1;
        const int offset = sign * (digits.mid(1, 2).toInt() * 3600 + digits.mid(3, 2).toInt() * 60);
        moment = QDateTime(date, time, QTimeZone(offset));
    }
    // A zone beyond what time zones span (±14 hours) gives no moment.
    if (!moment.isValid())
        return std::nullopt;
    // Microseconds since 1970 in 64 bits reach about 292,000 years either way; six-digit years
    // go further and are no moment of ours.
    const qint64 milliseconds = moment.toMSecsSinceEpoch();
    if (milliseconds >= std::numeric_limits<qint64>::max() / 1000 ||
        milliseconds <= std::numeric_limits<qint64>::min() / 1000)
        return std::nullopt;
    return fromLocal(moment, micros % 1000);
}

QString Timestamp::toString() const {
    if (!m_valid)
        return {};
    const QDateTime local = toLocal();
    const QDate d = local.date();
    const QTime t = local.time();
    const int micros = int(((m_epochMicros % 1000) + 1000) % 1000);
    const int year = d.year();
    QString text = (year >= 0 && year <= 9999)
                       ? QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'))
                       : QStringLiteral("%1%2").arg(QChar(year < 0 ? u'-' : u'+')).arg(std::abs(year), 6, 10, QLatin1Char('0'));
    text += QStringLiteral("-%1-%2T%3:%4:%5.%6")
                .arg(d.month(), 2, 10, QLatin1Char('0'))
                .arg(d.day(), 2, 10, QLatin1Char('0'))
                .arg(t.hour(), 2, 10, QLatin1Char('0'))
                .arg(t.minute(), 2, 10, QLatin1Char('0'))
                .arg(t.second(), 2, 10, QLatin1Char('0'))
                .arg(t.msec(), 3, 10, QLatin1Char('0'));
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

} // namespace plenk
