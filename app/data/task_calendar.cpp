/*
 * Turns tasks and categories into iCalendar or Markdown bytes, and turns an iCalendar file back
 * into a plan of changes. Export builds a libical tree, one component per task, with plenk's own
 * values in X- properties beside the standard ones; import looks for those same names first and
 * falls back to the standard properties. Import settles categories before it reads tasks, then
 * repairs parent links, sorts parents first and compares each task with its stored version.
 * Nothing is saved here: the caller receives bytes or an ImportPlan.
 */
#include "data/task_calendar.h"

#include "core/text_resources.h"
#include "domain/category_palette.h"
#include "protocol/record_id.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <libical/ical.h>

#include <algorithm>
#include <memory>

namespace plenk::task_calendar {

namespace {

QString lookup(const char *text) { return TextResources::tr(QString::fromUtf8(text)); }

// X- properties of plenk's own fields.
constexpr const char *kCreated = "X-PLENK-CREATED";
constexpr const char *kUpdated = "X-PLENK-UPDATED";
constexpr const char *kDoneAt = "X-PLENK-DONE-AT";
constexpr const char *kOrder = "X-PLENK-ORDER";
constexpr const char *kPinned = "X-PLENK-PINNED";
constexpr const char *kCategoryId = "X-PLENK-CATEGORY-ID";
// A category definition at the calendar's level: the category record's JSON in Base64, exact.
constexpr const char *kCategory = "X-PLENK-CATEGORY";
// The attachment's own name beside its ATTACH reference.
constexpr const char *kAttachmentName = "X-PLENK-NAME";
constexpr const char *kAttachmentScheme = "plenk-attachment:";

struct ComponentDeleter {
    void operator()(icalcomponent *component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

QString textOf(const char *text) { return text ? QString::fromUtf8(text) : QString(); }

// A UID or a RELATED-TO as an id: one content line holds no control character, so one that a
// damaged file carries (a bare CR) is dropped here as writing it out would drop it.
QString idOf(const char *text) {
    // UID and RELATED-TO must go through this same cleaning, or a child's parent id would no
    // longer equal the parent's own id. An id that ends up empty counts as missing.
    QString id = textOf(text);
    id.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    return id.trimmed();
}

icaltimetype utcTimeOf(const Timestamp &time) {
    return icaltime_from_timet_with_zone(time_t(time.toLocal().toSecsSinceEpoch()), 0,
                                         icaltimezone_get_utc_timezone());
}

void addX(icalcomponent *component, const char *name, const QString &value) {
    icalproperty *property = icalproperty_new_x(value.toUtf8().constData());
    icalproperty_set_x_name(property, name);
    icalcomponent_add_property(component, property);
}

// The value of the first X- property of that name.
std::optional<QString> xValue(icalcomponent *component, const char *name) {
    // libical keeps the position of this walk inside the component. Calling this from within
    // another loop over the same component's properties would move that loop's position too, so
    // planImport calls it only between such loops.
    for (icalproperty *p = icalcomponent_get_first_property(component, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(component, ICAL_X_PROPERTY))
        if (qstricmp(icalproperty_get_x_name(p), name) == 0)
            return textOf(icalproperty_get_x(p));
    return std::nullopt;
}

// A date-time property as records keep it: local time. A time with a zone (UTC or a TZID the
// file defines) is converted; a floating time is taken as local; a date is its midnight.
std::optional<Timestamp> timeOf(icalcomponent *component, icalproperty_kind kind) {
    icalproperty *property = icalcomponent_get_first_property(component, kind);
    if (!property)
        return std::nullopt;
    // The component is passed so that a TZID can be looked up among the time zones of the calendar
    // around it. The component must therefore still be attached to its calendar.
    const icaltimetype time = icalproperty_get_datetime_with_component(property, component);
    // An unusable value counts as absent, which lets the callers go on to their next source for
    // the time.
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time))
        return std::nullopt;
    if (time.is_date)
        return Timestamp::fromLocal(QDateTime(QDate(time.year, time.month, time.day), QTime(0, 0)));
    if (icaltime_is_utc(time) || time.zone) {
        const time_t seconds =
            icaltime_as_timet_with_zone(time, time.zone ? time.zone : icaltimezone_get_utc_timezone());
        return Timestamp::fromLocal(QDateTime::fromSecsSinceEpoch(qint64(seconds)));
    }
    return Timestamp::fromLocal(
        QDateTime(QDate(time.year, time.month, time.day), QTime(time.hour, time.minute, time.second)));
}

// An exact time of plenk's own when the file carries one, else the standard property's.
std::optional<Timestamp> exactTimeOf(icalcomponent *component, const char *exact, icalproperty_kind standard) {
    // A value that does not parse is treated like a missing one, so a damaged X- property still
    // leaves the standard time.
    if (const auto text = xValue(component, exact))
        if (const auto time = Timestamp::parse(*text))
            return time;
    return timeOf(component, standard);
}

// The text of a component's first property of that kind, its escapes undone.
QString propertyText(icalcomponent *component, icalproperty_kind kind) {
    icalproperty *property = icalcomponent_get_first_property(component, kind);
    if (!property)
        return {};
    // The first branch gives text with its escapes undone. A value of another type is taken in its
    // written form, which textOf copies at once because libical owns that string.
    const icalvalue *value = icalproperty_get_value(property);
    return value && icalvalue_isa(value) == ICAL_TEXT_VALUE ? textOf(icalvalue_get_text(value))
                                                            : textOf(icalproperty_get_value_as_string(property));
}

// Builds the component for one task; the caller must add it to a calendar, which then owns it.
// planImport reads these properties back, so a change to a name or a meaning here needs the same
// change there.
icalcomponent *todoOf(const Task &task, const QHash<QString, const Category *> &categories, const icaltimetype &stamp) {
    icalcomponent *todo = icalcomponent_new_vtodo();
    icalcomponent_add_property(todo, icalproperty_new_uid(task.id.toUtf8().constData()));
    icalcomponent_add_property(todo, icalproperty_new_dtstamp(stamp));
    icalcomponent_add_property(todo, icalproperty_new_summary(task.title.toUtf8().constData()));
    if (!task.content.isEmpty())
        icalcomponent_add_property(todo, icalproperty_new_description(task.content.toUtf8().constData()));
    icalcomponent_add_property(todo, icalproperty_new_created(utcTimeOf(task.createdAt)));
    icalcomponent_add_property(todo, icalproperty_new_lastmodified(utcTimeOf(task.updatedAt)));
    icalcomponent_add_property(todo, icalproperty_new_status(task.done ? ICAL_STATUS_COMPLETED : ICAL_STATUS_NEEDSACTION));
    // planImport takes the mere presence of COMPLETED as done, so it is written only for a done
    // task. A done time left on an open task travels in X-PLENK-DONE-AT alone, which does not mark
    // it done.
    if (task.done && task.doneAt)
        icalcomponent_add_property(todo, icalproperty_new_completed(utcTimeOf(*task.doneAt)));
    if (task.pid) {
        icalproperty *parent = icalproperty_new_relatedto(task.pid->toUtf8().constData());
        icalproperty_add_parameter(parent, icalparameter_new_reltype(ICAL_RELTYPE_PARENT));
        icalcomponent_add_property(todo, parent);
    }
    // A task whose category is not in the given list gets neither CATEGORIES nor the id, and on
    // import keeps the category that Task::make() sets.
    if (const Category *category = categories.value(task.category)) {
        // libical writes a comma in CATEGORIES as the list's separator, so other programs would
        // read two categories; the full-width comma keeps the name one (plenk reads the exact
        // name from the category's definition).
        QString name = category->name;
        name.replace(QLatin1Char(','), QChar(0xFF0C));
        icalcomponent_add_property(todo, icalproperty_new_categories(name.toUtf8().constData()));
        addX(todo, kCategoryId, category->id);
    }
    for (const QString &name : task.attachments) {
        // Percent-encoding keeps spaces and non-ASCII characters out of the URL: "a b.pdf" becomes
        // "plenk-attachment:a%20b.pdf", and import undoes exactly this.
        const QByteArray url = kAttachmentScheme + QUrl::toPercentEncoding(name);
        icalattach *attach = icalattach_new_from_url(url.constData());
        icalproperty *property = icalproperty_new_attach(attach);
        // The attachment is reference-counted and the property holds its own reference, so the one
        // from creating it is given up here.
        icalattach_unref(attach);
        icalparameter *own = icalparameter_new_x(name.toUtf8().constData());
        icalparameter_set_xname(own, kAttachmentName);
        icalproperty_add_parameter(property, own);
        icalcomponent_add_property(todo, property);
    }
    addX(todo, kCreated, task.createdAt.toString());
    addX(todo, kUpdated, task.updatedAt.toString());
    if (task.doneAt)
        addX(todo, kDoneAt, task.doneAt->toString());
    addX(todo, kOrder, QString::number(task.order));
    if (task.onTop)
        addX(todo, kPinned, QStringLiteral("TRUE"));
    return todo;
}

} // namespace

QByteArray toICalendar(const std::vector<Task> &tasks, const std::vector<Category> &categories) {
    Component calendar(icalcomponent_new_vcalendar());
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//Orvane//plenk//ZH"));
    QHash<QString, const Category *> byId;
    for (const Category &category : categories) {
        byId.insert(category.id, &category);
        // Base64 leaves no comma, quote, backslash or line break in the value that iCalendar
        // escaping could alter.
        addX(calendar.get(), kCategory,
             QString::fromLatin1(QByteArray::fromStdString(category.toJson().dump()).toBase64()));
    }
    const icaltimetype stamp = icaltime_from_timet_with_zone(time_t(QDateTime::currentSecsSinceEpoch()), 0,
                                                             icaltimezone_get_utc_timezone());
    for (const Task &task : tasks)
        icalcomponent_add_component(calendar.get(), todoOf(task, byId, stamp));
    // The _r form returns a buffer the caller owns; it is copied into the result before it is
    // freed.
    char *text = icalcomponent_as_ical_string_r(calendar.get());
    QByteArray result(text);
    icalmemory_free_buffer(text);
    return result;
}

// Groups the tasks by parent id, with an empty key for the top level, and writes each section from
// its top-level tasks downwards. A task is reached only through its parents, so `tasks` must hold
// the whole chain above each sub-task.
QByteArray toMarkdown(const std::vector<Task> &tasks, const std::vector<Category> &categories) {
    QHash<QString, std::vector<const Task *>> children;
    for (const Task &task : tasks)
        children[task.pid.value_or(QString())].push_back(&task);
    for (auto &list : children)
        std::stable_sort(list.begin(), list.end(), [](const Task *a, const Task *b) {
            // Siblings go by order, then by creation time: orders 2, 1, 1 come out as the older 1,
            // the newer 1, then 2.
            return std::tie(a->order, a->createdAt) < std::tie(b->order, b->createdAt);
        });
    // A line break inside a title would end the checklist item and spill the rest into the
    // document.
    const auto oneLine = [](QString text) { return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed(); };
    QByteArray out;
    // Each level indents by two spaces, so a grandchild (depth 2) starts with four. Sub-tasks
    // follow their parent whatever category they name themselves, since only top-level tasks are
    // sorted into sections.
    const std::function<void(const Task &, int)> write = [&](const Task &task, int depth) {
        out += QByteArray(depth * 2, ' ') + (task.done ? "- [x] " : "- [ ] ") + oneLine(task.title).toUtf8() + '\n';
        for (const Task *child : children.value(task.id))
            write(*child, depth + 1);
    };
    std::vector<const Category *> sections;
    static const Category inbox = [] {
        Category c;
        c.id = QStringLiteral("0");
        c.name = lookup("收集箱");
        return c;
    }();
    sections.push_back(&inbox);
    std::vector<const Category *> ordered;
    for (const Category &category : categories)
        ordered.push_back(&category);
    std::stable_sort(ordered.begin(), ordered.end(), [](const Category *a, const Category *b) { return a->order < b->order; });
    sections.insert(sections.end(), ordered.begin(), ordered.end());
    QSet<QString> known;
    for (const Category *category : sections)
        known.insert(category->id);
    for (const Category *category : sections) {
        std::vector<const Task *> top;
        // A task that names a category outside the list goes to the inbox section, so it is not
        // lost from the checklist. With sections "0" and "a", a task filed in "b" is listed under
        // the inbox.
        for (const Task *task : children.value(QString()))
            if (task->category == category->id || (category == &inbox && !known.contains(task->category)))
                top.push_back(task);
        if (top.empty())
            continue;
        out += "## " + oneLine(category->name).toUtf8() + "\n\n";
        for (const Task *task : top)
            write(*task, 0);
        out += '\n';
    }
    return out;
}

// Works in stages that depend on each other: checks, categories, tasks, tree, comparison. An
// ImportError at any point leaves no partial plan. The stored records are only read, and pointers
// to the stored tasks are kept until the end.
ImportPlan planImport(const QByteArray &file, const std::vector<Task> &storedTasks,
                      const std::vector<Category> &storedCategories) {
    if (file.size() > kMaxFileBytes)
        throw ImportError(lookup("文件过大，无法导入"));
    // libical reads what it can of a damaged file; a file that does not end where a calendar
    // ends is one that was cut off, and half of it is not imported.
    const QByteArray trimmed = file.trimmed();
    if (!trimmed.startsWith("BEGIN:VCALENDAR") || !trimmed.toUpper().endsWith("END:VCALENDAR"))
        throw ImportError(lookup("不是完整的iCalendar文件"));
    Component calendar(icalparser_parse_string(trimmed.constData()));
    // Two calendars one after the other pass the text check above, but libical then returns a
    // wrapper of another kind, which is refused here.
    if (!calendar || icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT)
        throw ImportError(lookup("不是完整的iCalendar文件"));
    if (icalcomponent_count_components(calendar.get(), ICAL_VTODO_COMPONENT) > kMaxTasks)
        throw ImportError(lookup("任务过多，一次最多导入%1个").arg(kMaxTasks));

    ImportPlan plan;
    // Categories: the stored ones by id and name, then the file's own definitions.
    QHash<QString, QString> categoryIdByName;
    // The inbox has no stored record to rely on here, so its id is entered by hand; tasks may then
    // refer to "0", and a definition with that id creates nothing.
    QSet<QString> categoryIds{QStringLiteral("0")};
    QHash<QString, QString> sameCategory; // the file's id -> the stored category of that name
    for (const Category &category : storedCategories) {
        categoryIds.insert(category.id);
        categoryIdByName.insert(category.name, category.id);
    }
    for (icalproperty *p = icalcomponent_get_first_property(calendar.get(), ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(calendar.get(), ICAL_X_PROPERTY)) {
        if (qstricmp(icalproperty_get_x_name(p), kCategory) != 0)
            continue;
        // With exceptions turned off, malformed JSON gives a value that is not an object. A bad
        // definition is skipped and its tasks can still find a category through CATEGORIES.
        const Json json = Json::parse(QByteArray::fromBase64(icalproperty_get_x(p)).toStdString(), nullptr, false);
        if (!json.is_object())
            continue;
        Category category;
        try {
            category = Category::fromJson(json);
        } catch (const std::exception &) {
            continue;
        }
        // A stored category wins over a definition with the same id: its name, color and order
        // stay as they are.
        if (category.id.isEmpty() || categoryIds.contains(category.id))
            continue;
        // The same category under another id (seeded anew on another machine): the one here.
        if (const auto same = categoryIdByName.constFind(category.name); same != categoryIdByName.constEnd()) {
            // If the file defines "c9" named "Work" and "c1" with that name exists, tasks that
            // carry "c9" are filed in "c1" instead of a second "Work".
            sameCategory.insert(category.id, *same);
            continue;
        }
        categoryIds.insert(category.id);
        categoryIdByName.insert(category.name, category.id);
        plan.newCategories.push_back(std::move(category));
    }
    qsizetype nextColor = qsizetype(storedCategories.size() + plan.newCategories.size());
    // Finds a category by its exact name or plans a new one. The new name is registered at once,
    // so a second task with it shares the category. With three stored and one planned, the next
    // gets color index 4, wrapped to the palette's size, and order 5.
    const auto categoryNamed = [&](const QString &name) {
        if (const auto it = categoryIdByName.constFind(name); it != categoryIdByName.constEnd())
            return *it;
        Category category = Category::make(name, CategoryPalette::colors[size_t(nextColor++) % CategoryPalette::colors.size()]);
        category.order = qint64(storedCategories.size() + plan.newCategories.size()) + 1;
        categoryIds.insert(category.id);
        categoryIdByName.insert(name, category.id);
        plan.newCategories.push_back(category);
        return category.id;
    };

    QHash<QString, const Task *> stored;
    for (const Task &task : storedTasks)
        stored.insert(task.id, &task);

    std::vector<Task> read;
    QSet<QString> seen;
    for (icalcomponent *c = icalcomponent_get_first_component(calendar.get(), ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(calendar.get(), ICAL_ANY_COMPONENT)) {
        const icalcomponent_kind kind = icalcomponent_isa(c);
        // Time zones serve the date conversions and are not items of the user's, so they do not
        // count as skipped.
        if (kind == ICAL_VTIMEZONE_COMPONENT)
            continue;
        if (kind != ICAL_VTODO_COMPONENT) {
            ++plan.skippedItems;
            continue;
        }
        Task task = Task::make();
        const QString uid = idOf(icalcomponent_get_uid(c));
        if (!uid.isEmpty())
            task.id = uid;
        // The first component with a UID wins. The maps built below are keyed by id and rely on
        // ids being unique in `read`.
        if (seen.contains(task.id)) {
            ++plan.skippedItems;
            continue;
        }
        seen.insert(task.id);
        task.title = propertyText(c, ICAL_SUMMARY_PROPERTY);
        task.content = propertyText(c, ICAL_DESCRIPTION_PROPERTY);
        if (task.title.size() > kMaxTextLength || task.content.size() > kMaxTextLength || task.id.size() > 1024)
            throw ImportError(lookup("文件中的文字过长，无法导入"));
        // Creation time comes from the exact property, then CREATED, then DTSTAMP, and otherwise
        // stays as Task::make() set it. The update time falls back to this result, and it later
        // decides whether a stored task is replaced.
        if (const auto created = exactTimeOf(c, kCreated, ICAL_CREATED_PROPERTY))
            task.createdAt = *created;
        else if (const auto stamp = timeOf(c, ICAL_DTSTAMP_PROPERTY))
            task.createdAt = *stamp;
        task.updatedAt = exactTimeOf(c, kUpdated, ICAL_LASTMODIFIED_PROPERTY).value_or(task.createdAt);
        icalproperty *status = icalcomponent_get_first_property(c, ICAL_STATUS_PROPERTY);
        icalproperty *percent = icalcomponent_get_first_property(c, ICAL_PERCENTCOMPLETE_PROPERTY);
        // Programs mark completion differently, so any one of the three signs is enough. A task
        // with only PERCENT-COMPLETE:100 is done, and takes its update time as its done time.
        task.done = (status && icalproperty_get_status(status) == ICAL_STATUS_COMPLETED) ||
                    icalcomponent_get_first_property(c, ICAL_COMPLETED_PROPERTY) ||
                    (percent && icalproperty_get_percentcomplete(percent) >= 100);
        task.doneAt = exactTimeOf(c, kDoneAt, ICAL_COMPLETED_PROPERTY);
        if (task.done && !task.doneAt)
            task.doneAt = task.updatedAt;
        // A missing or malformed order gives 0.
        task.order = xValue(c, kOrder).value_or(QString()).toLongLong();
        task.onTop = xValue(c, kPinned).value_or(QString()).compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
        for (icalproperty *p = icalcomponent_get_first_property(c, ICAL_RELATEDTO_PROPERTY); p;
             p = icalcomponent_get_next_property(c, ICAL_RELATEDTO_PROPERTY)) {
            icalparameter *type = icalproperty_get_first_parameter(p, ICAL_RELTYPE_PARAMETER);
            // iCalendar defines a relation without RELTYPE as PARENT. Other relations, such as
            // CHILD or SIBLING, are passed over, and the first parent found is kept.
            if (!type || icalparameter_get_reltype(type) == ICAL_RELTYPE_PARENT) {
                task.pid = idOf(icalproperty_get_relatedto(p));
                break;
            }
        }
        const std::optional<QString> categoryId = xValue(c, kCategoryId);
        const QString categories = propertyText(c, ICAL_CATEGORIES_PROPERTY);
        // The exact id comes first, then the stored category that stands in for it, then the first
        // name in CATEGORIES: "Work,Home" files the task under "Work". With none of these the task
        // keeps its default category.
        if (categoryId && categoryIds.contains(*categoryId))
            task.category = *categoryId;
        else if (categoryId && sameCategory.contains(*categoryId))
            task.category = sameCategory.value(*categoryId);
        else if (const QString name = categories.section(QLatin1Char(','), 0, 0).trimmed(); !name.isEmpty())
            task.category = categoryNamed(name);
        for (icalproperty *p = icalcomponent_get_first_property(c, ICAL_ATTACH_PROPERTY); p;
             p = icalcomponent_get_next_property(c, ICAL_ATTACH_PROPERTY)) {
            // The reference carries the exact name: libical writes a caret in a parameter bare
            // (RFC 6868 doubles it) and reads "^n" there as a line break, so X-PLENK-NAME alone
            // would turn "a^nb" into two lines.
            icalattach *attach = icalproperty_get_attach(p);
            // An attachment can also hold inline data, which has no URL to read.
            const char *url = attach && icalattach_get_is_url(attach) ? icalattach_get_url(attach) : nullptr;
            if (url && qstrncmp(url, kAttachmentScheme, qstrlen(kAttachmentScheme)) == 0) {
                task.attachments << QUrl::fromPercentEncoding(QByteArray(url + qstrlen(kAttachmentScheme)));
                continue;
            }
            for (icalparameter *x = icalproperty_get_first_parameter(p, ICAL_X_PARAMETER); x;
                 x = icalproperty_get_next_parameter(p, ICAL_X_PARAMETER))
                if (qstricmp(icalparameter_get_xname(x), kAttachmentName) == 0)
                    task.attachments << textOf(icalparameter_get_xvalue(x));
        }
        read.push_back(std::move(task));
    }

    // The tree: a parent that is neither in the file nor stored, or a chain that comes back to
    // itself, leaves the task at the top.
    QHash<QString, qsizetype> inFile;
    // Positions in `read`, valid only until the sort below moves the tasks; both uses of this map
    // come before it.
    for (qsizetype i = 0; i < qsizetype(read.size()); ++i)
        inFile.insert(read[size_t(i)].id, i);
    for (Task &task : read)
        if (task.pid && (*task.pid == task.id || (!inFile.contains(*task.pid) && !stored.contains(*task.pid))))
            task.pid.reset();
    // Cuts as few links as the file's order allows. For A→B→C→A, the walk from A returns to A and
    // clears A's parent; the walks from B and C then end at A, so both keep theirs. A task that
    // leads into a loop not yet cut also moves to the top.
    for (Task &task : read) {
        QSet<QString> chain{task.id};
        for (std::optional<QString> up = task.pid; up && inFile.contains(*up);) {
            if (chain.contains(*up)) {
                task.pid.reset();
                break;
            }
            chain.insert(*up);
            up = read[size_t(inFile.value(*up))].pid;
        }
    }

    // Parents before children, so every saved sub-task finds its parent.
    QHash<QString, int> depth;
    // Remembers each depth, so shared ancestors are worked out once. The recursion ends only
    // because loops were cut above. A task whose parent is stored but not in the file has depth 0.
    const std::function<int(const Task &)> depthOf = [&](const Task &task) -> int {
        if (const auto it = depth.constFind(task.id); it != depth.constEnd())
            return *it;
        const int d = task.pid && inFile.contains(*task.pid) ? depthOf(read[size_t(inFile.value(*task.pid))]) + 1 : 0;
        depth.insert(task.id, d);
        return d;
    };
    // The depths must all be known before sorting, because the comparison only looks them up. File
    // order G, C, P with G under C under P has depths 2, 1, 0 and becomes P, C, G; the stable sort
    // keeps file order within a level.
    for (const Task &task : read)
        depthOf(task);
    std::stable_sort(read.begin(), read.end(),
                     [&](const Task &a, const Task &b) { return depth.value(a.id) < depth.value(b.id); });

    for (Task &task : read) {
        if (const Task *existing = stored.value(task.id)) {
            // Equal times count as unchanged, so importing the same version twice changes nothing.
            // Such a task is left out of the plan, and its children in the plan rely on the stored
            // record as their parent.
            if (task.updatedAt <= existing->updatedAt) {
                ++plan.unchangedTasks;
                continue;
            }
            ++plan.updatedTasks;
        } else {
            ++plan.addedTasks;
        }
        // The task goes in as read from the file; no field of the stored version is merged into
        // it.
        plan.tasks.push_back(std::move(task));
    }
    return plan;
}

} // namespace plenk::task_calendar
