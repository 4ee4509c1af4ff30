#pragma once

#include "attachments/picked_file.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace plenk {

// A failed archive write or restore; the message says what and where.
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
// are left out. A failure removes the partial archive.
void write(const QString &zipPath, const QString &dataDirectory, const QStringList &items,
           const std::optional<QString> &databaseSnapshot);

// Replaces the entries of `directory` named in `items` by the archive's content. The archive
// is first extracted into a staging folder inside the directory; only when every entry is
// written are the present entries moved aside to "<name>.old" and the extracted ones moved in,
// and then every ".old" entry is deleted. Entries whose path would leave the directory
// (absolute, a drive, a ".." segment) are skipped. Any failure leaves the directory's data
// as it was before and raises ArchiveError.
void restore(const QStringList &items, const QString &directory, const PickedFile &archive);

} // namespace data_archive
} // namespace plenk
