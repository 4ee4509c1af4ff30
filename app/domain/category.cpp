/*
 * Creates categories and converts them to and from JSON, the form that the calendar export embeds
 * and the import reads back, so a field added to one direction must be added to the other.
 */
#include "domain/category.h"

#include "protocol/record_id.h"
#include "domain/record_json.h"

namespace plenk {

using namespace record_json;

Category Category::make(const QString &name, qint64 color) {
    Category category;
    category.id = newRecordId();
    category.name = name;
    category.color = color;
    category.createdAt = Timestamp::now();
    // Copied rather than read from the clock again, so a new category has equal times.
    category.updatedAt = category.createdAt;
    return category;
}

// Absent values fall back where a default is given, such as color and order; a value that is not
// an object is rejected first.
Category Category::fromJson(const Json &map) {
    requireObject(map, "category");
    Category category;
    category.loaded = readBool(map, "loaded", true);
    category.pid = readOptionalText(map, "pid");
    category.id = readId(map);
    category.name = readText(map, "name");
    category.color = readInteger(map, "color", defaultColor);
    category.order = readInteger(map, "order", 0);
    readCreatedAndUpdated(map, category.createdAt, category.updatedAt);
    category.lazyFields = readText(map, "lazyFields");
    return category;
}

Json Category::toJson() const {
    Json map = Json::object();
    map["loaded"] = loaded;
    map["pid"] = optionalText(pid);
    map["id"] = text(id);
    map["name"] = text(name);
    map["color"] = color;
    map["order"] = order;
    map["createdAt"] = time(createdAt);
    map["updatedAt"] = time(updatedAt);
    map["lazyFields"] = text(lazyFields);
    return map;
}

} // namespace plenk
