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

// Whether the text holds a character that reorders how text is shown (the bidirectional
// embeddings, overrides, isolates and marks, U+061C, U+200E-U+200F, U+202A-U+202E,
// U+2066-U+2069): "invoice\u202Efdp.exe" shows as "invoiceexe.pdf". Names from outside
// with one are refused.
[[nodiscard]] bool hasBidiControl(const QString &text);

// Whether the path is a regular file with a single link (not a symbolic link). A hard link
// that a local user made inside the data leads to a file that may also lie outside it; such
// a file is neither served nor written.
[[nodiscard]] bool isSingleLinkFile(const QString &path);
// Whether writing at the path could reach another name's file: it exists and is a hard link
// (more than one name) or not a regular file.
[[nodiscard]] bool isSharedOrSpecialFile(const QString &path);

} // namespace plenk
