#include "protocol/timestamp.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>
#include <limits>

namespace plenk {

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
