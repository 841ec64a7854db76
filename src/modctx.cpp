/*
 * Small helpers over a mod's context: keeping a script function alive through a registry
 * reference, clearing the mod's handler and callback lists, reading one setting, and asking the
 * host for a named base address.
 */
#include "modctx.hpp"

#include "shared.hpp"

#include <lualib.h>

namespace vesk {

ScriptFunction keep_script_function(lua_State* L, int index) {
    const void* function = lua_topointer(L, index);
    return ScriptFunction{lua_ref(L, index), function};
}

void reset_mod_registrations(ModContext& context) {
    context.frame_handlers.clear();
    context.pad_handlers.clear();
    context.native_frame_callbacks.clear();
    context.native_pad_callbacks.clear();
    context.event_handlers.clear();
}

std::optional<SettingValue> setting_value(const ModContext& context, const std::string& key) {
    auto it = context.settings->find(key);
    // An absent key yields none; a present value is returned as a copy.
    if (it == context.settings->end()) return std::nullopt;
    return it->second;
}

std::optional<uint32_t> host_base_resolver(const Runtime& runtime, const std::string& name) {
    return runtime.host->resolve_base(name);
}

} // namespace vesk
