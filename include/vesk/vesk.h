/*
 * vesk-runtime: the C interface a game port (the host) uses to run mods.
 *
 * Two version numbers, side by side:
 *   - this C interface (the exports and records of this header) is 1.6:
 *     VESK_ABI_VERSION and VESK_ABI_MINOR, which vesk_abi_version() and
 *     vesk_abi_minor() return; the library's SONAME, libvesk_runtime.so.1,
 *     carries its major number;
 *   - the interface that scripts and native plug-ins are written for is the
 *     one the port offers in api_major and api_minor: 1.3 unless the port says
 *     otherwise (VESK_INTERFACE_MAJOR and VESK_INTERFACE_MINOR, here and in
 *     vesk_plugin.h). A mod's "api" and a plug-in's query answer are compared
 *     with it, never with the C interface's number: a plug-in that reports 1.6
 *     fails to load (state "failed", with the reason "built for interface
 *     1.6; this loader has 1.3").
 *
 * Results are int32 (VESK_OK and VESK_ERR_ below): 0 success, -1 a required
 * argument is missing or refused, -2 the binding is refused, -3 the host
 * struct is refused or an event failed, -4 plugins.json is refused, -5 an
 * internal fault. After a failure, vesk_last_error() gives the reason on the
 * calling thread; after an internal fault it holds only "internal error (a
 * panic inside VeskLoader)", and the fault itself is described on the
 * process's standard error, in a line that begins "vesk-runtime: internal
 * fault in " and the export's name (capture file descriptor 2 to keep it).
 *
 * Order: vesk_create, then optionally vesk_storage_dir, vesk_load (again
 * whenever the mod list changes), then while the game runs vesk_tick once a
 * frame, vesk_pad per controller report, vesk_event per game event and
 * vesk_dispatch from each installed hook; vesk_destroy last. docs/port.md
 * tells the whole story.
 *
 * All calls for one loader must come from one thread. Texts passed in are
 * copied during the call. Texts from vesk_status_json and vesk_settings_json
 * are freed with vesk_free_string; hook id and signature texts belong to the
 * loader; the last error stays valid until the next failing call on the thread
 * (as the thread ends, through the first round of pthread-key destructors).
 * Every export may be called from exit handlers and from destructors that run
 * as a thread ends (docs/port.md, "Threads and ownership").
 */
#ifndef VESK_VESK_H
#define VESK_VESK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VESK_API __attribute__((visibility("default")))
#else
#define VESK_API
#endif

#define VESK_ABI_VERSION 1 /* the C interface: 1.6 */
#define VESK_ABI_MINOR 6
#define VESK_INTERFACE_MAJOR 1 /* the script and plug-in interface a port offers by default: 1.3 */
#define VESK_INTERFACE_MINOR 3

/* Results of the exports. The numbers are the interface; the names are for
 * readers. */
#define VESK_OK 0
#define VESK_ERR_ARGUMENT (-1)     /* a required argument is NULL, or an argument is refused */
#define VESK_ERR_BINDING (-2)      /* vesk_create: the binding is refused */
#define VESK_ERR_HOST_STRUCT (-3)  /* vesk_create: the host struct is refused */
#define VESK_ERR_EVENT (-3)        /* vesk_event: the event failed (a slot file could not be written) */
#define VESK_ERR_PLUGINS_JSON (-4) /* vesk_load: plugins.json is refused */
#define VESK_ERR_INTERNAL (-5)     /* an internal fault, described on standard error */

/* Levels of the host's log callback. Native plug-ins log through their
 * function table with other numbers, which the runtime maps:
 *
 *   level        host log callback (this header)   plug-in table's log (vesk_plugin.h)
 *   information  0 VESK_LOG_INFO                    0, 1 and every negative number (VESK_PLUGIN_LOG_INFO 0)
 *   warning      1 VESK_LOG_WARNING                 2 (VESK_PLUGIN_LOG_WARNING)
 *   error        2 VESK_LOG_ERROR                   3 and above (VESK_PLUGIN_LOG_ERROR 3)
 *
 * So a plug-in's 1 reaches the host as information, its 2 as a warning. */
#define VESK_LOG_INFO 0
#define VESK_LOG_WARNING 1
#define VESK_LOG_ERROR 2

/* What the pose callbacks answer besides 0 and more (done). The numbers are
 * the interface; each callback below says which it may give. */
#define VESK_POSE_NOTHING_DONE (-1)   /* nothing done now; the script goes on quietly */
#define VESK_POSE_NOT_READY (-2)      /* the same, for the port's other reason */
#define VESK_POSE_UNKNOWN_JOINT (-3)  /* a joint number the port does not know */
#define VESK_POSE_OUT_OF_RANGE (-4)   /* a number is NaN or out of range */
#define VESK_POSE_TOO_MANY (-5)       /* the moby would have more than 64 overrides */
#define VESK_POSE_BUDGET_USED (-6)    /* the mod has used up its pose budget */
#define VESK_POSE_NOT_TAKEN (-7)      /* pose_follow: the follow was not taken */
#define VESK_POSE_FOLLOWS_FULL (-8)   /* pose_follow: the port already keeps its 8 follows */
#define VESK_POSE_NOT_SUPPORTED (-100) /* not supported on this port, as a NULL callback */

typedef struct VeskLoader VeskLoader;

/* One value crossing the boundary: kind 0 means int_value holds it, any other
 * kind means float_value does. In a call_original result, bit 0 of flags set by
 * the host means the game's own function did not return normally (unwound). */
typedef struct VeskValue {
    uint32_t kind;
    uint32_t flags;
    int64_t int_value;
    double float_value;
} VeskValue;

/* One entry of the frame's draw list (64 bytes), handed to submit_draw_list in
 * an array together with one text pool. Colours are 0xRRGGBBAA (alpha in the
 * lowest byte). Positions are on a 512 x 448 surface. */
typedef struct VeskDrawItem {
    uint32_t kind;  /* 1 text, 2 rect, 3 bar, 4 icon */
    uint32_t layer; /* 0 hud, 1 menu */
    uint32_t align; /* text: 0 left, 1 center, 2 right; else 0 */
    uint32_t owner; /* the drawing mod: its position, from 0, among the mods this load started
                     * (plugins.json order; refused mods are not counted, a mod that
                     * failed keeps its number) */
    float x;
    float y;
    float w;              /* text: its size, 1 being the game's normal text height */
    float h;              /* text: 0 */
    uint32_t color;       /* icon: its tint */
    uint32_t shadow;      /* text: shadow colour; bar: back colour; 0 for none */
    float fraction;       /* bar: the filled part, 0 to 1 */
    uint32_t icon;        /* icon: its position among the names icon_name gave */
    uint32_t text_offset; /* text: its bytes in the text pool (UTF-8, no NUL) */
    uint32_t text_length;
    uint32_t reserved[2];
} VeskDrawItem;

/* Records that the runtime hands to callbacks by address. */
typedef struct VeskMobyQuery VeskMobyQuery;
typedef struct VeskPoseOverride VeskPoseOverride;

/* A moby list query, 104 bytes, handed by address to list_mobys. Which
 * mobys match, and in what order, is the port's to decide; the runtime asks
 * for at most max addresses (max is the capacity of out). The enemy bit asks
 * for what the port calls enemies: the runtime's own enemy test,
 * vesk.is_enemy, reads the binding's "mobys" layout instead. */
struct VeskMobyQuery {
    uint32_t flags;       /* bit 0: near was given, bit 1: enemy, bit 2: registry */
    uint32_t class_count; /* 0 to 16; 0 when no class was given */
    int32_t classes[16];  /* the first class_count are used, the rest are 0 */
    float near_x;         /* the point; 0 without near */
    float near_y;
    float near_z;
    float radius;         /* 0 without radius */
    uint32_t max;         /* 1 to 256 */
    uint32_t reserved[3]; /* 0 */
};

/* One joint override (48 bytes) of a set_pose_overrides call; the host blends
 * it over the game's animation of the moby. op: 1 mirror_from (copy the mirror
 * image of joint arg's rotation), 2 set_rotation, 3 offset_rotation (added to
 * the animated rotation), 4 hold (keep the joint as it is, or as snapshot arg
 * has it; arg 0 for none). Bit 0 of flags: remove, which takes this mod's
 * override off the joint (op 2, identity rotation). The quaternion is of unit
 * length for ops 2 and 3 and (0, 0, 0, 1) otherwise. A call with count 0 (ops
 * may then be NULL) drops every override of the moby. */
struct VeskPoseOverride {
    uint32_t joint;
    uint32_t op;
    uint32_t arg;
    uint32_t flags;
    float qx, qy, qz, qw;
    float weight;           /* 0 (the animation) to 1 (fully overridden) */
    uint32_t blend_ticks;
    uint32_t duration_ticks; /* 0: no duration was given */
    uint32_t reserved;       /* 0 */
};

/* Handed to the host's pvars callback: each call appends (name, value) to list. */
typedef void (*VeskPvarsCallback)(void* list, const char* name, double value);

/* The host struct: the port's identity and its callbacks.
 *
 * Set size to sizeof(VeskHost) of the header you built with; at least 72
 * bytes (through log) are required, and a callback that does not lie wholly
 * inside size counts as absent. user and the callbacks must stay valid until
 * vesk_destroy returns; the four texts are copied by vesk_create.
 *
 * Every callback receives user first and is called synchronously, on the
 * thread that called the export it runs in. Every callback may be NULL,
 * log included: NULL means "not supported", and the runtime then uses the
 * default named below (with a NULL log, the reasons why mods were refused
 * or stopped reach the port only through the status JSON). Texts the runtime passes to a callback are NUL-
 * terminated UTF-8 copies that live only during the call (a NUL inside a
 * text is passed as a blank); a text a callback returns is copied at once.
 * Out-parameters are preset as stated before the call. "Nonzero" results are
 * any value but 0. Game addresses are the game's own 32-bit addresses.
 *
 * From inside a callback the host may call vesk_dispatch (the game code that
 * call_original and call_game run may reach a hooked function) and the query
 * exports, but never vesk_load or vesk_destroy on the same loader: those are
 * refused as an internal fault. Such calls nest as deep as the stack they
 * run on allows: where it runs short, mods' handlers are passed over and the
 * game's own function still runs. The host may call in on stacks of its own
 * (fibers) that give at least 4 MiB below where the runtime is first entered
 * on them (docs/port.md).
 *
 * A callback must not throw. A C++ exception that leaves one ends the
 * process (abort) wherever the runtime was, after one line on standard
 * error: "vesk-runtime: a foreign exception reached " where it surfaced,
 * what it said, and "(from the port's " the callback ")". std::bad_alloc
 * alone is taken for an allocation failure of the runtime's own and ends
 * just the call it came up through.
 *
 * Game addresses: read_memory and write_memory must check every address and
 * length they are given, and answer 0 for any that is not the game's memory.
 * memory_size bounds some script calls, not all of them; the runtime hands
 * them:
 *   - vesk.read, vesk.write, vesk.out_f32: address + length at most memory_size;
 *   - vesk.struct: the structure's whole span, above 0 and within memory_size;
 *   - vesk.struct_set: any address above 0 whose field ends below 2^32;
 *   - vesk.fields: the binding's field addresses (a per-disc address, or a base
 *     from resolve_base or "bases" plus the offset), anywhere below 2^32;
 *   - vesk.is_enemy: a live moby's address plus the "mobys" layout's offsets,
 *     and the class and pvar addresses it read from game memory, anywhere
 *     below 2^32;
 *   - vesk.with_stack: the block stack_push lent, which it zeroes;
 *   - and 1 byte at 0x1000, the test of whether the port has memory at all. */
typedef struct VeskHost {
    uint32_t size;
    uint32_t reserved0; /* not read */
    void* user;
    const char* game;     /* required: the running game's id, matched against manifests' "games" */
    const char* disc;     /* required: the disc version (e.g. "ntsc"), the key of every per-disc map */
    const char* platform; /* required: e.g. "linux-x86_64", the key of manifests' "plugin" */
    const char* port;     /* required: the port's name, shown in the status */
    uint32_t api_major;   /* 0: the default interface version 1.3 */
    uint32_t api_minor;
    uint32_t memory_size; /* 0: 32 MiB; bounds vesk.read, vesk.write, vesk.out_f32 and vesk.struct
                           * (not every address: see "Game addresses" above) */
    uint32_t purity;      /* only reported in the status */
    /* Every log line of the runtime and of the mods: level VESK_LOG_INFO (0),
     * VESK_LOG_WARNING (1) or VESK_LOG_ERROR (2); source is the mod's id, or ""
     * for the runtime itself. Called from any export. NULL: nothing is logged.
     * Internal faults are not logged here: they go to standard error. */
    void (*log)(void* user, uint8_t level, const char* source, const char* message);

    /* Copies length bytes of game memory at address into destination;
     * nonzero when all were read. Used by scripts' memory and field access
     * and by vesk.is_enemy; check the address and length (see "Game
     * addresses" above). A port with memory must answer a 1-byte read at
     * 0x1000: vesk.struct, vesk.struct_set and vesk.has("vesk.struct") test
     * it. NULL: scripts' memory access fails. */
    int32_t (*read_memory)(void* user, uint32_t address, void* destination, uint32_t length);
    /* Writes length bytes at address; nonzero when all were written. Check
     * the address and length as for read_memory: vesk.struct_set may name any
     * address below 2^32. */
    int32_t (*write_memory)(void* user, uint32_t address, const void* source, uint32_t length);
    /* Nonzero when the port offers the binding's game field of that name.
     * NULL: no field is offered (vesk.fields reads nil, writes fail). */
    int32_t (*has_field)(void* user, const char* field_name);
    /* The game address of a base named by based fields, in *out (preset 0);
     * nonzero when it answered, else the binding's "bases" are used. */
    int32_t (*resolve_base)(void* user, const char* base_name, uint32_t* out);
    /* A moby's named pvar values for vesk.pvars: call callback(list, name,
     * value) for each during this call (name is copied) and return 1; 0: the
     * moby has none (nil); anything else, or NULL: not supported (a script
     * error). */
    int32_t (*pvars)(void* user, uint32_t moby, VeskPvarsCallback callback, void* list);
    /* Nonzero when the port can hook the hook point with this id. Asked at
     * load (a mod whose "hooks" the port lacks is refused), when a script
     * takes or tests a hook point, and for the status. NULL: none is. */
    int32_t (*supports)(void* user, const char* name);
    /* During vesk_load, after every mod started, for each hook point that
     * has handlers (ascending index): from now on the port routes the game's
     * calls of that function through vesk_dispatch with this index. 0:
     * installed; any other value refuses, and every mod with a handler on it
     * fails. NULL: every mod that takes a hook point fails. */
    int32_t (*install_hook)(void* user, uint32_t hook_index, const char* hook_id);
    /* An installed hook point is no longer needed (at unload, or in a load
     * that left it without handlers): the game calls its function directly again. */
    void (*uninstall_hook)(void* user, uint32_t hook_index, const char* hook_id);
    /* Runs the game's own function of a hook point, the bottom of its chain:
     * from inside vesk_dispatch, and wherever else a chain runs (a script's
     * vesk.fn callable of a hook point, a plug-in's next-pointer), so also for
     * a hook point that is not installed. args holds one value per parameter
     * (kind 0 integer, 1 float; count may be 0 with args not NULL). Write the return
     * value into *result (preset all zero; either kind, converted to the
     * return type), and set bit 0 of result->flags when the function did not
     * return normally (unwound). May reach vesk_dispatch again. NULL: the
     * game's function never runs and the result is 0. */
    void (*call_original)(void* user, uint32_t hook_index, const VeskValue* args, uint32_t count,
                          VeskValue* result);
    /* Nonzero when the input is held now (key_down) or went down this frame
     * (key_pressed). Names are W3C key codes ("KeyA", "ControlLeft"), mouse
     * buttons ("MouseLeft") and wheel directions ("WheelUp"). NULL: never.
     * Scripts' vesk.key and vesk.pressed ask once per call; once a native
     * plug-in reads its input, the first such read after each tick asks both
     * for each of the 107 keys and 5 mouse buttons: up to 224 calls in one
     * tick, so answer from a table, cheaply. */
    int32_t (*key_down)(void* user, const char* key_name);
    int32_t (*key_pressed)(void* user, const char* key_name);
    /* The port's four mouse values, in its own order (preset 0). */
    void (*mouse_state)(void* user, double out[4]);
    /* The port's three window flags, each 0 or nonzero (preset 1, 0, 0, which
     * is also what mods see without this callback). */
    void (*window_state)(void* user, uint32_t out[3]);
    /* The pointer's position in out, and *valid nonzero when it has one (both preset 0). */
    void (*pointer_position)(void* user, double out[2], uint32_t* valid);
    /* A mod claims input while it loads: kinds is 1 for the keyboard ORed
     * with 2 for the mouse, count the number of claims in the call (may be
     * 0). What a claim means is the port's to decide. */
    void (*take_input)(void* user, uint32_t kinds, size_t count);
    /* A mod asks to capture (on = 1) or release (0) the mouse. */
    void (*capture_mouse)(void* user, uint8_t on);
    /* The game's memory for native plug-ins, which reach game address a at
     * the pointer + a. Asked at every vesk_load; the first answer is kept in
     * the plug-in table for the loader's life, so it must not move. NULL (or
     * a NULL answer): native mods are refused. */
    void* (*game_memory)(void* user);
    /* Calls the game function at address with args (as for call_original)
     * for scripts' vesk.fn and plug-ins' game-function pointers. result->kind
     * is preset to 1 when the return type is f32 or f64, else 0: fill that
     * field. Nonzero: the call was made; 0: no such function in the code
     * loaded now. May reach vesk_dispatch again. NULL: not supported.
     * The runtime never runs a hook chain for this call: a script that wants
     * the chain names the hook point in vesk.fn, and the runtime runs it. So
     * for the address of a hooked function, run the game's own function, as
     * call_original would; a port that routes the call through its hook runs
     * the chain a second time, and a handler that calls its own function by
     * address then calls itself. */
    int32_t (*call_game)(void* user, uint32_t address, const VeskValue* args, uint32_t count,
                         VeskValue* result);
    /* For plug-ins only (the runtime itself never asks): where the port
     * keeps what the console game had at a fixed address. relocate_data maps
     * the console address of a global to the game address the port uses for
     * it now; relocate_level_data does the same for a level's data, named by
     * two numbers whose meaning the port and its plug-ins agree on (both
     * reach the port as the plug-in gave them, in order). The answer in *out
     * (preset 0); nonzero when it answered, 0 when it cannot (the plug-in
     * then gets 0). */
    int32_t (*relocate_data)(void* user, uint32_t address, uint32_t* out);
    int32_t (*relocate_level_data)(void* user, uint32_t first, uint32_t second, uint32_t* out);
    /* The level loaded now, or 0x80000000 for none. NULL: vesk.level uses
     * the last level_loaded event. */
    uint32_t (*loaded_level)(void* user);
    /* Lends size bytes of the game's own stack (from scripts a multiple of
     * 16 up to 65536, from plug-ins what they ask): returns the block's game
     * address and a token in *token (preset 0) for stack_pop; 0 when it
     * cannot. Scripts give blocks back in reverse order, also when they fail. */
    uint32_t (*stack_push)(void* user, uint32_t size, uint32_t* token);
    void (*stack_pop)(void* user, uint32_t token);
    /* The frame's draw list, at the end of vesk_tick: once per frame that has
     * items, and once for the first empty frame after one (also at unload).
     * Draw the items in order; texts are items[i].text_length bytes at
     * text_pool + items[i].text_offset, not NUL-terminated. items and
     * text_pool are valid only during the call. NULL: vesk.draw fails. */
    void (*submit_draw_list)(void* user, const VeskDrawItem* items, uint32_t count, const char* text_pool,
                             uint32_t pool_length);
    /* Projects a world position onto the 512 x 448 drawing surface: return 1
     * with the position in out and the port's flag in *flag (both preset 0);
     * any other value: no position. NULL: not supported. */
    int32_t (*world_to_screen)(void* user, const float position[3], float out[2], uint32_t* flag);
    /* A ray test from from to to: 0 no hit; 1 a hit, with six floats of the
     * port's choosing in the 24 bytes at hit (preset 0), which scripts
     * receive in order; any other value: refused. NULL: not supported. */
    int32_t (*raycast)(void* user, const float from[3], const float to[3], void* hit);
    /* The port's icons: how many, and the name of each (NULL for an index
     * without one). Asked at the first icon drawn after a load. */
    uint32_t (*icon_count)(void* user);
    const char* (*icon_name)(void* user, uint32_t index);
    /* A struct of at least 296 bytes, this field's offset, marks a host that
     * reports game events (vesk.has("vesk.events")); the field itself counts
     * only in a struct of at least 304 bytes, which holds all of it.
     * Writes the addresses of the mobys that match query to out and returns
     * how many match; a negative result is a failure (an empty list). out has
     * room for capacity (query->max) addresses: when more mobys match, write
     * the first capacity of them in your order and return the full count (or
     * capacity); the runtime keeps min(result, capacity). Answers hold for the
     * rest of the frame. NULL: mods find no mobys. */
    int32_t (*list_mobys)(void* user, const VeskMobyQuery* query, uint32_t* out, uint32_t capacity);
    /* 1 when address is a live moby; any other value is no. Asked only when
     * list_mobys is set (by vesk.moby_valid and vesk.is_enemy). */
    int32_t (*moby_valid)(void* user, uint32_t address);
    /* Poses (docs/port.md, "Poses", tells them whole). The VESK_POSE_ names of
     * the answers are above.
     * set_pose_overrides: 0 or more done; -1, -2 nothing done (quietly); -3 an
     * unknown joint, -4 a number out of range, -5 over 64 overrides on the
     * moby, -6 the mod's pose budget is used up.
     * describe_moby: the joint count (negative: unknown moby), filling up to
     * capacity entries of two tables preset to 0xFFFF; second[j] is joint j's
     * mirror joint. The runtime does not read first: fill it or leave it.
     * pose_read (mode 0 own, 1 mirrored): 0 and out = three rotation rows
     * (forward, left, up) and the position; -1, -2 no matrix now. It is asked
     * for any joint a script names: the binding's "readable" list only goes
     * into the script's error message when you refuse; your answer decides.
     * pose_snapshot: the snapshot id (1 or more) of joints [first, end); -1, -2
     * none now, -3 an unknown joint. pose_debug: 0 or more done, -1, -2 nothing
     * done. pose_follow mode: 0 follow, 1 follow mirrored, 2 stop; 0 or more
     * taken, -1, -2, -7 not taken, -3 an unknown joint, -8 over the port's 8
     * follows. Without pose_follow (or with a -100 answer) scripts' follows
     * return false, with one warning per mod. All but describe_moby answer
     * -100 for not supported; a value not listed is a refusal. */
    int32_t (*set_pose_overrides)(void* user, uint32_t moby, const VeskPoseOverride* ops, uint32_t count);
    int32_t (*describe_moby)(void* user, uint32_t moby, uint16_t first[512], uint16_t second[512],
                             uint32_t capacity);
    int32_t (*pose_read)(void* user, uint32_t moby, uint32_t joint, uint32_t mode, float out[12]);
    int32_t (*pose_snapshot)(void* user, uint32_t moby, uint32_t first_joint, uint32_t end_joint);
    int32_t (*pose_debug)(void* user, uint32_t moby, uint8_t on);
    int32_t (*pose_follow)(void* user, uint32_t moby, uint32_t target, uint32_t joint, uint32_t target_joint,
                           uint32_t mode);
} VeskHost;

/* Optional limits; a field that is 0 (or lies beyond size) takes its default. */
typedef struct VeskLimits {
    uint32_t size;
    uint32_t tick_budget_us; /* per mod and tick; default 2000 */
    uint64_t memory_limit;   /* per script state, bytes; default 64 MiB */
    const char* status_path; /* NULL: no status file */
    /* One script call; default 50000. A mod's script time within one call of an export (its
     * calls nested beneath game calls and those that ran one after another) may reach 20 times it. */
    uint32_t call_limit_us;
    uint32_t reserved0;
} VeskLimits;

/* Reads the binding, copies the host struct and makes a loader in *out.
 * 0, or -1 (NULL argument), -2 (binding refused), -3 (host struct refused), -5. */
VESK_API int32_t vesk_create(const char* binding_json, const VeskHost* host, const VeskLimits* limits,
                             VeskLoader** out);
/* Unloads every mod and frees the loader; NULL is ignored. */
VESK_API void vesk_destroy(VeskLoader* loader);
/* Unloads the previous load, then loads the enabled mods of plugins.json from
 * mods_folder (NULL plugins_json: no mods). 0 also when mods were refused;
 * -1, -4 (plugins.json refused), -5. */
VESK_API int32_t vesk_load(VeskLoader* loader, const char* mods_folder, const char* plugins_json);
/* Runs one frame: frame handlers, budget checks, the draw list. NULL is ignored. */
VESK_API void vesk_tick(VeskLoader* loader);
/* Passes a controller report to the mods, which may rewrite it in place. */
VESK_API void vesk_pad(VeskLoader* loader, uint32_t port, uint8_t* data, uint32_t length);
/* Delivers a game event by name; text may be NULL. 0, -1 (refused), -3 (failed), -5. */
VESK_API int32_t vesk_event(VeskLoader* loader, const char* name, int64_t value, const char* text);
/* Runs the chain of a hooked call down to the game's own function (through the
 * host's call_original); result may be NULL. 0: *result holds the chain's
 * result (a mod handler that fails is no failure of the call). -1: a NULL
 * loader or hook_index not below vesk_hook_count, and nothing ran; -5: an
 * internal fault, and the chain may have run in part. After -1 or -5
 * *result is not written. */
VESK_API int32_t vesk_dispatch(VeskLoader* loader, uint32_t hook_index, const VeskValue* args, uint32_t count,
                               VeskValue* result);
/* Changes one mod setting from a JSON value text. 0, -1 (refused), -5. */
VESK_API int32_t vesk_set_setting(VeskLoader* loader, const char* mod_id, const char* key,
                                  const char* value_json);
/* The settings JSON in *out, to be freed with vesk_free_string. 0, -1, -5. */
VESK_API int32_t vesk_settings_json(VeskLoader* loader, char** out);
/* The status JSON, to be freed with vesk_free_string; NULL on failure. */
VESK_API char* vesk_status_json(VeskLoader* loader);
/* Names the per-save storage folder (nothing is created here). 0, -1, -5. */
VESK_API int32_t vesk_storage_dir(VeskLoader* loader, const char* folder);
/* The number of the binding's hook points; 0 for NULL. */
VESK_API uint32_t vesk_hook_count(VeskLoader* loader);
/* Hook point id / signature text by index, owned by the loader; NULL when out of range. */
VESK_API const char* vesk_hook_id(VeskLoader* loader, uint32_t index);
VESK_API const char* vesk_hook_signature(VeskLoader* loader, uint32_t index);
/* Writes up to capacity installed hook indices to out; returns how many are installed. */
VESK_API size_t vesk_hooked(VeskLoader* loader, int32_t* out, uint32_t capacity);
/* The calling thread's last failure text, or NULL when none. */
VESK_API const char* vesk_last_error(void);
/* Frees a text from vesk_status_json or vesk_settings_json; NULL is ignored. */
VESK_API void vesk_free_string(char* text);
VESK_API const char* vesk_version(void);  /* "0.1.0" */
VESK_API uint32_t vesk_abi_version(void); /* VESK_ABI_VERSION, 1 */
VESK_API uint32_t vesk_abi_minor(void);   /* VESK_ABI_MINOR, 6 */

#ifdef __cplusplus
}
#endif

#endif
