#include "ui/job_progress.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace plenk {

JobProgress::JobProgress(QObject *parent)
    : QObject(parent) {}

ProgressReport JobProgress::reporter() {
    return [this, sent = m_sent](double done) {
        const int percent = std::clamp(int(std::floor(done * 100)), 0, 100);
        if (sent->exchange(percent) == percent)
            return;
        // Posted to this object: a call still queued when it goes is dropped with it.
        QMetaObject::invokeMethod(this, [this, percent] { setPercent(percent); }, Qt::QueuedConnection);
    };
}

void JobProgress::setPercent(int percent) {
    if (m_percent == percent)
        return;
    m_percent = percent;
    emit percentChanged();
}

} // namespace plenk
