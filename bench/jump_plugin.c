/*
 * The plug-in of the native dispatch benchmark: a replacing handler of
 * player.jump that passes the call on through its next-pointer unchanged.
 */
#include "vesk/vesk_plugin.h"

#include <string.h>

typedef int32_t (*JumpFn)(int32_t height, float speed);

static JumpFn next_jump;

static int32_t on_jump(int32_t height, float speed) {
    return next_jump(height, speed);
}

VESK_PLUGIN_EXPORT void vesk_mod_query(PluginQueryInfo* info) {
    info->major = 1;
    info->minor = 3;
    info->id = "bench-native";
    info->version = "1.0.0";
}

VESK_PLUGIN_EXPORT int32_t vesk_mod_load(const PluginApiTable* table, PluginHandle handle) {
    JumpFn handler = on_jump;
    void* handler_address;
    void* next = NULL;
    int32_t result;
    /* Function and object pointers are one size here; C only lets them meet through memory. */
    memcpy(&handler_address, &handler, sizeof handler_address);
    result = table->hook(handle, "player.jump", "i32(i32, f32)", handler_address, &next);
    memcpy(&next_jump, &next, sizeof next_jump);
    return result;
}
