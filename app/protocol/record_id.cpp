/*
 * Draws the characters of an id at random, while the time and a same-second counter kept between
 * calls decide only its length.
 */
#include "protocol/record_id.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace plenk {

namespace {

constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-";
constexpr qint64 kEpochMilliseconds = 1459707606518;

// Zero still counts as one digit: 0 and 15 give 1, 16 and 255 give 2.
int hexDigits(quint64 n) {
    int k = 1;
    while (n >= 16) {
        n >>= 4;
        ++k;
    }
    return k;
}

struct Clock {
    qint64 seconds = -1;
    quint64 counter = 0;
};

} // namespace

QString newRecordIdAt(qint64 epochMilliseconds) {
    static Clock clock;
    const qint64 seconds = (epochMilliseconds - kEpochMilliseconds) / 1000;
    if (seconds == clock.seconds) {
        ++clock.counter;
    } else {
        clock.counter = 0;
        clock.seconds = seconds;
    }
    // The first id of a second adds nothing for the counter, the second to sixteenth add one
    // character, the seventeenth two. A time before the epoch counts as zero seconds, since a
    // negative number cast to unsigned would have sixteen digits.
    const int length = 2 + (clock.counter > 0 ? hexDigits(clock.counter) : 0) + hexDigits(quint64(std::max<qint64>(seconds, 0)));
    QString id(length, Qt::Uninitialized);
    auto *random = QRandomGenerator::global();
    for (int i = 0; i < length; ++i)
        id[i] = QLatin1Char(kAlphabet[1 + random->bounded(63)]); // position 0, the digit zero, never occurs
    return id;
}

QString newRecordId() { return newRecordIdAt(QDateTime::currentMSecsSinceEpoch()); }

} // namespace plenk
