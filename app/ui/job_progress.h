#pragma once

#include "data/data_archive.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <memory>

namespace plenk {

// How far a background job is, for the progress dialog: whole percent, -1 until the job first
// reports. The job reports from its own thread; the change reaches the screen as a queued call,
// and only when the whole percent moves.
class JobProgress final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the job that reports")
    Q_DISABLE_COPY_MOVE(JobProgress)
    Q_PROPERTY(int percent READ percent NOTIFY percentChanged)

public:
    explicit JobProgress(QObject *parent);

    [[nodiscard]] int percent() const { return m_percent; }

    // The report to hand to the job; safe to call from any thread while this object lives.
    [[nodiscard]] ProgressReport reporter();

signals:
    void percentChanged();

private:
    void setPercent(int percent);

    int m_percent = -1;
    // The last percent sent from the job's thread.
    std::shared_ptr<std::atomic<int>> m_sent = std::make_shared<std::atomic<int>>(-1);
};

} // namespace plenk
