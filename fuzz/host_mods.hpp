// The fixed mods folder the host target loads from: well-behaved mods, mods
// that attack the runtime from inside (endless loops, broken error objects,
// memory hogs, long chains, recursion through original, failing handlers,
// require cycles) and mods the loader must refuse. plugins.json, written by
// the fuzzer, picks which of them load, in which order and with which
// setting values.
#pragma once

#include <filesystem>

namespace fuzz {

// Writes every mod folder under `folder`.
void write_host_mods(const std::filesystem::path& folder);

} // namespace fuzz
