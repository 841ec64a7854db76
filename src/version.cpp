/*
 * Parses and prints mod versions and the requirements one mod states on another. parse_version
 * splits off a suffix at the first dash and checks its characters, then requires exactly two dots
 * in the rest and reads each part with parse_version_number. parse_version_requirement reads "="
 * or ">=" and then a version with no suffix. version_matches compares the three numbers as a
 * tuple. The display functions write the same form back, so a parsed value prints as the text it
 * came from.
 */
#include "version.hpp"

#include <tuple>

namespace vesk {

std::optional<uint64_t> parse_version_number(std::string_view text) {
    // Refuses empty parts and leading zeros such as "01", while "0" alone passes, so each number
    // has one spelling.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Checks before multiplying that value * 10 + digit stays within 64 bits.
        // "18446744073709551615" passes; "18446744073709551616" fails at its last digit, because
        // 1844674407370955161 > (UINT64_MAX - 6) / 10.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<Version> parse_version(std::string_view text) {
    std::string_view core = text;
    std::optional<std::string> suffix;
    // Only the first dash splits, and later dashes belong to the suffix: "1.2.3-rc-1" gives the
    // core "1.2.3" and the suffix "rc-1". "1.2.3-" is refused.
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        std::string_view rest = text.substr(dash + 1);
        if (rest.empty()) return std::nullopt;
        for (char c : rest) {
            bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-';
            if (!allowed) return std::nullopt;
        }
        suffix = std::string(rest);
    }
    auto first = core.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    auto second = core.find('.', first + 1);
    if (second == std::string_view::npos || core.find('.', second + 1) != std::string_view::npos)
        return std::nullopt;
    auto major = parse_version_number(core.substr(0, first));
    auto minor = parse_version_number(core.substr(first + 1, second - first - 1));
    auto patch = parse_version_number(core.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    return Version{*major, *minor, *patch, std::move(suffix)};
}

std::optional<VersionReq> parse_version_requirement(std::string_view text) {
    VersionReq::Op op;
    // No spaces are allowed: ">=1.2.3" parses, while ">1.2.3" and "= 1.2.3" are refused.
    if (text.substr(0, 2) == ">=") {
        op = VersionReq::Op::at_least;
        text.remove_prefix(2);
    } else if (text.substr(0, 1) == "=") {
        op = VersionReq::Op::exact;
        text.remove_prefix(1);
    } else {
        return std::nullopt;
    }
    auto version = parse_version(text);
    if (!version || version->suffix) return std::nullopt;
    return VersionReq{op, Version{version->major, version->minor, version->patch, std::nullopt}};
}

bool version_matches(const Version& version, const VersionReq& requirement) {
    auto have = std::tie(version.major, version.minor, version.patch);
    auto want = std::tie(requirement.version.major, requirement.version.minor, requirement.version.patch);
    // An exact requirement also refuses a pre-release, so "1.2.3-beta" does not match "=1.2.3".
    if (requirement.op == VersionReq::Op::exact) return have == want && !version.suffix;
    // Lexicographic: 1.10.0 meets ">=1.9.5" because minor 10 > 9. A higher version meets the
    // requirement even with a suffix, so "2.0.0-beta" meets ">=1.2.3".
    if (have != want) return have > want;
    // A pre-release ranks below the plain release of the same numbers.
    return !version.suffix;
}

std::string display_version(const Version& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (version.suffix) text += "-" + *version.suffix;
    return text;
}

std::string display_version_requirement(const VersionReq& requirement) {
    return (requirement.op == VersionReq::Op::exact ? "=" : ">=") + display_version(requirement.version);
}

} // namespace vesk
