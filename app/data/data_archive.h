#pragma once

#include "attachments/picked_file.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace plenk {

// A failed archive write or restore; the message says what and where, the reason what kind of
// failure it was, for the person who asked for the job.
class ArchiveError : public std::runtime_error {
public:
    enum class Reason {
        // The file is not a zip archive.
        NotAnArchive,
        // The archive or a file to be archived cannot be read.
        CannotRead,
        // A file or folder of the data cannot be created, written or moved.
        CannotWrite,
    };

    ArchiveError(Reason reason, const std::string &message)
        : std::runtime_error(message), m_reason(reason) {}

    [[nodiscard]] Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

// How far a job is, as the share of its bytes done (0 to 1). Called on the job's thread.
using ProgressReport = std::function<void(double done)>;

// The zip form of the data: "plenk.db", a directory entry "uploads/<task id>/" for each task
// folder and "uploads/<task id>/<name>" for each attachment, with modification time and file
// mode. Blocking work: call only inside background jobs.
namespace data_archive {

inline constexpr auto kDatabaseItem = "plenk.db";
inline constexpr auto kUploadsItem = "uploads";

// The names of the data directory that archives cover.
[[nodiscard]] QStringList items();

// Writes a new archive at zipPath (an existing file there is an error, except an empty one that
// the caller made, whose mode the archive keeps) from the direct entries
// of dataDirectory named in `items`: files under their own name, folders with their whole tree.
// The database item is never read live: its entry is the consistent copy `databaseSnapshot`
// (nothing: no database entry), stamped with the live file's time and mode. Symbolic links
// are left out. A failure removes the partial archive. `report` follows the bytes written.
void write(const QString &zipPath, const QString &dataDirectory, const QStringList &items,
           const std::optional<QString> &databaseSnapshot, const ProgressReport &report = {});

// Replaces the entries of `directory` named in `items` by the archive's content. The archive
// is first extracted into a staging folder inside the directory; only when every entry is
// written are the present entries moved aside to "<name>.old" and the extracted ones moved in,
// and then every ".old" entry is deleted. Entries whose path would leave the directory
// (absolute, a drive, a ".." segment) are skipped. Any failure leaves the directory's data
// as it was before and raises ArchiveError. `report` follows the bytes extracted.
// The database's journal files, when present, go aside with it. Once every entry is written
// the swap is decided: a process that ends in the middle of it (a crash, a kill) leaves a plan
// in the staging folder, and finishInterruptedRestore completes the swap at the next start.
void restore(const QStringList &items, const QString &directory, const PickedFile &archive,
             const ProgressReport &report = {});

// Run at start-up, before the database is opened: completes a restore of `directory` that was
// decided but interrupted (the restored data takes its place, the old one goes) and removes the
// staging folders of restores that ended before they were decided. True when a restore was
// completed. A step that cannot be done raises ArchiveError and leaves the rest for a later try.
bool finishInterruptedRestore(const QString &directory);

} // namespace data_archive
} // namespace plenk
