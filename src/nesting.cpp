#include "nesting.hpp"

#include "mod_call.hpp"
#include "text.hpp"

#include <algorithm>

namespace vesk {

std::string nested_too_deeply(std::string_view what) {
    return std::string(what) + ": calls nested too deeply";
}

std::string refused_entry_text(Runtime& runtime, std::string_view what) {
    if (!stack_too_small_for_mod_code(runtime.stack_entry)) return nested_too_deeply(what);
    return std::string(what) + ": the stack is too small for mod code (it needs " +
           std::to_string(kModCodeEntryRoom / 1024) + " KiB where the port calls in)";
}

std::string Reentry::text() const {
    // A callable's name is the script's own text, a symbol label as long as it likes.
    return std::string(kind_) + " " + (name_.empty() ? format_address(address_) : clipped_text(name_));
}

namespace {

std::string site_text(EntrySite site) {
    return site.name ? std::string(site.kind) + " " + *site.name : std::string(site.kind);
}

// The mod with the most re-entries running, none when no mod has any;
// between equals, one already stopped, else `refused` (whose own entry met
// the floor), else the first in load order. A mod that was stopped still
// has its calls on the stack until they unwind: it is still the one that
// nests, and the refusals while they unwind stop no one else.
ModContext* mod_that_nests(const Runtime& runtime, const ModContext* refused) {
    ModContext* found = nullptr;
    auto rank = [refused](const ModContext& mod) { return mod.failure ? 2 : &mod == refused ? 1 : 0; };
    for (const auto& mod : runtime.mods) {
        if (mod->reentries == 0) continue;
        if (!found || mod->reentries > found->reentries ||
            (mod->reentries == found->reentries && rank(*mod) > rank(*found)))
            found = mod.get();
    }
    return found;
}

// Stops the mod that nests unless it was stopped already; returns it.
ModContext* stop_mod_that_nests(Runtime& runtime, const ModContext* refused) {
    ModContext* nesting = mod_that_nests(runtime, refused);
    if (nesting && !nesting->failure)
        stop_running_mod(runtime, *nesting, nested_too_deeply(nesting->innermost_reentry->text()));
    return nesting;
}

// Once per mod and text.
void warn_once(Runtime& runtime, ModContext& context, std::string text) {
    auto& warned = context.nesting_warned;
    if (std::find(warned.begin(), warned.end(), text) != warned.end()) return;
    runtime.host->log(LogLevel::warning, context.id, text);
    warned.push_back(std::move(text));
}

} // namespace

void refuse_mod_entry(Runtime& runtime, ModContext& context, EntrySite site) {
    // A mod refused in its first run does not start: its loader says why.
    if (stop_mod_that_nests(runtime, &context) == &context || context.loading) return;
    warn_once(runtime, context, refused_entry_text(runtime, site_text(site) + ": passed over"));
}

void refuse_native_call(Runtime& runtime, ModContext* context, std::string message) {
    ModContext* nesting = stop_mod_that_nests(runtime, context);
    if (context) {
        if (nesting != context) warn_once(runtime, *context, std::move(message));
    } else if (!nesting && runtime.native.warned.insert("a pointer's call nested too deeply").second) {
        // Called by no plug-in's code that the runtime ran: the game's own.
        runtime.host->log(LogLevel::warning, "", message);
    }
}

} // namespace vesk
