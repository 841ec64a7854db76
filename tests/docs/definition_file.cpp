/*
 * Parses a Luau definition source once, with declaration syntax on, and keeps the tree, its arena
 * and its name table together in the private Parsed record, so every AST pointer lives as long as
 * the DefinitionFile. The constructor indexes top-level type aliases and declared globals by name.
 * members asks Parsed::shape to reduce a global's type to a Shape tree, following aliases at query
 * time, and flattens that tree into "path kind" strings. unknown_type_names and string_union read
 * the tree and the alias index directly.
 */
#include "definition_file.hpp"

#include <Luau/Ast.h>
#include <Luau/Parser.h>

#include <map>
#include <optional>

namespace docs {

namespace {

// Names Luau itself gives meaning to in a type position.
const std::set<std::string> kBuiltinTypes = {"any",  "nil",    "boolean", "number", "string", "buffer",
                                             "thread", "unknown", "never",  "vector", "userdata"};

// AstName's C string may be null; a null one becomes "", so the result can serve as a map key
// without a check.
std::string name_of(Luau::AstName name) {
    return name.value ? name.value : "";
}

// A member's type reduced to what a script can observe: its kind, and for
// a table the members below it.
struct Shape {
    std::string kind;
    std::map<std::string, Shape> members;
};

// Collects each type-reference name that carries no module prefix, once each and sorted by the
// set; a prefixed name such as M.Foo is left out.
class ReferenceCollector : public Luau::AstVisitor {
  public:
    std::set<std::string> names;
    // Types are not walked unless asked for.
    bool visit(Luau::AstType*) override { return true; }
    bool visit(Luau::AstTypeReference* node) override {
        if (!node->prefix) names.insert(name_of(node->name));
        return true;
    }
};

} // namespace

// Members are built in declaration order: allocator must come before names, which is built on it,
// and both before result, whose nodes live in that arena.
struct DefinitionFile::Parsed {
    std::string source;
    Luau::Allocator allocator;
    Luau::AstNameTable names{allocator};
    Luau::ParseResult result;
    std::vector<std::string> errors;
    std::map<std::string, Luau::AstType*> aliases;
    std::map<std::string, Luau::AstType*> globals;

    // Aliases are followed a bounded number of times: a file whose aliases
    // refer to each other must not walk forever.
    std::optional<Shape> shape(Luau::AstType* type, int depth = 0) const {
        // depth grows on every step, not only on alias steps, so aliases that name each other
        // (type A = B, type B = A) or nesting past 32 levels give nullopt instead of endless
        // recursion.
        if (!type || depth > 32) return std::nullopt;
        if (auto group = type->as<Luau::AstTypeGroup>()) return shape(group->type, depth + 1);
        if (type->is<Luau::AstTypeFunction>()) return Shape{"function", {}};
        if (auto reference = type->as<Luau::AstTypeReference>()) {
            std::string name = name_of(reference->name);
            // Only these three names are kinds; names such as any or nil fall to the alias lookup
            // and yield nullopt.
            if (name == "string" || name == "number" || name == "boolean") return Shape{name, {}};
            auto alias = aliases.find(name);
            if (alias == aliases.end()) return std::nullopt;
            return shape(alias->second, depth + 1);
        }
        if (auto table = type->as<Luau::AstTypeTable>()) {
            Shape out{"table", {}};
            for (const auto& prop : table->props) {
                auto member = shape(prop.type, depth + 1);
                // A property without a shape is dropped from its table; the table itself still
                // gets a shape.
                if (member) out.members[name_of(prop.name)] = *member;
            }
            return out;
        }
        if (auto intersection = type->as<Luau::AstTypeIntersection>()) {
            // Functions joined are one overloaded function; tables joined
            // are one table with the members of all.
            std::optional<Shape> out;
            for (Luau::AstType* part : intersection->types) {
                auto piece = shape(part, depth + 1);
                // One shapeless part, or parts of different kinds, make the whole intersection
                // shapeless; a key in a later table part overwrites the same key from an earlier
                // part.
                if (!piece) return std::nullopt;
                if (!out) {
                    out = *piece;
                } else if (out->kind != piece->kind) {
                    return std::nullopt;
                } else {
                    for (auto& [key, member] : piece->members) out->members[key] = member;
                }
            }
            return out;
        }
        return std::nullopt;
    }
};

DefinitionFile::DefinitionFile(const std::string& source) : parsed_(std::make_unique<Parsed>()) {
    Parsed& p = *parsed_;
    p.source = source;
    Luau::ParseOptions options;
    options.allowDeclarationSyntax = true;
    p.result = Luau::Parser::parse(p.source.data(), p.source.size(), p.names, p.allocator, options);
    // Parser positions count from 0, so line index 2, column 15 prints as "3:16: ".
    for (const auto& error : p.result.errors)
        p.errors.push_back(std::to_string(error.getLocation().begin.line + 1) + ":" +
                           std::to_string(error.getLocation().begin.column + 1) + ": " + error.getMessage());
    if (!p.result.root) return;
    // Aliases are resolved at query time, so a global may name an alias declared after it, as
    // draw: VeskDraw does in the reader test.
    for (Luau::AstStat* statement : p.result.root->body) {
        if (auto alias = statement->as<Luau::AstStatTypeAlias>())
            p.aliases[name_of(alias->name)] = alias->type;
        else if (auto global = statement->as<Luau::AstStatDeclareGlobal>())
            p.globals[name_of(global->name)] = global->type;
    }
}

DefinitionFile::~DefinitionFile() = default;

const std::vector<std::string>& DefinitionFile::errors() const {
    return parsed_->errors;
}

std::vector<std::string> DefinitionFile::unknown_type_names() const {
    std::vector<std::string> unknown;
    if (!parsed_->result.root) return unknown;
    ReferenceCollector collector;
    parsed_->result.root->visit(&collector);
    for (const auto& name : collector.names)
        if (!kBuiltinTypes.count(name) && !parsed_->aliases.count(name)) unknown.push_back(name);
    return unknown;
}

std::set<std::string> DefinitionFile::members(const std::vector<std::string>& globals) const {
    std::set<std::string> out;
    // An explicit stack: the walk goes as deep as the file nests, no deeper.
    std::vector<std::pair<std::string, Shape>> pending;
    for (const auto& global : globals) {
        auto found = parsed_->globals.find(global);
        if (found == parsed_->globals.end()) continue;
        if (auto shape = parsed_->shape(found->second)) pending.emplace_back(global, *shape);
    }
    while (!pending.empty()) {
        auto [path, shape] = std::move(pending.back());
        pending.pop_back();
        for (auto& [key, member] : shape.members) {
            std::string child = path + "." + key;
            out.insert(child + " " + member.kind);
            // A table with no members is listed as "table" but not pushed.
            if (!member.members.empty()) pending.emplace_back(child, member);
        }
    }
    return out;
}

// Only an alias whose type is itself a union is read; words keep their written order and any
// duplicates, and parts that are not string singletons are skipped.
std::vector<std::string> DefinitionFile::string_union(const std::string& alias) const {
    std::vector<std::string> words;
    auto found = parsed_->aliases.find(alias);
    if (found == parsed_->aliases.end()) return words;
    auto union_type = found->second->as<Luau::AstTypeUnion>();
    if (!union_type) return words;
    for (Luau::AstType* part : union_type->types)
        if (auto word = part->as<Luau::AstTypeSingletonString>())
            words.emplace_back(word->value.data, word->value.size);
    return words;
}

} // namespace docs
