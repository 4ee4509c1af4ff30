#include "ui/date_label.h"

#include "core/text_resources.h"

#include <QLocale>

namespace plenk {

QString formatRelativeDate(const QDateTime &t, DateLabelForm form, const QDateTime &now) {
    const QDateTime today = now.date().startOfDay();
    // Exactly 24 hours, as written, even across a daylight-saving change.
    const QDateTime yesterday = today.addSecs(-24 * 60 * 60);
    const QDateTime yearStart = QDate(now.date().year(), 1, 1).startOfDay();
    const bool list = form == DateLabelForm::List;
    // Each form is a date pattern looked up as text, so a language brings its own order, words
    // and month names.
    QString pattern;
    if (t > today)
        pattern = TextResources::tr(QStringLiteral("今天 HH:mm"));
    else if (t > yesterday)
        pattern = TextResources::tr(QStringLiteral("昨天 HH:mm"));
    else if (t > yearStart)
        pattern = list ? TextResources::tr(QStringLiteral("M月dd日")) : TextResources::tr(QStringLiteral("M月dd日 HH:mm"));
    else
        pattern = list ? TextResources::tr(QStringLiteral("yyyy年M月dd日"))
                       : TextResources::tr(QStringLiteral("yyyy年M月dd日 HH:mm"));
    // Qt's format letters agree with CLDR for y, M, MMM, d, H and m; the C locale keeps digits
    // Latin and names the months in English ("MMM": "Dec").
    return QLocale::c().toString(t, pattern);
}

QString firstLine(const QString &text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029')
            return text.left(i);
    }
    return text;
}

} // namespace plenk
