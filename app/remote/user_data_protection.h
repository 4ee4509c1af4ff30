#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace plenk {

// The platform's per-user protection of small secrets at rest (the stored authorisation code):
// DPAPI on Windows; elsewhere AES-256-GCM under a random key kept in a file only the user can
// read, inside the data directory.
[[nodiscard]] QByteArray protectForUser(const QByteArray &plain, const QString &dataDirectory);
// Nothing when the bytes were not protected for this user (or were changed).
[[nodiscard]] std::optional<QByteArray> unprotectForUser(const QByteArray &protectedBytes,
                                                         const QString &dataDirectory);

} // namespace plenk
