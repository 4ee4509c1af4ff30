// The JSON of a record as another device, a stored row or a live message gives it, read by the
// store's reader and then as each of the three kinds (Task, Category, Setting).
//
// The store's reader reads what Json::parse reads, the same way, and refuses the rest (and
// nesting beyond kMaxJsonDepth). A map a kind accepts is a record that survives its own JSON: written out,
// the text parses and reads back as the same record, and writing that again gives the same text. A map it
// refuses is refused with an AppException (the kind's one error), never with any other exception.
#include "core/app_exception.h"
#include "domain/category.h"
#include "domain/setting.h"
#include "domain/task.h"
#include "fuzz_support.h"
#include "store/json_reader.h"

using namespace plenk;

namespace {

template <typename Record> void roundTrip(const Json &map) {
    std::optional<Record> record;
    try {
        record = Record::fromJson(map);
    } catch (const AppException &) {
        return;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: %s\n", Record::storeType, error.what());
        fuzz::fail("a record that does not read fails with an AppException");
    }
    if (map.is_object()) {
        const auto id = map.find("id");
        if (id != map.end() && id->is_string())
            fuzz::require(record->id == toQString(*id), "the record keeps its id");
    }
    std::string text;
    try {
        text = record->toJson().dump();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: %s\n", Record::storeType, error.what());
        fuzz::fail("a record that was read can be written as JSON text");
    }
    Record again;
    try {
        again = Record::fromJson(Json::parse(text));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: %s in %s\n", Record::storeType, error.what(), text.c_str());
        fuzz::fail("a record's own JSON reads back");
    }
    if (!(again == *record)) std::fprintf(stderr, "%s: %s\n", Record::storeType, text.c_str());
    fuzz::require(again == *record, "a record's own JSON reads back as the same record");
    fuzz::require(again.toJson().dump() == text, "a record's JSON text is stable");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const Json expected = Json::parse(text, nullptr, false);
    Json map;
    try {
        map = readJson(text);
    } catch (const Json::exception &) { // a parse error, or a number beyond a double
        fuzz::require(expected.is_discarded(), "the store's reader refuses only what Json::parse refuses");
        return 0;
    } catch (const std::invalid_argument &) {
        return 0; // nested beyond kMaxJsonDepth
    }
    fuzz::require(!expected.is_discarded() && map.dump() == expected.dump(),
                  "the store's reader reads what Json::parse reads, the same way");
    roundTrip<Task>(map);
    roundTrip<Category>(map);
    roundTrip<Setting>(map);
    return 0;
}
