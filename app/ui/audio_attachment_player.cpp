/*
 * Plays one audio attachment through a QMediaPlayer and keeps its state, position and duration for
 * display. Setting the file name or task id runs updateSource(), which gives the player a source
 * or marks the file as needing a copy. play() then starts the player directly or goes through
 * fetchAndPlay(), which calls play() again once the copy is there. The player's signals update the
 * stored values, from which the static helpers compute the time text and the slider value.
 */
#include "ui/audio_attachment_player.h"

#include "attachments/attachment_service.h"
#include "attachments/file_names.h"
#include "core/guarded_zone.h"
#include "core/service_registry.h"
#include "core/text_resources.h"
#include "ui/dialog_service.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>
#include <QTime>
#include <QUrl>

#include <cmath>

namespace plenk {

AudioAttachmentPlayer::AudioAttachmentPlayer(QObject *parent)
    : QObject(parent), m_player(new QMediaPlayer(this)), m_output(new QAudioOutput(this)) {
    m_player->setAudioOutput(m_output);
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        m_duration = duration;
        emit timeChanged();
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        m_position = position;
        emit timeChanged();
    });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status != QMediaPlayer::EndOfMedia)
            return;
        // Back at 0 the row shows the whole duration again, and the next play() does not seek to
        // the end.
        m_position = 0;
        setState(PlayState::Stopped);
        emit timeChanged();
    });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        switch (state) {
        case QMediaPlayer::PlayingState:
            setState(PlayState::Playing);
            break;
        case QMediaPlayer::PausedState:
            setState(PlayState::Paused);
            break;
        case QMediaPlayer::StoppedState:
            setState(PlayState::Stopped);
            break;
        }
    });
    m_redraw.setInterval(1000);
    connect(&m_redraw, &QTimer::timeout, this, &AudioAttachmentPlayer::timeChanged);
    m_redraw.start();
}

AudioAttachmentPlayer::~AudioAttachmentPlayer() { m_player->stop(); }

void AudioAttachmentPlayer::setFileName(const QString &name) {
    if (name == m_fileName)
        return;
    m_fileName = name;
    updateSource();
}

void AudioAttachmentPlayer::setTaskId(const QString &id) {
    if (id == m_taskId)
        return;
    m_taskId = id;
    updateSource();
}

// Runs after either setter, so while the two values are set one by one, the first call stops at
// the check for empty values and the second finds the path.
void AudioAttachmentPlayer::updateSource() {
    emit sourceChanged();
    m_needsCopy = false;
    if (m_fileName.isEmpty() || m_taskId.isEmpty())
        return;
    const AttachmentService *attachments = ServiceRegistry::instance().find<AttachmentService>();
    if (!attachments)
        return;
    const QString path = attachments->attachmentPath(m_fileName, m_taskId);
    if (path.isEmpty()) {
        // Over the secure link: nothing is fetched until the user asks to hear it.
        m_player->setSource(QUrl());
        m_needsCopy = true;
        return;
    }
    m_player->setSource(path.startsWith(QLatin1String("http")) ? QUrl(path) : QUrl::fromLocalFile(path));
    // Whatever the player already knows; later changes arrive as signals.
    if (const qint64 duration = m_player->duration(); duration > 0)
        m_duration = duration;
    // Position 0 before playing counts as unknown, so the row shows the whole duration.
    if (const qint64 position = m_player->position(); position > 0)
        m_position = position;
    emit timeChanged();
}

QString AudioAttachmentPlayer::displayName() const { return nameWithoutExtension(m_fileName); }

// play() and pause() set the state at once and the player's signal reports it again; the
// comparison keeps that from emitting stateChanged twice.
void AudioAttachmentPlayer::setState(PlayState state) {
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void AudioAttachmentPlayer::play() {
    if (m_loading)
        return;
    if (m_needsCopy) {
        runDetached(fetchAndPlay());
        return;
    }
    if (m_position && *m_position > 0)
        m_player->setPosition(*m_position);
    m_player->play();
    setState(PlayState::Playing);
}

// The row can be destroyed or given another file during the wait, so the name and id are copied
// beforehand and the object is reached through a QPointer afterwards.
QCoro::Task<> AudioAttachmentPlayer::fetchAndPlay() {
    const QPointer<AudioAttachmentPlayer> self = this;
    const QString name = m_fileName;
    const QString taskId = m_taskId;
    m_loading = true;
    emit stateChanged();
    QString copy;
    try {
        copy = co_await service<AttachmentService>().localCopy(name, taskId);
    } catch (const std::exception &error) {
        qCWarning(lcAttachments) << "audio fetch failed:" << error.what();
    }
    // A thrown error and an empty result both end here. The toast uses no member, so it is shown
    // even when the row is gone.
    if (copy.isEmpty())
        service<DialogService>().showToast(TextResources::tr(QStringLiteral("附件打开失败，请稍后重试")));
    // The row may have gone, or shows another file now.
    if (!self)
        co_return;
    // Cleared for an outdated result too, since play() returns at once while it is set.
    m_loading = false;
    emit stateChanged();
    if (copy.isEmpty() || name != m_fileName || taskId != m_taskId)
        co_return;
    // Must be false before play() is called below, which would otherwise start another fetch.
    m_needsCopy = false;
    m_player->setSource(QUrl::fromLocalFile(copy));
    play();
}

void AudioAttachmentPlayer::pause() {
    m_player->pause();
    setState(PlayState::Paused);
}

void AudioAttachmentPlayer::seek(double value) {
    if (!m_duration)
        return;
    // With a duration of 205000 ms, a value of 0.5 seeks to 102500 ms.
    m_player->setPosition(qint64(std::llround(value * double(*m_duration))));
}

bool AudioAttachmentPlayer::isAudio(const QString &name) { return isAudioAttachment(name); }

QString AudioAttachmentPlayer::formatDuration(qint64 ms) {
    const bool negative = ms < 0;
    // The sign is taken off first so that the remainders below are not negative: -5000 ms gives
    // "-0:00:05", 3725000 ms gives "1:02:05".
    const qint64 total = (negative ? -ms : ms) / 1000;
    return (negative ? QStringLiteral("-") : QString()) + QString::number(total / 3600) + QLatin1Char(':') +
           QStringLiteral("%1:%2").arg((total / 60) % 60, 2, 10, QLatin1Char('0')).arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString AudioAttachmentPlayer::timeTextFor(std::optional<qint64> position, std::optional<qint64> duration) {
    if (!position)
        return duration ? formatDuration(*duration) : QStringLiteral("00:00:00");
    // Position 5000 of 205000 leaves "0:03:20". An unknown duration counts as 0, so the same
    // position then gives "-0:00:05".
    return formatDuration(duration.value_or(0) - *position);
}

double AudioAttachmentPlayer::sliderValueFor(std::optional<qint64> position, std::optional<qint64> duration) {
    // Past this check the duration is at least 2, so the division is never by zero and the result
    // stays below 1.
    if (!position || !duration || *position < 1 || *position >= *duration)
        return 0.0;
    return double(*position) / double(*duration);
}

} // namespace plenk
