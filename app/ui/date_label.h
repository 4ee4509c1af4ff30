#pragma once

#include <QDateTime>
#include <QString>

namespace plenk {

// Which date label: the short one of the task list or the one with the time of the detail page.
enum class DateLabelForm { List, Detail };

// "今天 HH:mm", "昨天 HH:mm", "M月dd日" or "yyyy年M月dd日" (with " HH:mm" in the detail form),
// by comparing t strictly after today's midnight, 24 hours before it and 1 January 00:00. The
// pattern is looked up as text ("'Today' HH:mm", "MMM d, yyyy" in English), then applied with
// the CLDR pattern letters y, M, MMM, d, H, m and quoted literal text.
[[nodiscard]] QString formatRelativeDate(const QDateTime &t, DateLabelForm form,
                                         const QDateTime &now = QDateTime::currentDateTime());

// The text before its first line break (\r\n, \r, \n, U+2028 or U+2029): the first group of
// "(.*)(\r\n|\r|\n)?$" in multi-line mode, whose "." stops at every line terminator.
[[nodiscard]] QString firstLine(const QString &text);

} // namespace plenk
