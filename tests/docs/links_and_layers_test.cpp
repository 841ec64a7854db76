// The documents as a whole: every relative link of the README and of docs/
// leads to a file that exists and, with an anchor, to one of its headings;
// and docs/architecture.md places every source file of the runtime in its
// layers and names no file that is gone.
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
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

} // namespace
