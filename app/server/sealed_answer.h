#pragma once

#include "protocol/link_frames.h"

#include <QIODevice>

#include <memory>

namespace plenk {

// The answer of a sealed call as the connection sends it: the head line and the inner route's
// body (bytes, or a device read piece by piece) sealed in frames of 64 KiB, made only as the
// connection asks for more, so that no whole file is ever held.
class SealedAnswer final : public QIODevice {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SealedAnswer)

public:
    SealedAnswer(link::FrameSealer sealer, QByteArray head, QByteArray body, std::unique_ptr<QIODevice> source);
    ~SealedAnswer() override;

    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] bool atEnd() const override;
    [[nodiscard]] qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // Seals the next frame when its plaintext (and whether more follows) is known.
    bool sealNext();

    link::FrameSealer m_sealer;
    QByteArray m_plain;
    std::unique_ptr<QIODevice> m_source;
    bool m_sourceDone = false;
    QByteArray m_sealed;
    qsizetype m_sealedAt = 0;
};

} // namespace plenk
