#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace plenk {

// Keeps the home view from being closed by a single back request: the first request shows
// "再按一次退出", a second one within 2 seconds closes the window. Lives as long as the home view.
// Not final: QML derives from types it creates.
class BackExitGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_DISABLE_COPY_MOVE(BackExitGuard)

public:
    enum class Outcome { Ignored, NoticeShown, Forgotten, Exit };
    Q_ENUM(Outcome)

    // Microseconds on a clock that never goes backwards.
    using Clock = std::function<qint64()>;

    // More than this many microseconds between two requests starts over.
    static constexpr qint64 kWindowMicroseconds = 1999999;

    explicit BackExitGuard(QObject *parent = nullptr);
    explicit BackExitGuard(Clock clock, QObject *parent = nullptr);

    // alreadyCarriedOut: the framework has already handled this back request itself.
    Q_INVOKABLE plenk::BackExitGuard::Outcome request(bool alreadyCarriedOut = false);

signals:
    void noticeRequested();
    void exitRequested();

private:
    Clock m_clock;
    std::optional<qint64> m_rememberedAt;
};

} // namespace plenk
