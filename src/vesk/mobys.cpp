/*
 * Implements the script functions vesk.mobys, vesk.moby_valid and vesk.is_enemy. vesk.mobys turns
 * its argument table into a VeskMobyQuery record and builds a key from every word of that record.
 * It answers from the runtime's shared query cache, or asks the host once, stores the list and
 * copies it into a fresh script array. moby_valid and is_enemy share one argument reader that
 * turns nil, and numbers that are not addresses, into a false answer instead of an error. is_enemy
 * follows the binding's moby layout through host memory reads, and each read can end the check.
 */
#include "vesk/mobys.hpp"

#include "api_hooks.hpp"
#include "f32_fit.hpp"
#include "modctx.hpp"
#include "sandbox.hpp"
#include "script_values.hpp"
#include "text.hpp"

#include <lua.h>
#include <lualib.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// These pin the size and field offsets of the record passed to the host. A field change that
// shifts any of them stops the build instead of handing the host a differently laid out record.
static_assert(sizeof(VeskMobyQuery) == 104);
static_assert(offsetof(VeskMobyQuery, class_count) == 4);
static_assert(offsetof(VeskMobyQuery, classes) == 8);
static_assert(offsetof(VeskMobyQuery, near_x) == 72);
static_assert(offsetof(VeskMobyQuery, radius) == 84);
static_assert(offsetof(VeskMobyQuery, max) == 88);
static_assert(offsetof(VeskMobyQuery, reserved) == 92);

// A query not in the cache gives a null Answer. A found answer is shared, so the caller's list
// stays alive even if the cache is cleared while it is in use.
MobyQueryCache::Answer MobyQueryCache::find(const Key& key) const {
    auto found = answers_.find(key);
    return found == answers_.end() ? nullptr : found->second;
}

void MobyQueryCache::store(const Key& key, Answer answer) {
    // At kCapacity (64) answers, new answers are dropped and nothing is evicted. The caller still
    // gets its answer this time; the same query just asks the host again later.
    if (answers_.size() < kCapacity) answers_.emplace(key, std::move(answer));
}

// Fills all 23 words in order: 2 header words, 16 class slots, 4 floats and max. Floats go in by
// their bit pattern, so near_x of 0.0 and -0.0 make different keys. Two queries share a key only
// if every bit matches. Class slots past class_count stay 0 because parse_mobys_query
// value-initialises the record.
MobyQueryCache::Key moby_query_key(const VeskMobyQuery& query) {
    MobyQueryCache::Key key{};
    size_t at = 0;
    key[at++] = query.flags;
    key[at++] = query.class_count;
    for (int32_t id : query.classes) key[at++] = static_cast<uint32_t>(id);
    key[at++] = std::bit_cast<uint32_t>(query.near_x);
    key[at++] = std::bit_cast<uint32_t>(query.near_y);
    key[at++] = std::bit_cast<uint32_t>(query.near_z);
    key[at++] = std::bit_cast<uint32_t>(query.radius);
    key[at++] = query.max;
    return key;
}

namespace {

// The first three are bits ORed into query.flags. kMostClasses matches the 16 class slots of the
// record. kDefaultMax applies when the script gives no max, and kLargestMax caps any max it does
// give.
constexpr uint32_t kNearGiven = 1;
constexpr uint32_t kEnemyOnly = 2;
constexpr uint32_t kRegistry = 4;
constexpr uint32_t kMostClasses = 16;
constexpr uint32_t kDefaultMax = 32;
constexpr double kLargestMax = 256;

[[noreturn]] void mobys_error(lua_State* L, const std::string& detail) {
    raise_script_error(L, "vesk.mobys: " + detail);
}

// Refuses anything number_value does not turn into a number, naming the value's type. It also
// refuses NaN and the infinities, so every later check compares a finite value.
double mobys_number(lua_State* L, int index, const std::string& name) {
    auto number = number_value(L, index);
    if (!number) mobys_error(L, name + " is a " + script_type_name(L, index) + ", not a number");
    if (!std::isfinite(*number)) mobys_error(L, name + " must be a finite number");
    return *number;
}

// A point's component or a radius, as the port's record holds it.
float mobys_f32(lua_State* L, int index, const std::string& name) {
    double number = mobys_number(L, index, name);
    auto narrowed = fit_f32(number);
    if (!narrowed) raise_script_error(L, f32_misfit("vesk.mobys", number, name));
    return *narrowed;
}

// Only whole numbers in the int32 range pass. For example, 3.5 and 2147483648 are refused, while
// -2147483648 is accepted.
int32_t class_id(lua_State* L, int index, const std::string& name) {
    double id = mobys_number(L, index, name);
    if (id != std::trunc(id) || id < -2147483648.0 || id > 2147483647.0)
        mobys_error(L, name + " must be a whole class id");
    return static_cast<int32_t>(id);
}

// Only a real boolean passes. Nil, 0 or a string is refused rather than taken by truthiness.
bool mobys_flag(lua_State* L, int index, const std::string& name) {
    if (lua_type(L, index) != LUA_TBOOLEAN)
        mobys_error(L, name + " is a " + script_type_name(L, index) + ", not a boolean");
    return lua_toboolean(L, index) != 0;
}

// A value that is not a table is a single id and gives class_count 1. A table is read as the
// sequence 1..count with raw gets. An empty table gives class_count 0.
void read_classes(lua_State* L, int value, VeskMobyQuery& query) {
    if (lua_type(L, value) != LUA_TTABLE) {
        query.classes[0] = class_id(L, value, "class");
        query.class_count = 1;
        return;
    }
    int count = lua_objlen(L, value);
    // The count is checked before any slot is written, so a list longer than 16 can never write
    // past the classes array.
    if (count > static_cast<int>(kMostClasses))
        mobys_error(L, "class lists hold at most " + format_number(kMostClasses) + " ids, got " +
                           format_number(count));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, value, i);
        query.classes[i - 1] = class_id(L, -1, "a class id");
        lua_pop(L, 1);
    }
    query.class_count = static_cast<uint32_t>(count);
}

// A position entry wins over the named one.
void read_near(lua_State* L, int value, VeskMobyQuery& query) {
    if (lua_type(L, value) != LUA_TTABLE)
        mobys_error(L, std::string("near is a ") + script_type_name(L, value) + ", not a table {x, y, z}");
    static constexpr const char* names[3] = {"x", "y", "z"};
    float* components[3] = {&query.near_x, &query.near_y, &query.near_z};
    for (int i = 0; i < 3; ++i) {
        lua_rawgeti(L, value, i + 1);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_rawgetfield(L, value, names[i]);
        }
        if (lua_isnil(L, -1))
            mobys_error(L, std::string("near needs three numbers {x, y, z}; ") + names[i] + " is missing");
        *components[i] = mobys_f32(L, -1, std::string("near.") + names[i]);
        lua_pop(L, 1);
    }
    // Setting this flag is what lets a radius pass the check at the end of parse_mobys_query.
    query.flags |= kNearGiven;
}

// Table entries are read raw: no metamethod of the mod runs while the
// query is taken apart.
VeskMobyQuery parse_mobys_query(lua_State* L, int index) {
    VeskMobyQuery query{};
    query.max = kDefaultMax;
    if (lua_isnoneornil(L, index)) return query;
    if (lua_type(L, index) != LUA_TTABLE)
        mobys_error(L, std::string("the argument is a ") + script_type_name(L, index) + ", not a table");
    std::optional<float> radius;
    lua_pushnil(L);
    // During iteration the key sits just below the value. lua_tolstring is only called after the
    // key is known to be a string, so it does not change the key lua_next continues from.
    while (lua_next(L, index)) {
        int value = lua_gettop(L);
        if (lua_type(L, value - 1) != LUA_TSTRING)
            mobys_error(L,
                        "the argument table has only named keys (class, near, radius, max, enemy, registry)");
        size_t length = 0;
        const char* text = lua_tolstring(L, value - 1, &length);
        std::string_view key(text, length);
        if (key == "max") {
            // The number is truncated before the checks. For example, 0.9 becomes 0 and is
            // refused, 5.7 gives 5, and 1000 is clamped to 256.
            double max = std::trunc(mobys_number(L, value, "max"));
            if (max < 1) mobys_error(L, "max must be at least 1");
            query.max = static_cast<uint32_t>(std::min(max, kLargestMax));
        } else if (key == "near") {
            read_near(L, value, query);
        } else if (key == "class") {
            read_classes(L, value, query);
        } else if (key == "enemy") {
            if (mobys_flag(L, value, "enemy")) query.flags |= kEnemyOnly;
        } else if (key == "registry") {
            if (mobys_flag(L, value, "registry")) query.flags |= kRegistry;
        } else if (key == "radius") {
            // The radius is kept aside until the loop ends because table order may give radius
            // before near. A radius without near is refused afterwards, and a missing radius
            // becomes 0.
            radius = mobys_f32(L, value, "radius");
        } else {
            mobys_error(L, "unknown key " + clipped_text(key) +
                               "; the keys are class, near, radius, max, enemy, registry");
        }
        // Popping only the value leaves the key on the stack, where lua_next needs it for the next
        // step.
        lua_pop(L, 1);
    }
    if (radius && !(query.flags & kNearGiven)) mobys_error(L, "radius needs near = {x, y, z}");
    query.radius = radius.value_or(0.0f);
    return query;
}

// The running-game check and the full parse come first, so a bad argument raises before the host
// or the cache is touched. A host that cannot list mobys gets an empty table, and nothing is
// cached.
int mobys_function(lua_State* L) {
    ScriptState& state = script_state_of(L);
    Runtime& runtime = *state.runtime;
    ModContext& context = *state.context;
    require_game_running(L, context);
    VeskMobyQuery query = parse_mobys_query(L, 1);
    const Host& host = *runtime.host;
    if (!host.can_list_mobys()) {
        lua_createtable(L, 0, 0);
        return 1;
    }
    MobyQueryCache::Key key = moby_query_key(query);
    MobyQueryCache::Answer answer = runtime.moby_queries.find(key);
    // The cache is used only before and after the host call; the list lives in a local while the
    // host runs. A failed listing is cached as an empty list, so the same query is not asked again
    // while that answer stays cached.
    if (!answer) {
        std::optional<std::vector<uint32_t>> listed;
        {
            // The pause lives only for this block, so it ends as soon as the host's listing
            // returns.
            ScriptClockPause pause(context.budget);
            listed = host.list_mobys(&query, query.max);
        }
        answer = std::make_shared<const std::vector<uint32_t>>(listed ? std::move(*listed)
                                                                      : std::vector<uint32_t>());
        runtime.moby_queries.store(key, answer);
    }
    // The host keeps at most max (256) addresses.
    lua_createtable(L, static_cast<int>(answer->size()), 0);
    for (size_t i = 0; i < answer->size(); ++i) {
        // Each address is pushed as a double, which holds any 32-bit value exactly.
        lua_pushnumber(L, (*answer)[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// A whole number from 1 to 2^32 - 1; none for any other number.
std::optional<uint32_t> moby_address(double value) {
    // The negated test also refuses NaN, since every comparison with NaN is false.
    if (!(value > 0) || value > 4294967295.0 || value != std::trunc(value)) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// The first argument of moby_valid and is_enemy: none for nil and for every
// number that is no address; any other kind is refused with the type name
// between the two halves of the message.
std::optional<uint32_t> moby_argument(lua_State* L, const char* refusal, const char* refusal_end) {
    if (lua_isnoneornil(L, 1)) return std::nullopt;
    auto number = number_value(L, 1);
    if (!number) raise_script_error(L, std::string(refusal) + script_type_name(L, 1) + refusal_end);
    // A number that is no address, such as 0 or 1.5, gives no address, and the caller answers
    // false.
    return moby_address(*number);
}

int moby_valid_function(lua_State* L) {
    auto address = moby_argument(L, "vesk.moby_valid: the address is a ", ", not a number");
    const Host& host = *script_state_of(L).runtime->host;
    // The checks short-circuit: the host's moby_valid is only asked for an address and only when
    // the host can list mobys.
    lua_pushboolean(L, address && host.can_list_mobys() && host.moby_valid(*address));
    return 1;
}

// Every step that does not hold answers false at once.
bool moby_is_enemy(const Runtime& runtime, uint32_t moby) {
    const auto& layout = runtime.binding.moby_layout;
    const Host& host = *runtime.host;
    if (!layout || !host.can_list_mobys() || !host.moby_valid(moby)) return false;
    // Reads length bytes little-endian into a zeroed buffer, so a 2-byte read has zero upper
    // bytes. Callers add offsets in 64 bits, and anything past 32 bits is refused. For example,
    // 0xFFFFFFF0 plus 0x20 is refused rather than wrapping to 0x10.
    auto read = [&host](uint64_t address, uint32_t length) -> std::optional<uint32_t> {
        if (address > 0xFFFFFFFFu) return std::nullopt;
        uint8_t bytes[4] = {};
        if (!host.read_memory(static_cast<uint32_t>(address), bytes, length)) return std::nullopt;
        return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
               uint32_t(bytes[3]) << 24;
    };
    auto flags = read(uint64_t(moby) + layout->flags, 2);
    // The flags word must have both the registered bit and the component bit set.
    if (!flags || !(*flags & layout->registered_flag) || !(*flags & layout->has_component_flag)) return false;
    auto class_address = read(uint64_t(moby) + layout->class_ptr, 4);
    if (!class_address) return false;
    // The class record's address wraps around instead of being refused.
    auto class_type = read(static_cast<uint32_t>(*class_address + layout->class_type), 2);
    if (!class_type) return false;
    // The 2-byte class type is sign-extended, so 0xFFFF compares as -1 against enemy_type.
    int32_t type = static_cast<int16_t>(static_cast<uint16_t>(*class_type));
    if (type != static_cast<int32_t>(layout->enemy_type)) return false;
    auto pvars = read(uint64_t(moby) + layout->pvar, 4);
    if (!pvars) return false;
    // The pvar field holds a pointer. Its first word must itself be a non-zero pointer, to a float
    // that must be positive; a NaN fails the comparison and answers false.
    auto first = read(*pvars, 4);
    if (!first || *first == 0) return false;
    auto value = read(*first, 4);
    return value && std::bit_cast<float>(*value) > 0;
}

int is_enemy_function(lua_State* L) {
    auto address = moby_argument(L, "vesk.is_enemy: the moby is a ", ", not an address");
    // Nil or a non-address number answers false without reading memory.
    lua_pushboolean(L, address && moby_is_enemy(*script_state_of(L).runtime, *address));
    return 1;
}

} // namespace

// Both functions go into the table on top of the stack.
void register_moby_functions(lua_State* L) {
    set_script_function(L, "mobys", mobys_function);
    set_script_function(L, "moby_valid", moby_valid_function);
}

void register_is_enemy(lua_State* L) {
    set_script_function(L, "is_enemy", is_enemy_function);
}

} // namespace vesk
