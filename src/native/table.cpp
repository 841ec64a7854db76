/*
 * Builds the C function table that native plug-ins receive, and implements each of its entries.
 * Every entry runs its work inside trapped, so a runtime fault yields that entry's fallback value
 * rather than unwinding into the plug-in. Entries that take a handle find the calling mod through
 * find_plugin_handle and do nothing, or refuse, for an unknown handle; the rest act on the calling
 * thread's current runtime. api_hook and game_function_pointer hand out thunk pointers whose slots
 * stay allocated for as long as a chain entry, or the runtime's per-address cache, holds their
 * AllocatedThunk.
 */
#include "native/table.hpp"

#include "chain.hpp"
#include "fault.hpp"
#include "function_symbols.hpp"
#include "modctx.hpp"
#include "native/input.hpp"
#include "native/load.hpp"
#include "native/shapes.hpp"
#include "shared.hpp"
#include "text.hpp"
#include "version.hpp"

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk {

// The asserts pin the table's size, alignment and field offsets, so any edit to PluginApiTable
// that moves a field fails to compile instead of silently shifting what plug-ins read.
static_assert(std::is_standard_layout_v<PluginApiTable>);
static_assert(sizeof(PluginApiTable) == 200 && alignof(PluginApiTable) == 8);
static_assert(offsetof(PluginApiTable, game_memory) == 40 && offsetof(PluginApiTable, hook) == 96 &&
              offsetof(PluginApiTable, function) == 120 && offsetof(PluginApiTable, input) == 176);
static_assert(sizeof(PluginQueryInfo) == 32 && offsetof(PluginQueryInfo, version) == 24);

namespace {

// What a game function is called as when no hook point names its address:
// (int, int, int, int) -> int, returning a u32.
constexpr ShapeCode kDefaultGameFunctionShape = 0x40101010101;

// Runs an entry's work; the fallback when the runtime faults, the end of
// the process when a port callback below threw.
template <class Result, class Work>
Result trapped(const char* entry, Result fallback, Work&& work) noexcept {
    return trap_native_entry("the plug-in table's ", entry, fallback, std::forward<Work>(work));
}

// The port lacks what a plug-in asked for: said once per Runtime and
// operation until the next unload.
void warn_once(Runtime& runtime, std::string_view name, std::string_view text) {
    // insert reports true only for a name not yet in the set, so each name warns once until the
    // set is cleared; the warning carries no mod id.
    if (runtime.native.warned.insert(name).second) runtime.host->log(LogLevel::warning, "", text);
}

// ---- entries that take a handle ----

LogLevel host_log_level(int32_t level) {
    // Only the exact warning level maps to a warning; every value at or above the error level is
    // an error, and anything else, including unknown or negative levels, is logged as info.
    if (level == VESK_PLUGIN_LOG_WARNING) return LogLevel::warning;
    if (level >= VESK_PLUGIN_LOG_ERROR) return LogLevel::error;
    return LogLevel::info;
}

void api_log(PluginHandle handle, int32_t level, const char* text) {
    // The void entries return 0 only to give trapped a result type; nothing reads it.
    trapped("log", 0, [&] {
        auto caller = find_plugin_handle(handle);
        if (caller && text)
            caller->runtime->host->log(host_log_level(level), caller->mod->id, *text_from_plugin(text));
        return 0;
    });
}

void api_set_error(PluginHandle handle, const char* text) {
    trapped("set_error", 0, [&] {
        auto caller = find_plugin_handle(handle);
        // Each call replaces the mod's previous error; a null text leaves it unchanged.
        if (caller && text) caller->mod->native_error = text_from_plugin(text);
        return 0;
    });
}

// The mod's current value for the key when it has the type T.
template <class T>
std::optional<T> setting_of(PluginHandle handle, const char* key) {
    auto caller = find_plugin_handle(handle);
    // No conversion between setting types: asking setting_float for an int setting gives none
    // here, so the plug-in sees 0.0.
    if (!caller || !key) return std::nullopt;
    auto value = setting_value(*caller->mod, *text_from_plugin(key));
    const T* typed = value ? std::get_if<T>(&*value) : nullptr;
    return typed ? std::optional<T>(*typed) : std::nullopt;
}

uint8_t api_setting_bool(PluginHandle handle, const char* key) {
    return trapped("setting_bool", uint8_t{0},
                   [&] { return static_cast<uint8_t>(setting_of<bool>(handle, key).value_or(false)); });
}

int64_t api_setting_int(PluginHandle handle, const char* key) {
    return trapped("setting_int", int64_t{0}, [&] { return setting_of<int64_t>(handle, key).value_or(0); });
}

double api_setting_float(PluginHandle handle, const char* key) {
    return trapped("setting_float", 0.0, [&] { return setting_of<double>(handle, key).value_or(0.0); });
}

const char* api_setting_string(PluginHandle handle, const char* key) {
    // A static array, so the fallback pointer stays valid for the whole process.
    static const char kEmpty[] = "";
    return trapped<const char*>("setting_string", kEmpty, [&]() -> const char* {
        auto caller = find_plugin_handle(handle);
        if (!caller || !key) return kEmpty;
        // The key is copied into a string because it may be moved into the cache below.
        std::string name = *text_from_plugin(key);
        auto value = setting_value(*caller->mod, name);
        const std::string* text = value ? std::get_if<std::string>(&*value) : nullptr;
        if (!text) return kEmpty;
        // The first text handed out for a key stays its answer while the mod
        // is loaded: the plug-in may hold the pointer that long.
        auto& cache = caller->mod->setting_text_cache;
        auto cached = cache.find(name);
        // Only a miss stores the text, so a setting changed from "a" to "b" while the mod is
        // loaded still reads "a" for this key.
        if (cached == cache.end()) cached = cache.emplace(std::move(name), to_cstring(*text)).first;
        return cached->second.c_str();
    });
}

void log_hook_failure(const Runtime& runtime, const ModContext& mod, const HookPoint& hook,
                      const std::string& reason) {
    runtime.host->log(LogLevel::warning, mod.id, "cannot take hook point " + hook.id + ": " + reason);
}

int32_t api_hook(PluginHandle handle, const char* hook_id, const char* signature, void* handler,
                 void** out_next) {
    // Checks run in order: known handle, loading phase, non-null ids, known hook point, non-null
    // handler, port support, exact signature, supported shape, free thunk slot.
    return trapped("hook", VESK_PLUGIN_REFUSED, [&]() -> int32_t {
        auto caller = find_plugin_handle(handle);
        if (!caller) return VESK_PLUGIN_REFUSED;
        Runtime& runtime = *caller->runtime;
        ModContext& mod = *caller->mod;
        // This comes before the argument checks, so a call outside loading reports NOT_LOADING
        // even with null arguments.
        if (!mod.loading) return VESK_PLUGIN_NOT_LOADING;
        if (!hook_id || !signature) return VESK_PLUGIN_REFUSED;
        const HookPoint* hook = find_hook_point(runtime.binding, *text_from_plugin(hook_id));
        if (!hook || !handler) return VESK_PLUGIN_REFUSED;
        if (!runtime.host->supports(hook->id)) return VESK_PLUGIN_REFUSED;
        auto parsed = parse_signature(*text_from_plugin(signature));
        // The plug-in's text chooses nothing: it must parse to exactly the hook's own signature,
        // which alone decides the shape below.
        if (!parsed || *parsed != hook->signature) return VESK_PLUGIN_BAD_SIGNATURE;
        auto shape = shape_of_signature(hook->signature);
        if (!shape) {
            log_hook_failure(runtime, mod, *hook,
                             "its signature " + hook->signature_text + " is not supported by this loader (" +
                                 shape.error() + ")");
            return VESK_PLUGIN_REFUSED;
        }
        // The id is taken before allocation, so a refused allocation still consumes one; ids only
        // need to be distinct.
        uint64_t handler_id = runtime.next_handler_id++;
        // The slot records runtime, hook index and handler id, which is what lets a call through
        // the next pointer continue the chain below this handler.
        auto next = allocate_thunk(*shape, ChainNext{caller->runtime, hook->index, handler_id});
        if (!next) {
            log_hook_failure(runtime, mod, *hook, next.error());
            return VESK_PLUGIN_REFUSED;
        }
        // The pointer is the thunk's function address, which moving the AllocatedThunk into the
        // handler below does not change.
        if (out_next) *out_next = next->pointer();
        auto entry = std::make_shared<ChainEntry>();
        entry->handler_id = handler_id;
        entry->owner = mod.owner;
        entry->kind = ChainKind::replace;
        // The chain entry now owns the slot; destroying the entry releases it, after which the
        // plug-in's next pointer reaches a free slot.
        entry->native = NativeHandler{handler, std::move(*next), hook->signature.ret, *shape};
        take_chain_entry(runtime, mod, *hook, std::move(entry));
        return VESK_PLUGIN_OK;
    });
}

// Calling a NULL callback at the next tick or pad report would take the
// game down; it is refused here instead, when the plug-in can still see it.
template <class Callback, class Registration>
int32_t register_callback(const char* entry, PluginHandle handle, Callback fn, void* user,
                          std::vector<Registration> ModContext::*list) {
    return trapped(entry, VESK_PLUGIN_REFUSED, [&]() -> int32_t {
        auto caller = find_plugin_handle(handle);
        if (!caller) return VESK_PLUGIN_REFUSED;
        if (!caller->mod->loading) return VESK_PLUGIN_NOT_LOADING;
        if (!fn) return VESK_PLUGIN_REFUSED;
        ((*caller->mod).*list).push_back(Registration{fn, user});
        return VESK_PLUGIN_OK;
    });
}

int32_t api_on_frame(PluginHandle handle, PluginFrameCallback fn, void* user) {
    return register_callback("on_frame", handle, fn, user, &ModContext::native_frame_callbacks);
}

int32_t api_on_pad(PluginHandle handle, PluginPadCallback fn, void* user) {
    return register_callback("on_pad", handle, fn, user, &ModContext::native_pad_callbacks);
}

int32_t api_take_input(PluginHandle handle, uint32_t flags) {
    return trapped("take_input", VESK_PLUGIN_REFUSED, [&]() -> int32_t {
        auto caller = find_plugin_handle(handle);
        if (!caller) return VESK_PLUGIN_REFUSED;
        if (!caller->mod->loading) return VESK_PLUGIN_NOT_LOADING;
        std::vector<InputKind> kinds;
        // Bit 1 asks for the keyboard and bit 2 for the mouse; other bits are ignored, and flags
        // of 0 succeed without asking the port.
        if (flags & 1) kinds.push_back(InputKind::keyboard);
        if (flags & 2) kinds.push_back(InputKind::mouse);
        if (!kinds.empty()) caller->runtime->host->take_input(kinds);
        return VESK_PLUGIN_OK;
    });
}

void api_capture_mouse(PluginHandle handle, int32_t on) {
    trapped("capture_mouse", 0, [&] {
        if (auto caller = find_plugin_handle(handle)) caller->runtime->host->capture_mouse(on != 0);
        return 0;
    });
}

// ---- entries that act on the thread's current runtime ----

void* api_function(const char* name) {
    return trapped<void*>("function", nullptr, [&]() -> void* {
        auto runtime = current_runtime();
        if (!runtime || !name) return nullptr;
        // A name that does not parse as a function symbol gives NULL.
        auto address = parse_function_symbol(*text_from_plugin(name));
        return address ? game_function_pointer(runtime, *address) : nullptr;
    });
}

void* api_function_at(uint32_t address) {
    return trapped<void*>("function_at", nullptr, [&]() -> void* {
        auto runtime = current_runtime();
        return runtime ? game_function_pointer(runtime, address) : nullptr;
    });
}

// The port's answer for a service; when it cannot give one, a warning
// once and none.
template <class Ask>
auto ask_port(Runtime& runtime, std::string_view name, std::string_view unable, Ask&& ask) {
    auto answer = ask(*runtime.host);
    // Any answer that tests false, including an empty optional, counts as the port being unable.
    if (!answer) warn_once(runtime, name, unable);
    return answer;
}

uint32_t api_relocate_data(uint32_t address) {
    return trapped("relocate_data", 0u, [&]() -> uint32_t {
        auto runtime = current_runtime();
        if (!runtime) return 0;
        // A port that cannot relocate gives 0, which the plug-in receives as the address.
        return ask_port(*runtime, "relocate_data",
                        "a mod called relocate_data; this port cannot relocate globals (it returned 0)",
                        [&](const Host& host) { return host.relocate_data(address); })
            .value_or(0);
    });
}

uint32_t api_relocate_level_data(uint32_t first, uint32_t second) {
    return trapped("relocate_level_data", 0u, [&]() -> uint32_t {
        auto runtime = current_runtime();
        if (!runtime) return 0;
        return ask_port(*runtime, "relocate_level_data",
                        "a mod called relocate_level_data; this port cannot relocate globals (it returned 0)",
                        [&](const Host& host) { return host.relocate_level_data(first, second); })
            .value_or(0);
    });
}

int32_t api_loaded_level() {
    return trapped("loaded_level", -1, [&]() -> int32_t {
        auto runtime = current_runtime();
        if (!runtime) return -1;
        auto level = ask_port(*runtime, "loaded_level",
                              "a mod called loaded_level; this port does not say (it returned -1)",
                              [](const Host& host) { return host.loaded_level(); });
        // The port's level is narrowed to int32_t; -1 is reserved for no answer.
        return level ? static_cast<int32_t>(*level) : -1;
    });
}

uint32_t api_stack_push(uint32_t size, uint32_t* out_token) {
    return trapped("stack_push", 0u, [&]() -> uint32_t {
        auto runtime = current_runtime();
        std::optional<Host::StackLease> lease;
        // Without a current runtime no warning is logged; token and address are both 0.
        if (runtime)
            lease = ask_port(*runtime, "stack_push",
                             "a mod called stack_push; this port has no game stack to give (it returned 0)",
                             [&](const Host& host) { return host.stack_push(size); });
        // out_token is optional, so a caller may pass NULL and read only the address.
        if (out_token) *out_token = lease ? lease->token : 0;
        return lease ? lease->address : 0;
    });
}

void api_stack_pop(uint32_t token) {
    trapped("stack_pop", 0, [&] {
        if (auto runtime = current_runtime()) runtime->host->stack_pop(token);
        return 0;
    });
}

const InputSnapshot* api_input() {
    return trapped("input", &empty_input_snapshot(), [&]() -> const InputSnapshot* {
        auto runtime = current_runtime();
        // None while the snapshot is being rebuilt (a port callback of the
        // rebuild reached a plug-in): the half-built record stays inside.
        const InputSnapshot* snapshot = runtime ? fill_input_snapshot(*runtime) : nullptr;
        // Never NULL: with no runtime, or during a rebuild, the plug-in gets the shared empty
        // snapshot.
        return snapshot ? snapshot : &empty_input_snapshot();
    });
}

} // namespace

void* game_function_pointer(const std::shared_ptr<Runtime>& runtime_ref, uint32_t address) {
    Runtime& runtime = *runtime_ref;
    // Checked before the cache, so a port that cannot call game functions never fills it.
    if (!runtime.host->can_call_game()) {
        warn_once(runtime, "call_game",
                  "a mod asked for a game function; this port cannot call game functions (function and "
                  "function_at return NULL)");
        return nullptr;
    }
    auto& cache = runtime.native.game_functions;
    // One thunk per address and runtime: asking twice for an address returns the same pointer.
    if (auto cached = cache.find(address); cached != cache.end()) return cached->second.pointer();

    // The first hook point whose symbol on this disc names the address
    // gives the signature, when it has a shape; the search ends there.
    ShapeCode shape = kDefaultGameFunctionShape;
    NativeType ret = NativeType::u32;
    for (const HookPoint& hook : runtime.binding.hooks) {
        auto symbol = hook.symbols.find(runtime.identity.disc);
        if (symbol == hook.symbols.end() || parse_function_symbol(symbol->second) != address) continue;
        if (auto hook_shape = shape_of_signature(hook.signature)) {
            shape = *hook_shape;
            ret = hook.signature.ret;
        }
        break;
    }
    auto thunk = allocate_thunk(shape, GameFunction{"", runtime_ref, address, ret});
    // A failed allocation is not cached, so the next request for the address tries again.
    if (!thunk) {
        runtime.host->log(LogLevel::warning, "",
                          "cannot hand out the game function at " + format_address(address) + ": " +
                              thunk.error());
        return nullptr;
    }
    void* pointer = thunk->pointer();
    // The cache keeps the AllocatedThunk, and with it the slot, for as long as the runtime keeps
    // the cache.
    cache.emplace(address, std::move(*thunk));
    return pointer;
}

std::unique_ptr<PluginApiTable> build_plugin_api_table(Runtime& runtime) {
    const PortIdentity& port = runtime.identity;
    auto& texts = runtime.native.table_texts;
    // The table's text pointers point into these strings, so they stay valid only until the next
    // build reassigns them.
    texts = {to_cstring(port.game), to_cstring(port.disc), kLoaderVersion, to_cstring(port.platform)};

    auto table = std::make_unique<PluginApiTable>();
    // The size field carries sizeof(PluginApiTable), which the asserts above fix at 200.
    table->size = sizeof(PluginApiTable);
    // The port's version numbers are narrowed to 16 bits to fit the table's fields.
    table->major = static_cast<uint16_t>(port.api.major);
    table->minor = static_cast<uint16_t>(port.api.minor);
    table->game = texts[0].c_str();
    table->version = texts[1].c_str();
    table->loader_version = texts[2].c_str();
    table->platform = texts[3].c_str();
    table->game_memory = runtime.host->game_memory();
    table->log = api_log;
    table->set_error = api_set_error;
    table->setting_bool = api_setting_bool;
    table->setting_int = api_setting_int;
    table->setting_float = api_setting_float;
    table->setting_string = api_setting_string;
    table->hook = api_hook;
    table->on_frame = api_on_frame;
    table->on_pad = api_on_pad;
    table->function = api_function;
    table->function_at = api_function_at;
    table->relocate_data = api_relocate_data;
    table->relocate_level_data = api_relocate_level_data;
    table->loaded_level = api_loaded_level;
    table->stack_push = api_stack_push;
    table->stack_pop = api_stack_pop;
    table->input = api_input;
    table->take_input = api_take_input;
    table->capture_mouse = api_capture_mouse;
    return table;
}

} // namespace vesk
