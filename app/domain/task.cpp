/*
 * Makes tasks and carries them to and from JSON. fromJson, check and toJson go through the same
 * fourteen keys, so a new field has to be added to all three. check runs the reading rules without
 * building a Task, which lets a caller refuse a bad map beforehand.
 */
#include "domain/task.h"

#include "protocol/record_id.h"
#include "domain/record_json.h"

namespace plenk {

using namespace record_json;

Task Task::make(const QString &title) {
    Task task;
    task.id = newRecordId();
    task.title = title;
    task.createdAt = Timestamp::now();
    // The same instant as createdAt, so a task never changed has equal times.
    task.updatedAt = task.createdAt;
    return task;
}

Task Task::fromJson(const Json &map) {
    requireObject(map, "task");
    Task task;
    task.loaded = readBool(map, "loaded", true);
    // A missing pid has to stay without a value: isTopLevel asks only whether there is one, not
    // what it says.
    task.pid = readOptionalText(map, "pid");
    task.id = readId(map);
    task.title = readText(map, "title");
    task.content = readText(map, "content");
    task.attachments = readTextList(map, "attachments");
    task.category = readText(map, "category", QStringLiteral("0"));
    task.order = readInteger(map, "order", 0);
    task.onTop = readBool(map, "onTop", false);
    task.done = readBool(map, "done", false);
    task.doneAt = readOptionalTime(map, "doneAt");
    readCreatedAndUpdated(map, task.createdAt, task.updatedAt);
    task.lazyFields = readText(map, "lazyFields");
    return task;
}

// Every field fromJson reads, by the same rules.
void Task::check(const Json &map) {
    // Keep the checks in fromJson's order, so that a map with several bad fields fails on the same
    // one in both.
    requireObject(map, "task");
    (void)readBool(map, "loaded", true);
    checkText(map, "pid");
    checkText(map, "id");
    checkText(map, "title");
    checkText(map, "content");
    checkTextList(map, "attachments");
    checkText(map, "category");
    (void)readInteger(map, "order", 0);
    (void)readBool(map, "onTop", false);
    (void)readBool(map, "done", false);
    checkTime(map, "doneAt");
    checkTime(map, "createdAt");
    checkTime(map, "updatedAt");
    checkText(map, "lazyFields");
}

Json Task::toJson() const {
    Json map = Json::object();
    map["loaded"] = loaded;
    // The key is written for a top-level task too, and likewise doneAt for an open one.
    map["pid"] = optionalText(pid);
    map["id"] = text(id);
    map["title"] = text(title);
    map["content"] = text(content);
    map["attachments"] = textList(attachments);
    map["category"] = text(category);
    map["order"] = order;
    map["onTop"] = onTop;
    map["done"] = done;
    map["doneAt"] = optionalTime(doneAt);
    map["createdAt"] = time(createdAt);
    map["updatedAt"] = time(updatedAt);
    map["lazyFields"] = text(lazyFields);
    return map;
}

} // namespace plenk
