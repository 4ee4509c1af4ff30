#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace plenk {

// Paths that come from outside (request fields, archive entry names, record fields) are
// turned into file-system paths only through this check: every piece is relative, names no
// drive and has no ".." segment (with "/" or "\" as separator), and the joined path, with
// symbolic links of its existing part resolved, stays strictly inside the root.
//
// The pieces are joined in order, empty ones left out; "\" counts as a separator on every
// platform. Answers the absolute path, or nothing when it would leave the root (or be the
// root itself unless allowRoot).
[[nodiscard]] std::optional<QString> resolveInside(const QString &root, const QStringList &pieces,
                                                   bool allowRoot = false);

// Whether one piece may be used at all: not absolute, no drive letter, no ".." segment, no NUL.
[[nodiscard]] bool isSafeRelativePiece(const QString &piece);

} // namespace plenk
