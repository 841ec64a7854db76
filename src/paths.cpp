#include "paths.hpp"

namespace vesk {

bool path_inside(const std::filesystem::path& folder, const std::filesystem::path& candidate) {
    auto f = folder.begin();
    auto c = candidate.begin();
    for (; f != folder.end(); ++f, ++c) {
        // A trailing separator leaves an empty last component; it matches anything.
        if (f->empty() && std::next(f) == folder.end()) return true;
        if (c == candidate.end() || *f != *c) return false;
    }
    return true;
}

} // namespace vesk
