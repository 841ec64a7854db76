#include "json_doc.hpp"

#include "text.hpp"

namespace vesk {

namespace {

struct TooDeep {};

std::string describe_parse_error(const nlohmann::json::exception& error) {
    // Drop the library's "[json.exception.parse_error.101] " tag; keep the
    // description, which names the line and column.
    std::string what = error.what();
    if (auto end = what.find("] "); what.rfind("[json.exception.", 0) == 0 && end != std::string::npos)
        what.erase(0, end + 2);
    return what;
}

} // namespace

Expected<Json> parse_json_document(std::string_view text) {
    return parse_json_value(skip_byte_order_marks(text));
}

Expected<Json> parse_json_value(std::string_view text) {
    // The library skips one byte order mark by itself; here it is a fault.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("a byte order mark (U+FEFF) at line 1, column 1");
    auto limit_depth = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth)
            throw TooDeep{};
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limit_depth);
    } catch (const nlohmann::json::exception& error) {
        // Syntax errors, and numbers past the double range (out_of_range).
        return fail(describe_parse_error(error));
    } catch (const TooDeep&) {
        return fail("the document is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
}

const Json* json_member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* json_text(const Json& object, const char* key) {
    const Json* member = json_member(object, key);
    return member && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

} // namespace vesk
