/*
 * vesk-runtime: the C interface of native plug-ins.
 *
 * A native mod is a shared library in its mod folder, named per platform by
 * the manifest's "plugin" object. The runtime opens it, calls vesk_mod_query
 * to learn what it is, then vesk_mod_load with the function table and the
 * plug-in's handle; at unload it calls vesk_mod_unload (when exported) and
 * closes the library. The older names tarnwik_mod_query, tarnwik_mod_load
 * and tarnwik_mod_unload are accepted, each looked up only when its vesk_
 * name is absent.
 *
 * Two version numbers, side by side:
 *   - the interface plug-ins (and scripts) are written for, which this header
 *     describes: 1.3 (VESK_INTERFACE_MAJOR and VESK_INTERFACE_MINOR, the same
 *     names and numbers as in vesk.h). Report it in vesk_mod_query. The port
 *     may offer another; PluginApiTable.major and minor say which it offers,
 *     and a plug-in loads when its major is the port's and its minor is not
 *     above the port's;
 *   - the C interface between the port and the runtime (vesk.h) is 1.6,
 *     VESK_ABI_VERSION and VESK_ABI_MINOR there. It is no plug-in's business:
 *     a plug-in that reports 1.6 fails to load (state "failed", with the
 *     reason "built for interface 1.6; this loader has 1.3").
 *
 * Threads: everything here belongs to the thread on which the host drives
 * the runtime, and the runtime calls the plug-in only from inside the host's
 * calls on that thread (handlers from vesk_dispatch, frame callbacks from
 * vesk_tick, pad callbacks from vesk_pad). Handles, next-pointers and
 * game-function pointers are looked up in the calling thread's own records.
 * On a thread that drives no loader, every table entry returns its fallback
 * and every next-pointer or game-function pointer returns 0 (0.0, nothing);
 * on a thread that drives a loader of its own, the same handle or pointer
 * means what was registered there under it (another plug-in, another chain,
 * another game function), and the entries without a handle act on that
 * thread's runtime. So call the table and the pointers only on the thread
 * that loaded the plug-in.
 *
 * Pointers end with the mods: never keep a next-pointer or a game-function
 * pointer past vesk_mod_unload. Each is one of 64 slots per signature shape,
 * and the slot is handed out again to whatever is registered later: a kept
 * pointer calls that (another mod's chain, another game function), or
 * returns 0 while the slot is free.
 *
 * Floats: a thunk (next-pointer, game-function pointer) widens its float
 * arguments to double and rounds its float result back, and the runtime
 * rounds a handler's float arguments and result likewise. These conversions
 * run under the calling thread's floating-point control register (MXCSR):
 * with flush-to-zero or denormals-are-zero set, as games often set them, a
 * denormal float becomes 0 on the way.
 *
 * A plug-in runs unguarded in the game's process: a crash in it is the
 * game's, and a C++ exception must not leave it: one that leaves any of
 * its functions (vesk_mod_query, vesk_mod_load, vesk_mod_unload, a hook
 * handler, a frame or pad callback, its constructors and destructors) ends
 * the process, with a line on standard error that begins "vesk-runtime: a
 * foreign exception reached" and names the plug-in's function. Only
 * std::bad_alloc from a handler or a callback is taken for the runtime's
 * own allocation failure, and ends just the call it came up through.
 *
 * Where the stack runs short, handlers and callbacks are passed over
 * and the mod whose game-function pointer calls did the nesting is stopped; a
 * pointer called where only the game's own reserve is left returns 0 without
 * running anything (docs/plugins.md).
 *
 * Texts the plug-in passes in are read up to their NUL as UTF-8 (invalid
 * sequences replaced) and copied; the runtime keeps no plug-in pointer.
 * Texts the runtime hands out are NUL-terminated UTF-8.
 *
 * Hook handlers, next-pointers and game-function pointers are plain C
 * functions with up to four arguments, each int32_t (for i8, u8, i16, u16,
 * i32, u32 parameters) or float (f32), returning int32_t, float or void as
 * the hook point's signature says. Signatures with a 64-bit type or more
 * than four arguments cannot be hooked natively.
 *
 * docs/plugins.md shows a complete minimal plug-in.
 */
#ifndef VESK_VESK_PLUGIN_H
#define VESK_VESK_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define VESK_PLUGIN_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define VESK_PLUGIN_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#if defined(__GNUC__)
#define VESK_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define VESK_PLUGIN_EXPORT
#endif

#define VESK_INTERFACE_MAJOR 1 /* the plug-in and script interface this header describes: 1.3 */
#define VESK_INTERFACE_MINOR 3

/* Results of the table's hook, on_frame, on_pad and take_input entries. The
 * numbers are the interface; the names are for readers. */
#define VESK_PLUGIN_OK 0
#define VESK_PLUGIN_REFUSED (-1)       /* unknown handle or hook point, a NULL argument, no thunk */
#define VESK_PLUGIN_BAD_SIGNATURE (-2) /* hook: a signature that does not parse or is not the binding's */
#define VESK_PLUGIN_NOT_LOADING (-3)   /* called outside this plug-in's vesk_mod_load */

/* Levels of the table's log entry. They are not the host's numbers
 * (vesk.h's VESK_LOG_), which the runtime maps them to:
 *
 *   level        this table's log                                 host log callback (vesk.h)
 *   information  0, 1 and every negative (VESK_PLUGIN_LOG_INFO 0)  0 VESK_LOG_INFO
 *   warning      2 (VESK_PLUGIN_LOG_WARNING)                       1 VESK_LOG_WARNING
 *   error        3 and above (VESK_PLUGIN_LOG_ERROR 3)             2 VESK_LOG_ERROR
 *
 * So a plug-in's 1 comes out as information, not as a warning. */
#define VESK_PLUGIN_LOG_INFO 0
#define VESK_PLUGIN_LOG_WARNING 2
#define VESK_PLUGIN_LOG_ERROR 3

/* Identifies one loaded plug-in to the table's entries; never 0. */
typedef uint64_t PluginHandle;

/* Filled by vesk_mod_query. The runtime provides it with size 32, major and
 * minor 0 and both texts NULL, and copies what it keeps before
 * vesk_mod_load, so the texts need to stay valid only until then. */
typedef struct PluginQueryInfo {
    uint32_t size;       /* 32 */
    uint32_t major;      /* the interface version built for (VESK_INTERFACE_MAJOR, _MINOR): it */
    uint32_t minor;      /* loads when major is the port's and minor is not above the port's */
    uint32_t reserved0;  /* neither written nor read by the runtime */
    const char* id;      /* required: the manifest's mod id, byte for byte */
    const char* version; /* optional: a warning is logged when it differs from the manifest's */
} PluginQueryInfo;

/* Mouse button bits of InputSnapshot.buttons_down and buttons_pressed. */
#define VESK_MOUSE_LEFT 1u
#define VESK_MOUSE_MIDDLE 2u
#define VESK_MOUSE_RIGHT 4u
#define VESK_MOUSE_BACK 8u
#define VESK_MOUSE_FORWARD 16u

/* The input of the current frame (560 bytes), rebuilt at most once a tick. */
typedef struct InputSnapshot {
    uint32_t size;            /* 560 */
    uint32_t frame;           /* rebuilds so far: 1 after the first */
    uint8_t keys[512];        /* by USB HID usage: bit 0 held, bit 1 went down this frame */
    uint32_t buttons_down;    /* VESK_MOUSE_ bits */
    uint32_t buttons_pressed; /* VESK_MOUSE_ bits */
    float mouse[4];           /* the port's four mouse values, in its order */
    uint8_t window[3];        /* the port's three window flags, each 0 or 1 */
    uint8_t reserved0;
    float pointer_x;
    float pointer_y;
    uint8_t pointer_valid; /* 1 when pointer_x and pointer_y hold a position */
    uint8_t reserved1[3];
} InputSnapshot;

/* Called on each vesk_tick, in registration order, until the mod fails. */
typedef void (*PluginFrameCallback)(void* user);
/* Called on each vesk_pad with the report, which the callback may change in place. */
typedef void (*PluginPadCallback)(void* user, int32_t port, uint8_t* data, size_t length);

/* The runtime's functions (200 bytes). It belongs to the runtime, stays at one
 * address for the runtime's life and is the same for every plug-in; do not
 * write to it. "During the load" means inside this plug-in's vesk_mod_load;
 * such an entry returns -3 at any other time. An entry returns its fallback
 * (shown after "else") for an unknown handle, a NULL text, key or function,
 * or a call from another thread. */
typedef struct PluginApiTable {
    uint32_t size;  /* 200 */
    uint16_t major; /* the interface version the port offers (1.3 unless it says otherwise) */
    uint16_t minor;
    const char* game;           /* the port's game id */
    const char* version;        /* the disc, the key of the binding's per-disc symbols */
    const char* loader_version; /* "0.1.0" */
    const char* platform;       /* e.g. "linux-x86_64" */
    void* game_memory;          /* the port's pointer to game memory, NULL when it gave none */

    /* Logs under the mod's id: VESK_PLUGIN_LOG_WARNING (2) a warning, VESK_PLUGIN_LOG_ERROR
     * (3) and above an error, anything else information (see the table above). */
    void (*log)(PluginHandle handle, int32_t level, const char* text);
    /* The text that vesk_mod_load's failure reports (the last one set); NULL keeps the earlier. */
    void (*set_error)(PluginHandle handle, const char* text);
    /* A bool setting as 0 or 1; else 0 (also for a setting of another type). */
    uint8_t (*setting_bool)(PluginHandle handle, const char* key);
    /* An int setting; else 0 (a float or bool setting is not converted). */
    int64_t (*setting_int)(PluginHandle handle, const char* key);
    /* A float setting; else 0.0 (an int setting is not converted). */
    double (*setting_float)(PluginHandle handle, const char* key);
    /* A text setting as first read for this key: later changes do not show, and the
     * text stays valid until the mods are unloaded. Else "" (a static text). */
    const char* (*setting_string)(PluginHandle handle, const char* key);
    /* During the load: puts handler in front of the hook point's chain (hook_id: its
     * id, name or alias; signature: the binding's, as "i32(i32,f32)"). The handler
     * stands in place of the rest: nothing below it (mods loaded earlier, then the
     * game's own function) runs unless it calls *out_next, which (when out_next is
     * not NULL) receives the rest of the chain, valid until the mods are unloaded
     * (never keep it past that). VESK_PLUGIN_OK (0); VESK_PLUGIN_REFUSED (-1) an unknown
     * handle, a NULL argument, or a hook point the binding or the port does not have,
     * all without a log line, or a hook point whose signature has no native shape or
     * whose shape has no free thunk, the only two logged ("cannot take hook point ...",
     * under the mod's id); VESK_PLUGIN_BAD_SIGNATURE (-2) a signature that does not parse
     * or differs from the binding's; VESK_PLUGIN_NOT_LOADING (-3) outside the load. */
    int32_t (*hook)(PluginHandle handle, const char* hook_id, const char* signature, void* handler,
                    void** out_next);
    /* During the load: fn(user) runs on every tick. 0; -1 NULL fn; -3 outside the load
     * (VESK_PLUGIN_OK, VESK_PLUGIN_REFUSED, VESK_PLUGIN_NOT_LOADING). */
    int32_t (*on_frame)(PluginHandle handle, PluginFrameCallback fn, void* user);
    /* During the load: fn runs on every pad report. 0; -1 NULL fn; -3 outside the load. */
    int32_t (*on_pad)(PluginHandle handle, PluginPadCallback fn, void* user);
    /* A callable pointer to the game function a symbol names ("FUN_00401000",
     * "func_401000"), with the signature of the hook point at that address or else
     * int32_t(int32_t, int32_t, int32_t, int32_t); the same pointer for the same
     * address until the mods are unloaded (never keep it past that). The port runs the
     * function itself, not a hook chain on it. Else NULL (also when the port cannot
     * call game functions). */
    void* (*function)(const char* name);
    /* The same by address. */
    void* (*function_at)(uint32_t address);
    /* Where the port keeps now what the console game had at a fixed address: the game
     * address of a global given by its console address; else 0 (the port cannot). */
    uint32_t (*relocate_data)(uint32_t address);
    /* The same for a level's data, named by two numbers whose meaning your port
     * documents; both go to the port as given, in order; else 0. */
    uint32_t (*relocate_level_data)(uint32_t first, uint32_t second);
    /* The level loaded now; else -1. When the port does not say, the first such
     * call after each load logs the warning "a mod called loaded_level; this
     * port does not say (it returned -1)" with an empty source: the entry takes
     * no handle, so the runtime cannot tell which mod asked. relocate_data,
     * relocate_level_data, stack_push, function and function_at warn the same
     * way when the port cannot serve them. */
    int32_t (*loaded_level)(void);
    /* Lends a block of the game's stack: its game address, the token for stack_pop
     * in *out_token (when not NULL). Else 0 and token 0. */
    uint32_t (*stack_push)(uint32_t size, uint32_t* out_token);
    /* Gives a lent block back. */
    void (*stack_pop)(uint32_t token);
    /* This frame's input, owned by the runtime and valid for its life; else (no
     * runtime on this thread) a static snapshot with size 560 and all else 0. */
    const InputSnapshot* (*input)(void);
    /* During the load: claims input for the mod, bit 0 the keyboard, bit 1 the
     * mouse, other bits ignored. 0; -3 outside the load. */
    int32_t (*take_input)(PluginHandle handle, uint32_t flags);
    /* Asks the port to capture the mouse (on non-zero) or release it. */
    void (*capture_mouse)(PluginHandle handle, int32_t on);
} PluginApiTable;

/* Exported by the plug-in: fills info; nothing else of the call is used. */
VESK_PLUGIN_EXPORT void vesk_mod_query(PluginQueryInfo* info);
/* Exported by the plug-in: 0 loads the mod; any other value fails it with the
 * text given to set_error, else "vesk_mod_load returned N". The data folder
 * "data" in the mod folder exists (when it could be made) and
 * VESK_MOD_DATA_DIR and TARNWIK_MOD_DATA_DIR hold its path during the call.
 * The two variables are the process's and not guarded: when loaders on two
 * threads load native mods at the same time, a plug-in may read the other
 * one's folder in them. The folder is always "data" inside the mod's own
 * folder. Copy the path: the variables are restored after the call. */
VESK_PLUGIN_EXPORT int32_t vesk_mod_load(const PluginApiTable* table, PluginHandle handle);
/* Optional export: called once at unload, after every hook was removed; the
 * handle still works during the call. */
VESK_PLUGIN_EXPORT void vesk_mod_unload(void);

VESK_PLUGIN_STATIC_ASSERT(sizeof(PluginQueryInfo) == 32, "PluginQueryInfo is 32 bytes");
VESK_PLUGIN_STATIC_ASSERT(offsetof(PluginQueryInfo, id) == 16, "PluginQueryInfo.id at 16");
VESK_PLUGIN_STATIC_ASSERT(sizeof(InputSnapshot) == 560, "InputSnapshot is 560 bytes");
VESK_PLUGIN_STATIC_ASSERT(offsetof(InputSnapshot, pointer_valid) == 556,
                          "InputSnapshot.pointer_valid at 556");
VESK_PLUGIN_STATIC_ASSERT(sizeof(PluginApiTable) == 200, "PluginApiTable is 200 bytes");
VESK_PLUGIN_STATIC_ASSERT(offsetof(PluginApiTable, log) == 48, "PluginApiTable.log at 48");
VESK_PLUGIN_STATIC_ASSERT(offsetof(PluginApiTable, capture_mouse) == 192,
                          "PluginApiTable.capture_mouse at 192");

#ifdef __cplusplus
}
#endif

#endif
