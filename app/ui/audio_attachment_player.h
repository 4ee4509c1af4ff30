#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QAudioOutput;
class QMediaPlayer;

namespace plenk {

// The model of an audio attachment's row: plays a .mp3 or .wav attachment inside the app
// (a local file, the remote file by its address, or over the secure link a copy fetched on the
// first play) with play, pause, seek and the remaining time. Lives as long as its row.
// Not final: QML derives from default-constructible element types.
class AudioAttachmentPlayer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_DISABLE_COPY_MOVE(AudioAttachmentPlayer)
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY sourceChanged)
    Q_PROPERTY(QString taskId READ taskId WRITE setTaskId NOTIFY sourceChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY sourceChanged)
    Q_PROPERTY(PlayState state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY stateChanged)
    // The file is being fetched before it can play.
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString timeText READ timeText NOTIFY timeChanged)
    Q_PROPERTY(double sliderValue READ sliderValue NOTIFY timeChanged)

public:
    enum class PlayState { Stopped, Playing, Paused };
    Q_ENUM(PlayState)

    explicit AudioAttachmentPlayer(QObject *parent = nullptr);
    ~AudioAttachmentPlayer() override;

    [[nodiscard]] const QString &fileName() const { return m_fileName; }
    void setFileName(const QString &name);
    [[nodiscard]] const QString &taskId() const { return m_taskId; }
    void setTaskId(const QString &id);
    [[nodiscard]] QString displayName() const;
    [[nodiscard]] PlayState state() const { return m_state; }
    [[nodiscard]] bool playing() const { return m_state == PlayState::Playing; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] QString timeText() const { return timeTextFor(m_position, m_duration); }
    [[nodiscard]] double sliderValue() const { return sliderValueFor(m_position, m_duration); }

    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    // Seeks to value x duration (value from the slider, 0..1).
    Q_INVOKABLE void seek(double value);
    Q_INVOKABLE static bool isAudio(const QString &name);

    // A duration as hours:minutes:seconds, hours unpadded: 205000 ms -> "0:03:25".
    [[nodiscard]] static QString formatDuration(qint64 ms);
    // The remaining time when a position is known, else the duration, else "00:00:00".
    [[nodiscard]] static QString timeTextFor(std::optional<qint64> position, std::optional<qint64> duration);
    // position / duration when both are known and 1 <= position < duration; 0 otherwise.
    [[nodiscard]] static double sliderValueFor(std::optional<qint64> position, std::optional<qint64> duration);

signals:
    void sourceChanged();
    void stateChanged();
    // Once a second while the player exists, and on every position or duration change.
    void timeChanged();

private:
    void updateSource();
    // Fetches the copy, then plays it; a failure is told in a toast.
    QCoro::Task<> fetchAndPlay();
    void setState(PlayState state);

    QString m_fileName;
    QString m_taskId;
    QMediaPlayer *m_player;
    QAudioOutput *m_output;
    QTimer m_redraw;
    PlayState m_state = PlayState::Stopped;
    // The file has no address to play from: it plays from a copy fetched first.
    bool m_needsCopy = false;
    bool m_loading = false;
    std::optional<qint64> m_position;
    std::optional<qint64> m_duration;
};

} // namespace plenk
