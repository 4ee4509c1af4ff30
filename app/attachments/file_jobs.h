#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <stdexcept>

namespace plenk {

// A failed file operation; the message names the path.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Blocking file work, run only inside background jobs (runInBackground). Each is a function
// of paths and bytes.
namespace file_jobs {

// Creates the folder with its parents and the file when missing, then replaces the content
// (append false) or appends to it. Either way a failure (a full disk) leaves the file as it
// was: new content replaces the old one only once it is written whole, and a chunk that cannot
// be appended whole is taken back.
void write(const QString &path, const QByteArray &bytes, bool append);
// The same with the bytes of another file, from `offset` for `length` bytes, copied in pieces
// (an upload's part, left in the file its body was written to).
void writeFrom(const QString &path, const QString &source, qint64 offset, qint64 length, bool append);
// Up to `length` bytes of the file from `offset`; empty at its end.
[[nodiscard]] QByteArray readChunk(const QString &path, qint64 offset, qint64 length);
// Deletes a file, or a folder with all its content; a missing target is no error.
void remove(const QString &path);
// Copies a file into a new file (which must not exist yet), creating the target's folders.
void copy(const QString &source, const QString &target);

} // namespace file_jobs

// Writes a file from chunks that arrive on the event thread (a download, a response stream)
// without blocking it: each chunk is appended by a background job, the jobs run one after the
// other in arrival order. finish() awaits the last one and raises the first failure.
class SequentialFileWriter {
public:
    // Creates (or empties) the file at the first job.
    explicit SequentialFileWriter(QString path);
    ~SequentialFileWriter();
    SequentialFileWriter(const SequentialFileWriter &) = delete;
    SequentialFileWriter &operator=(const SequentialFileWriter &) = delete;

    void append(QByteArray chunk);
    // The number of bytes handed to append so far.
    [[nodiscard]] qint64 queued() const { return m_queued; }
    QCoro::Task<> finish();

private:
    struct State;
    std::shared_ptr<State> m_state;
    QFuture<void> m_last;
    qint64 m_queued = 0;
};

} // namespace plenk
