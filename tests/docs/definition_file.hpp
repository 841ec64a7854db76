// A Luau definition file read with Luau's own parser (declaration syntax
// on), reduced to what the tests compare with a real mod state: the members
// of the declared globals, each with the kind of value it holds.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace docs {

class DefinitionFile {
  public:
    explicit DefinitionFile(const std::string& source);
    ~DefinitionFile();
    DefinitionFile(const DefinitionFile&) = delete;
    DefinitionFile& operator=(const DefinitionFile&) = delete;

    // The parser's errors as "line:column: message".
    const std::vector<std::string>& errors() const;
    // Type names used anywhere that are neither Luau's own nor aliases of the file.
    std::vector<std::string> unknown_type_names() const;
    // "path kind" for every member of the named globals and of the tables
    // below them: kind is function, table, string, number or boolean.
    std::set<std::string> members(const std::vector<std::string>& globals) const;
    // The words of an alias that is a union of string singletons.
    std::vector<std::string> string_union(const std::string& alias) const;

  private:
    struct Parsed;
    std::unique_ptr<Parsed> parsed_;
};

} // namespace docs
