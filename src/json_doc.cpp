#include "json_doc.hpp"

#include "text.hpp"

namespace vesk {

namespace {

struct TooDeep {};

// The library's own document builder, refusing a container that opens while
// kMaxJsonDepth are open already. A depth check through the library's
// callback parser would cost a call and a kept decision for every token;
// here it is a count.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    explicit DepthLimitedBuilder(Json& result) : Base(result, true) {}

    bool start_object(std::size_t size) {
        open();
        return Base::start_object(size);
    }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool start_array(std::size_t size) {
        open();
        return Base::start_array(size);
    }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }

  private:
    void open() {
        if (depth_ >= kMaxJsonDepth) throw TooDeep{};
        ++depth_;
    }

    int depth_ = 0;
};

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
    try {
        Json result;
        DepthLimitedBuilder builder(result);
        Json::sax_parse(text.begin(), text.end(), &builder);
        return result;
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
