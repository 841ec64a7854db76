// The script table as a real mod finds it, for the tests that hold the
// documents to it.
#pragma once

#include <set>
#include <string>

namespace docs {

// "path kind" for every key under the globals vesk and tarnwik and the
// tables below them (vesk.draw.text function, tarnwik.vesk.version number),
// walked by a mod loaded through the shared library.
std::set<std::string> script_table_members();

} // namespace docs
