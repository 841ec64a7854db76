// Mod versions "MAJOR.MINOR.PATCH[-suffix]" and the requirements "=" and ">="
// that one mod states on another. Parsing refuses by returning nothing; the
// callers word their own messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The runtime's own version, as vesk_version, the status and the plug-in
// table give it.
inline constexpr const char* kLoaderVersion = "0.1.0";

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::optional<std::string> suffix; // non-empty when present

    bool operator==(const Version&) const = default;
};

struct VersionReq {
    enum class Op { exact, at_least };
    Op op = Op::exact;
    Version version; // never has a suffix

    bool operator==(const VersionReq&) const = default;
};

std::optional<uint64_t> parse_version_number(std::string_view text);
std::optional<Version> parse_version(std::string_view text);
std::optional<VersionReq> parse_version_requirement(std::string_view text);
bool version_matches(const Version& version, const VersionReq& requirement);
std::string display_version(const Version& version);
std::string display_version_requirement(const VersionReq& requirement);

} // namespace vesk
