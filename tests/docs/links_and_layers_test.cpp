// The documents as a whole: every relative link of the README and of docs/
// leads to a file that exists and, with an anchor, to one of its headings;
// and docs/architecture.md places every source file of the runtime in its
// layers, names no file that is gone, and says truly which way the includes
// between the layers go.
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(VESK_DOCS_DIR).parent_path();

std::vector<fs::path> documents() {
    std::vector<fs::path> out = {kRoot / "README.md"};
    for (const auto& entry : fs::directory_iterator(kRoot / "docs"))
        if (entry.path().extension() == ".md") out.push_back(entry.path());
    return out;
}

// A heading's anchor as Markdown renderers make it: lower case, punctuation
// but hyphens and underscores dropped, blanks made hyphens.
std::string anchor_of(const std::string& heading) {
    std::string anchor;
    for (unsigned char c : heading) {
        if (std::isalnum(c) || c == '-' || c == '_')
            anchor += static_cast<char>(std::tolower(c));
        else if (c == ' ')
            anchor += '-';
    }
    return anchor;
}

std::set<std::string> anchors(const fs::path& document) {
    std::set<std::string> out;
    std::string text = test::read_file(document);
    const std::regex heading(R"((^|\n)#+ ([^\n]*))");
    for (std::sregex_iterator it(text.begin(), text.end(), heading), end; it != end; ++it)
        out.insert(anchor_of((*it)[2].str()));
    return out;
}

TEST(Documents, RelativeLinksLeadToFilesAndHeadingsThatExist) {
    const std::regex link(R"(\]\(([^)\s]+)\))");
    for (const auto& document : documents()) {
        std::string text = test::read_file(document);
        for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
            std::string target = (*it)[1].str();
            if (target.find("://") != std::string::npos) continue;
            size_t hash = target.find('#');
            std::string file = target.substr(0, hash);
            fs::path path = file.empty() ? document : document.parent_path() / file;
            ASSERT_TRUE(fs::exists(path)) << target << " in " << document.filename();
            if (hash == std::string::npos || path.extension() != ".md") continue;
            EXPECT_TRUE(anchors(path).count(target.substr(hash + 1))) << target << " in " << document.filename();
        }
    }
}

// What architecture.md names a file by: `src/<path>`, or `src/<path>`
// without its .hpp or .cpp for a module.
std::set<std::string> architecture_names() {
    std::string text = test::read_file(kRoot / "docs" / "architecture.md");
    std::set<std::string> names;
    const std::regex name(R"(`(src/[^`]+)`)");
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) names.insert((*it)[1].str());
    return names;
}

TEST(ArchitectureDocument, PlacesEverySourceFile) {
    std::set<std::string> names = architecture_names();
    std::vector<std::string> unplaced;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / "src")) {
        if (!entry.is_regular_file() || entry.path().filename() == "CMakeLists.txt") continue;
        std::string file = fs::relative(entry.path(), kRoot).generic_string();
        std::string module = file.substr(0, file.rfind('.'));
        bool split = entry.path().extension() == ".hpp" || entry.path().extension() == ".cpp";
        if (!names.count(file) && !(split && names.count(module))) unplaced.push_back(file);
    }
    EXPECT_EQ(unplaced, std::vector<std::string>{}) << "files docs/architecture.md does not place";
}

TEST(ArchitectureDocument, NamesOnlyFilesThatExist) {
    std::vector<std::string> gone;
    for (const auto& name : architecture_names()) {
        fs::path path = kRoot / name;
        if (!fs::exists(path) && !fs::exists(path.string() + ".hpp") && !fs::exists(path.string() + ".cpp"))
            gone.push_back(name);
    }
    EXPECT_EQ(gone, std::vector<std::string>{}) << "names in docs/architecture.md with no file behind them";
}

// A module as the layers name it: its path under src/ without the extension.
std::string module_of(const std::string& name) {
    std::string module = name.rfind("src/", 0) == 0 ? name.substr(4) : name;
    size_t dot = module.rfind('.');
    size_t slash = module.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) module.resize(dot);
    return module;
}

std::vector<std::string> modules_in(const std::string& cell) {
    std::vector<std::string> out;
    const std::regex name(R"(`(src/[^`]+)`)");
    for (std::sregex_iterator it(cell.begin(), cell.end(), name), end; it != end; ++it)
        out.push_back(module_of((*it)[1].str()));
    return out;
}

std::vector<std::string> cells_of(const std::string& row) {
    std::vector<std::string> cells;
    std::stringstream in(row.substr(1));
    for (std::string cell; std::getline(in, cell, '|');) cells.push_back(cell);
    return cells;
}

// The section "Layers" of architecture.md: a table "| Module | What it
// holds |" per layer, bottom up, and one "| Module | Includes | Why |" of
// the includes that reach a later layer.
struct Layers {
    std::map<std::string, size_t> layer_of; // module -> its layer, from 0
    std::vector<std::string> placed_twice;
    std::set<std::pair<std::string, std::string>> reaching; // (module, module of a later layer it includes)
};

Layers read_layers() {
    std::string text = test::read_file(kRoot / "docs" / "architecture.md");
    size_t start = text.find("\n## Layers\n");
    size_t end = text.find("\n## ", start + 1);
    std::stringstream section(text.substr(start, end - start));
    Layers layers;
    enum class Table { none, layer, reaching } table = Table::none;
    size_t count = 0;
    for (std::string line; std::getline(section, line);) {
        if (line.rfind("| Module | What it holds |", 0) == 0) {
            table = Table::layer;
            ++count;
            continue;
        }
        if (line.rfind("| Module | Includes | Why |", 0) == 0) {
            table = Table::reaching;
            continue;
        }
        if (line.rfind("| ---", 0) == 0) continue;
        if (line.rfind("|", 0) != 0) {
            table = Table::none;
            continue;
        }
        std::vector<std::string> cells = cells_of(line);
        if (table == Table::layer) {
            for (const auto& module : modules_in(cells.at(0)))
                if (!layers.layer_of.emplace(module, count - 1).second) layers.placed_twice.push_back(module);
        } else if (table == Table::reaching) {
            for (const auto& from : modules_in(cells.at(0)))
                for (const auto& to : modules_in(cells.at(1))) layers.reaching.emplace(from, to);
        }
    }
    return layers;
}

// Every include under src/ of a file under src/ but its own module's header,
// as (including module, included module, the including file).
struct Include {
    std::string from, to, file;
};

std::vector<Include> source_includes() {
    std::vector<Include> out;
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    const fs::path src = kRoot / "src";
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        std::string file = fs::relative(entry.path(), src).generic_string();
        std::stringstream lines(test::read_file(entry.path()));
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (!std::regex_search(line, match, include)) continue;
            if (!fs::is_regular_file(src / match[1].str())) continue; // a library's header
            std::string to = module_of(match[1].str());
            if (to != module_of(file)) out.push_back({module_of(file), to, file});
        }
    }
    return out;
}

TEST(ArchitectureDocument, IncludesReachALaterLayerOnlyWhereItSaysWhy) {
    Layers layers = read_layers();
    EXPECT_EQ(layers.placed_twice, std::vector<std::string>{}) << "modules in two layers";
    std::vector<std::string> unplaced, unsaid;
    std::set<std::pair<std::string, std::string>> needed;
    for (const auto& include : source_includes()) {
        auto from = layers.layer_of.find(include.from);
        auto to = layers.layer_of.find(include.to);
        if (from == layers.layer_of.end() || to == layers.layer_of.end()) {
            unplaced.push_back(include.file + " includes " + include.to);
            continue;
        }
        if (to->second <= from->second) continue;
        needed.emplace(include.from, include.to);
        if (!layers.reaching.count({include.from, include.to}))
            unsaid.push_back(include.file + " includes " + include.to + ", of a later layer");
    }
    EXPECT_EQ(unplaced, std::vector<std::string>{}) << "includes of modules no layer holds";
    EXPECT_EQ(unsaid, std::vector<std::string>{})
        << "name them under \"Includes that reach a later layer\" with their reason, or move what they need";
    std::vector<std::string> stale;
    for (const auto& [from, to] : layers.reaching)
        if (!needed.count({from, to})) stale.push_back(from + " -> " + to);
    EXPECT_EQ(stale, std::vector<std::string>{}) << "listed as reaching a later layer, but no include does";
}

} // namespace
