/*
 * Turns script values into pose arguments, raising through pose_error at the first value it
 * refuses. pose_number underlies every numeric read, and moby_arg, seconds_to_ticks, the options
 * parsers and the rotation readers build on it. Times become port ticks through ticks_for, so the
 * same blend or duration gives a different tick count at 60 and at 50 ticks per second. Tables are
 * walked with lua_next after lua_absindex, and only string keys are read as text, so the traversal
 * key is never converted in place. Rotations come out as normalised quaternions, either from four
 * components or from yaw, pitch and roll in degrees.
 */
#include "vesk/pose_args.hpp"

#include "script_values.hpp"
#include "text.hpp"

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

// Upper bounds for blend and duration in seconds and for each angle's magnitude in degrees; values
// beyond them are refused, not clamped.
constexpr double kMaxBlendSeconds = 60;
constexpr double kMaxDurationSeconds = 3600;
constexpr double kMaxDegrees = 3600;

// Callers have already refused NaN and infinities, so equality with the truncation means a whole
// number: 3 passes, 2.5 does not.
bool is_whole(double value) {
    return value == std::trunc(value);
}

// Zero stays zero, and any other time lasts at least one tick. For example, 0.1 s is 6 ticks at 60
// and 5 at 50, while 0.005 s at 60 rounds to 0 and is raised to 1. The top clamp keeps the cast in
// range.
uint32_t ticks_for(double seconds, uint32_t ticks_per_second) {
    if (seconds == 0) return 0;
    double ticks = std::round(seconds * ticks_per_second); // halves away from zero
    if (ticks <= 1) return 1;
    return ticks >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(ticks);
}

// Only called on string keys: lua_tolstring on a number key would turn it into a string in place
// and derail lua_next. The returned length lets the view cover embedded zero bytes.
std::string_view key_bytes(lua_State* L, int index) {
    size_t length = 0;
    const char* key = lua_tolstring(L, index, &length);
    return {key, length};
}

bool listed(std::initializer_list<std::string_view> keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The length of a quaternion whose squares overflow a double is taken from
// the components scaled down by the largest, which gives the same direction.
double quat_length(const double (&c)[4]) {
    double sum = c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3];
    if (!std::isinf(sum)) return std::sqrt(sum);
    // With components near 1e200 the sum of squares is infinite, so each component is divided by
    // the largest magnitude, bringing every square to at most 1. A zero vector gives a finite sum
    // and returns above, so largest is never zero here.
    double largest = 0;
    for (double v : c) largest = std::max(largest, std::fabs(v));
    double scaled = 0;
    for (double v : c) scaled += (v / largest) * (v / largest);
    return largest * std::sqrt(scaled);
}

} // namespace

// Accepts what number_value accepts, then refuses NaN and infinities; `what` names the value at
// the front of each message.
double pose_number(const PoseCall& call, std::string_view what, int index) {
    lua_State* L = call.L;
    std::optional<double> number = number_value(L, index);
    if (!number) pose_error(call, std::string(what) + " is a " + script_type_name(L, index) + ", not a number");
    double value = *number;
    if (!std::isfinite(value))
        pose_error(call, std::string(what) + " must be a finite number (got " + format_number(value) + ")");
    return value;
}

// None and nil get their own message before the number check. The range test is negated so any
// failing comparison refuses: 0, 2.5 and 4294967296 are all refused.
uint32_t moby_arg(const PoseCall& call, int index) {
    if (lua_isnoneornil(call.L, index))
        pose_error(call, "the moby is nil; pass the moby's address (a number)");
    double value = pose_number(call, "the moby", index);
    if (!(value >= 1 && value <= 4294967295.0 && is_whole(value)))
        pose_error(call, "the moby must be an address (a whole number above 0), got " + format_number(value));
    return static_cast<uint32_t>(value);
}

// The negated bound test refuses -1 and anything above max_seconds. Accepted seconds go through
// ticks_for at the port's rate, so a 60 s blend is 3600 ticks at 60 per second.
uint32_t seconds_to_ticks(const PoseCall& call, std::string_view what, int index, double max_seconds) {
    double seconds = pose_number(call, what, index);
    if (!(seconds >= 0 && seconds <= max_seconds))
        pose_error(call, std::string(what) + " is " + format_number(seconds) + " seconds; use 0 to " +
                             format_number(max_seconds));
    return ticks_for(seconds, call.ticks_per_second);
}

// The 0.1 s blend comes out as 6 ticks at 60 per second and 5 at 50.
PoseOptions default_pose_options(uint32_t ticks_per_second) {
    return PoseOptions{ticks_for(0.1, ticks_per_second), 0, 1};
}

void parse_pose_options(const PoseCall& call, int table, PoseOptions& options,
                        std::initializer_list<std::string_view> extra_keys) {
    lua_State* L = call.L;
    // Made absolute because lua_pushnil and each pushed value shift relative indexes.
    table = lua_absindex(L, table);
    bool unnamed_allowed = listed(extra_keys, "#");
    lua_pushnil(L);
    // lua_next leaves the key at -2 and the value on top. The value is popped at the end of each
    // pass so that the key is left for the next step. Options the table does not name keep the
    // values the caller passed in.
    while (lua_next(L, table)) {
        int value = lua_gettop(L);
        // Without "#" in extra_keys any non-string key, such as an array entry, is refused; with
        // it, such entries are skipped unread.
        if (lua_type(L, -2) != LUA_TSTRING) {
            if (!unnamed_allowed)
                pose_error(call, "the options have only named keys (blend, duration, weight)");
        } else if (std::string_view key = key_bytes(L, -2); key == "weight") {
            double weight = pose_number(call, "weight", value);
            // The test is negated so that 1.5 or -0.1 is refused; the accepted double is narrowed
            // to float.
            if (!(weight >= 0 && weight <= 1))
                pose_error(call, "weight is " + format_number(weight) +
                                     "; use 0 (the animation) to 1 (fully overridden)");
            options.weight = static_cast<float>(weight);
        } else if (key == "blend") {
            options.blend_ticks = seconds_to_ticks(call, "blend", value, kMaxBlendSeconds);
        } else if (key == "duration") {
            options.duration_ticks = seconds_to_ticks(call, "duration", value, kMaxDurationSeconds);
        } else if (!listed(extra_keys, key)) {
            pose_error(call,
                       "unknown option " + quoted_key(L, -2) + "; the options are blend, duration, weight");
        }
        lua_pop(L, 1);
    }
}

PoseOptions pose_options_arg(const PoseCall& call, int index) {
    PoseOptions options = default_pose_options(call.ticks_per_second);
    // A missing argument reads as LUA_TNONE and is treated like nil, so the defaults come back
    // unchanged.
    switch (lua_type(call.L, index)) {
    case LUA_TNONE:
    case LUA_TNIL: break;
    case LUA_TTABLE: parse_pose_options(call, index, options, {}); break;
    default:
        pose_error(call, std::string("the options are a ") + script_type_name(call.L, index) +
                             ", not a table like { blend = 0.15, duration = 2, weight = 1 }");
    }
    return options;
}

Quat parse_quat(const PoseCall& call, int index) {
    lua_State* L = call.L;
    if (lua_type(L, index) != LUA_TTABLE)
        pose_error(call,
                   std::string("quat is a ") + script_type_name(L, index) + ", not a table {x, y, z, w}");
    index = lua_absindex(L, index);
    static const char* const names[4] = {"x", "y", "z", "w"};
    static const char* const whats[4] = {"quat.x", "quat.y", "quat.z", "quat.w"};
    double c[4];
    for (int i = 0; i < 4; ++i) {
        // A named component wins over a numbered one.
        if (lua_rawgetfield(L, index, names[i]) == LUA_TNIL) {
            lua_pop(L, 1);
            // When the name is nil, its nil is popped and the numbered slot is read instead, 1 for
            // x through 4 for w. Either way exactly one value is left on top for pose_number and
            // the pop below.
            if (lua_rawgeti(L, index, i + 1) == LUA_TNIL)
                pose_error(call, std::string("quat needs x, y, z and w; ") + names[i] + " is missing");
        }
        c[i] = pose_number(call, whats[i], lua_gettop(L));
        lua_pop(L, 1);
    }
    // For example, {0, 0, 0, 2} has length 2 and becomes {0, 0, 0, 1}. A length under 0.000001 is
    // refused rather than divided by.
    double length = quat_length(c);
    if (length < 0.000001) pose_error(call, "quat has no length (all zero)");
    return Quat{static_cast<float>(c[0] / length), static_cast<float>(c[1] / length),
                static_cast<float>(c[2] / length), static_cast<float>(c[3] / length)};
}

Quat parse_angles(const PoseCall& call, int index) {
    lua_State* L = call.L;
    if (lua_type(L, index) != LUA_TTABLE)
        pose_error(call, std::string("the angles are a ") + script_type_name(L, index) +
                             ", not a table like { yaw = 30, pitch = 0, roll = 0 }");
    index = lua_absindex(L, index);
    // Angles the table does not name stay 0. The loop refuses any non-string key, unknown name or
    // magnitude above kMaxDegrees.
    double yaw = 0, pitch = 0, roll = 0;
    bool any = false;
    lua_pushnil(L);
    while (lua_next(L, index)) {
        if (lua_type(L, -2) != LUA_TSTRING)
            pose_error(call, "the angles have only named keys (yaw, pitch, roll)");
        std::string_view key = key_bytes(L, -2);
        // Points at the variable to fill. Keys in one table are unique, so each angle is written
        // at most once.
        double* angle = key == "yaw" ? &yaw : key == "pitch" ? &pitch : key == "roll" ? &roll : nullptr;
        if (!angle)
            pose_error(call,
                       "unknown angle " + quoted_key(L, -2) + "; the angles are yaw, pitch, roll (degrees)");
        // The key itself names the value in errors, as in "pitch must be a finite number".
        double degrees = pose_number(call, key, lua_gettop(L));
        if (std::fabs(degrees) > kMaxDegrees)
            pose_error(call, std::string(key) + " = " + format_number(degrees) +
                                 " degrees is too large; use -" + format_number(kMaxDegrees) + " to " +
                                 format_number(kMaxDegrees));
        *angle = degrees;
        any = true;
        lua_pop(L, 1);
    }
    // An empty table is refused, while angles explicitly given as zero are accepted.
    if (!any) pose_error(call, "give at least one of yaw, pitch, roll (degrees)");

    // qz(yaw) * qy(-pitch) * qx(roll): the roll turns first, then the
    // negated pitch, then the yaw.
    constexpr double k = 0.017453292519943295;
    // Each angle is halved, because a single-axis quaternion carries the sine and cosine of half
    // its turn; pitch takes the negated factor. Yaw 90 alone makes a half of 90 degrees with sP =
    // sR = 0, so the result is {0, 0, 0.7071, 0.7071}.
    double a = yaw * k * 0.5, b = pitch * -k * 0.5, c = roll * k * 0.5;
    double sY = std::sin(a), cY = std::cos(a);
    double sP = std::sin(b), cP = std::cos(b);
    double sR = std::sin(c), cR = std::cos(c);
    return Quat{
        static_cast<float>(cY * cP * sR - sY * sP * cR), static_cast<float>(cY * sP * cR + sY * cP * sR),
        static_cast<float>(sY * cP * cR - cY * sP * sR), static_cast<float>(cY * cP * cR + sY * sP * sR)};
}

// Used only on string keys, for the same reason as key_bytes.
std::string quoted_key(lua_State* L, int index) {
    return quote_text(key_bytes(L, index));
}

} // namespace vesk
