#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace plenk {

// A name that cannot be made free in a folder: it collides and has no dot or several dots.
class NameCollisionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The next candidate after a colliding name: report.pdf -> report_1.pdf, report_1.pdf ->
// report_2.pdf, my_notes.txt -> my_notes_1.txt, photo_2023.jpg -> photo_2024.jpg. Nothing for a
// name that does not split at "." into exactly two parts (backup.tar.gz, README).
[[nodiscard]] std::optional<QString> nextFreeCandidate(const QString &name);

// A name that no entry of the folder has yet, starting from `name`; throws NameCollisionError
// when the name collides and cannot be varied.
[[nodiscard]] QString uniqueFileName(const QString &name, const QString &folder);

// The user's Downloads folder (the known folder on Windows, the standard location elsewhere).
[[nodiscard]] QString systemDownloadsFolder();

// The name without its extension, the rest joined without separator: "a.b.mp3" -> "ab".
[[nodiscard]] QString nameWithoutExtension(const QString &name);

// Whether the name is played inside the app: it ends in .mp3 or .wav, in any letter case.
[[nodiscard]] bool isAudioAttachment(const QString &name);

} // namespace plenk
