/*
 * A native plug-in for the interface tests, written against the public
 * plug-in header as C11. Linked with shape_probe.c, it also carries a hook
 * handler and a caller of every signature shape.
 *
 * A test copies the library into a mod folder (each copy is a separate
 * instance with its own globals), opens that copy itself before vesk_load
 * (the runtime then gets the same instance), sets what the query reports
 * and what the load does, and reads back what the plug-in saw.
 */
#include "vesk/vesk_plugin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PLUGIN_API __attribute__((visibility("default")))

/* ---- what vesk_mod_query reports ---- */

PLUGIN_API int32_t plugin_query_writes = 1; /* 0: the query leaves the record as it got it */
PLUGIN_API uint32_t plugin_major = VESK_INTERFACE_MAJOR;
PLUGIN_API uint32_t plugin_minor = VESK_INTERFACE_MINOR;
PLUGIN_API const char* plugin_id = "probe";
PLUGIN_API const char* plugin_version = NULL;

/* ---- what vesk_mod_load does ---- */

/* When set, the load calls it and returns its result; else it returns
 * plugin_load_result. */
PLUGIN_API int32_t (*plugin_on_load)(void* user, const PluginApiTable* table, PluginHandle handle);
PLUGIN_API void* plugin_on_load_user;
PLUGIN_API int32_t plugin_load_result;

/* ---- what the plug-in saw ---- */

PLUGIN_API PluginQueryInfo plugin_query_received; /* the record as the query got it */
PLUGIN_API const PluginApiTable* plugin_table;
PLUGIN_API PluginHandle plugin_handle;
PLUGIN_API char plugin_data_dir[4096];     /* VESK_MOD_DATA_DIR during the load */
PLUGIN_API char plugin_old_data_dir[4096]; /* TARNWIK_MOD_DATA_DIR during the load */
PLUGIN_API int32_t plugin_unloads;
PLUGIN_API uint32_t plugin_input_frame;    /* the snapshot's frame counter at the last frame callback */
PLUGIN_API int32_t plugin_level_in_frame;  /* what loaded_level gave in the last frame callback */
PLUGIN_API int32_t plugin_level_at_unload; /* what loaded_level gave in the unload function */

static void log_text(const char* text) {
    if (plugin_table) plugin_table->log(plugin_handle, VESK_PLUGIN_LOG_INFO, text);
}

#ifndef PLUGIN_QUERY_NAME
#define PLUGIN_QUERY_NAME vesk_mod_query
#endif
#ifndef PLUGIN_LOAD_NAME
#define PLUGIN_LOAD_NAME vesk_mod_load
#endif
#ifndef PLUGIN_UNLOAD_NAME
#define PLUGIN_UNLOAD_NAME vesk_mod_unload
#endif

#ifndef PLUGIN_NO_QUERY
PLUGIN_API void PLUGIN_QUERY_NAME(PluginQueryInfo* info) {
    plugin_query_received = *info;
    if (!plugin_query_writes) return;
    info->major = plugin_major;
    info->minor = plugin_minor;
    info->id = plugin_id;
    info->version = plugin_version;
}
#endif

#ifndef PLUGIN_NO_LOAD
static void copy_variable(char* out, size_t size, const char* name) {
    const char* value = getenv(name);
    snprintf(out, size, "%s", value ? value : "(not set)");
}

PLUGIN_API int32_t PLUGIN_LOAD_NAME(const PluginApiTable* table, PluginHandle handle) {
    plugin_table = table;
    plugin_handle = handle;
    copy_variable(plugin_data_dir, sizeof plugin_data_dir, "VESK_MOD_DATA_DIR");
    copy_variable(plugin_old_data_dir, sizeof plugin_old_data_dir, "TARNWIK_MOD_DATA_DIR");
    if (plugin_on_load) return plugin_on_load(plugin_on_load_user, table, handle);
    return plugin_load_result;
}
#endif

#ifndef PLUGIN_NO_UNLOAD
PLUGIN_API void PLUGIN_UNLOAD_NAME(void) {
    plugin_unloads++;
    plugin_level_at_unload = plugin_table ? plugin_table->loaded_level() : 0;
    log_text("unloading");
}
#endif

/* ---- callbacks and a handler that work as a plug-in's would ---- */

/* Logs "frame" and reads the input snapshot. */
PLUGIN_API void plugin_frame(void* user) {
    char text[64];
    snprintf(text, sizeof text, "frame %s", user ? (const char*)user : "");
    log_text(text);
    plugin_input_frame = plugin_table->input()->frame;
    plugin_level_in_frame = plugin_table->loaded_level();
}

/* Adds one to every byte of the report. */
PLUGIN_API void plugin_pad(void* user, int32_t port, uint8_t* data, size_t length) {
    char text[64];
    size_t i;
    (void)user;
    for (i = 0; i < length; ++i) data[i] = (uint8_t)(data[i] + 1);
    snprintf(text, sizeof text, "pad %d %zu", (int)port, length);
    log_text(text);
}

/* A replacing handler of i32(i32): passes the value plus one to the rest of
 * the chain and adds 1000 to what comes back. */
PLUGIN_API void* plugin_step_next;
PLUGIN_API int32_t plugin_step(int32_t value) {
    char text[96];
    int32_t (*next)(int32_t);
    int32_t below;
    memcpy(&next, &plugin_step_next, sizeof next);
    snprintf(text, sizeof text, "native got %d", (int)value);
    log_text(text);
    below = next(value + 1);
    snprintf(text, sizeof text, "native got %d back", (int)below);
    log_text(text);
    return below + 1000;
}

/* A replacing handler of i32(i32) that never calls its next-pointer: it
 * calls the game function behind plugin_game_function (of the same shape)
 * with the value plus one and returns what that gives. A game function that
 * reaches the hooked function again makes it recurse without end. */
PLUGIN_API void* plugin_game_function;
PLUGIN_API int32_t plugin_reenter(int32_t value) {
    int32_t (*game)(int32_t);
    memcpy(&game, &plugin_game_function, sizeof game);
    return game(value + 1);
}

/* Runs call(state) on a stack of the test's own (a fiber): set by the test
 * for the two handlers below, which call their pointers there. */
PLUGIN_API void (*plugin_elsewhere)(void (*call)(void* state), void* state);

struct pointer_call {
    void* pointer;
    int32_t value;
    int32_t result;
};

static void call_pointer(void* state) {
    struct pointer_call* call = (struct pointer_call*)state;
    int32_t (*function)(int32_t);
    memcpy(&function, &call->pointer, sizeof function);
    call->result = function(call->value);
}

/* Calls an i32(i32) pointer with the value where plugin_elsewhere runs it. */
static int32_t call_elsewhere(void* pointer, int32_t value) {
    struct pointer_call call;
    call.pointer = pointer;
    call.value = value;
    call.result = 0;
    plugin_elsewhere(call_pointer, &call);
    return call.result;
}

/* plugin_step, its next-pointer called where plugin_elsewhere runs it, and
 * without the log lines. */
PLUGIN_API int32_t plugin_step_elsewhere(int32_t value) {
    return call_elsewhere(plugin_step_next, value + 1) + 1000;
}

/* plugin_reenter, its game function called where plugin_elsewhere runs it. */
PLUGIN_API int32_t plugin_reenter_elsewhere(int32_t value) {
    return call_elsewhere(plugin_game_function, value + 1);
}
