/*
 * Turns an answer's plaintext into sealed frames while the connection reads it. readData hands out
 * the rest of the current frame and calls sealNext when that is used up; sealNext tops up the
 * plaintext from the source, seals one frame and keeps what is left over for the next. A source
 * that has nothing yet pauses this, and its readyRead is passed on so the reader tries again.
 */
#include "server/sealed_answer.h"

#include <cstring>

namespace plenk {

using link::kFramePlaintext;

SealedAnswer::SealedAnswer(link::FrameSealer sealer, QByteArray head, QByteArray body,
                           std::unique_ptr<QIODevice> source)
    : m_sealer(std::move(sealer)), m_plain(std::move(head)), m_source(std::move(source)) {
    m_plain += body;
    m_sourceDone = !m_source;
    if (m_source)
        connect(m_source.get(), &QIODevice::readyRead, this, &QIODevice::readyRead);
    // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, so frames are sealed
    // at the reader's pace.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

SealedAnswer::~SealedAnswer() = default;

bool SealedAnswer::sealNext() {
    // One byte beyond a frame tells that the frame is not the last.
    while (!m_sourceDone && m_plain.size() <= kFramePlaintext) {
        const QByteArray piece = m_source->read(kFramePlaintext + 1 - m_plain.size());
        if (piece.isEmpty()) {
            if (!m_source->atEnd() && m_source->isOpen())
                return false; // more comes with readyRead
            m_sourceDone = true;
            m_source.reset();
            break;
        }
        m_plain += piece;
    }
    // With exactly kFramePlaintext bytes left and the source done this frame is final; one byte
    // more makes it a full, non-final frame and leaves that byte for the next. An empty answer
    // still gets one final frame.
    const bool final = m_sourceDone && m_plain.size() <= kFramePlaintext;
    const qsizetype size = std::min(m_plain.size(), kFramePlaintext);
    m_sealed = m_sealer.seal(QByteArrayView(m_plain).first(size), final);
    m_sealedAt = 0;
    m_plain.remove(0, size);
    return true;
}

qint64 SealedAnswer::readData(char *data, qint64 maxSize) {
    qint64 written = 0;
    while (written < maxSize) {
        if (m_sealedAt == m_sealed.size()) {
            // Stopping here may return 0 bytes, which means "nothing yet": atEnd stays false until
            // the final frame is sealed and handed out.
            if (m_sealer.finished() || !sealNext())
                break;
        }
        const qint64 take = std::min<qint64>(maxSize - written, m_sealed.size() - m_sealedAt);
        std::memcpy(data + written, m_sealed.constData() + m_sealedAt, size_t(take));
        m_sealedAt += take;
        written += take;
    }
    return written;
}

bool SealedAnswer::atEnd() const {
    return m_sealer.finished() && m_sealedAt == m_sealed.size();
}

qint64 SealedAnswer::bytesAvailable() const {
    return (m_sealed.size() - m_sealedAt) + QIODevice::bytesAvailable();
}

} // namespace plenk
