#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace plenk {

// The platform's per-user protection of small secrets at rest (the stored authorisation code):
// DPAPI on Windows; elsewhere AES-256-GCM under a random key in a file only the user can read,
// in the user's configuration location (userKeyDirectory), never inside the data directory
// that the server serves and backups copy. A key file an earlier version left in
// `dataDirectory` is moved there on first use, so what it protected still reads.
[[nodiscard]] QByteArray protectForUser(const QByteArray &plain, const QString &dataDirectory);
// Nothing when the bytes were not protected for this user (or were changed).
[[nodiscard]] std::optional<QByteArray> unprotectForUser(const QByteArray &protectedBytes,
                                                         const QString &dataDirectory);

// Where the user's key files live: the generic configuration location + "com.orvane/plenk"
// (owner-only). Empty where the platform keeps the key itself, or no location is known.
[[nodiscard]] QString userKeyDirectory();

} // namespace plenk
