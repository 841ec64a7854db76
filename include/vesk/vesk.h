/*
 * vesk-runtime: the C interface a game port (the host) uses to run mods.
 *
 * Results are int32: 0 success, -1 a required argument is missing or refused,
 * -2 the binding is refused, -3 the host struct is refused or an event failed,
 * -4 plugins.json is refused, -5 an internal fault. After a failure,
 * vesk_last_error() gives the reason on the calling thread.
 *
 * All calls for one loader must come from one thread. Texts passed in are
 * copied during the call. Texts from vesk_status_json and vesk_settings_json
 * are freed with vesk_free_string; hook id and signature texts belong to the
 * loader; the last error stays valid until the next failing call on the thread.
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
    uint32_t owner; /* the drawing mod's position in load order */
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
 * for at most max addresses (max is the capacity of out). */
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

/* The host struct. Set size to sizeof(VeskHost) of the header you built with;
 * at least 72 bytes (through log) are required, and a callback that does not
 * lie wholly inside size counts as absent. Every callback receives user first.
 * NULL optional callbacks mean "not supported"; the runtime then uses a
 * default. user and the callbacks must stay valid until vesk_destroy returns. */
typedef struct VeskHost {
    uint32_t size;
    uint32_t reserved0;
    void* user;
    const char* game;
    const char* disc;
    const char* platform;
    const char* port;
    uint32_t api_major; /* 0: the default interface version 1.3 */
    uint32_t api_minor;
    uint32_t memory_size; /* 0: 32 MiB */
    uint32_t purity;
    void (*log)(void* user, uint8_t level, const char* source, const char* message);

    int32_t (*read_memory)(void* user, uint32_t address, void* destination, uint32_t length);
    int32_t (*write_memory)(void* user, uint32_t address, const void* source, uint32_t length);
    int32_t (*has_field)(void* user, const char* field_name);
    int32_t (*resolve_base)(void* user, const char* base_name, uint32_t* out);
    int32_t (*pvars)(void* user, uint32_t moby, VeskPvarsCallback callback, void* list);
    int32_t (*supports)(void* user, const char* name);
    int32_t (*install_hook)(void* user, uint32_t hook_index, const char* hook_id);
    void (*uninstall_hook)(void* user, uint32_t hook_index, const char* hook_id);
    void (*call_original)(void* user, uint32_t hook_index, const VeskValue* args, uint32_t count,
                          VeskValue* result);
    int32_t (*key_down)(void* user, const char* key_name);
    int32_t (*key_pressed)(void* user, const char* key_name);
    void (*mouse_state)(void* user, double out[4]);
    void (*window_state)(void* user, uint32_t out[3]);
    void (*pointer_position)(void* user, double out[2], uint32_t* valid);
    void (*take_input)(void* user, uint32_t kinds, size_t count);
    void (*capture_mouse)(void* user, uint8_t on);
    void* (*game_memory)(void* user);
    int32_t (*call_game)(void* user, uint32_t address, const VeskValue* args, uint32_t count,
                         VeskValue* result);
    int32_t (*relocate_data)(void* user, uint32_t address, uint32_t* out);
    int32_t (*relocate_level_data)(void* user, uint32_t first, uint32_t second, uint32_t* out);
    uint32_t (*loaded_level)(void* user); /* 0x80000000: no level */
    uint32_t (*stack_push)(void* user, uint32_t size, uint32_t* token);
    void (*stack_pop)(void* user, uint32_t token);
    /* Once per frame that has items, and once for the first empty frame after
     * one; items and text_pool are valid only during the call. */
    void (*submit_draw_list)(void* user, const VeskDrawItem* items, uint32_t count, const char* text_pool,
                             uint32_t pool_length);
    int32_t (*world_to_screen)(void* user, const float position[3], float out[2], uint32_t* flag);
    int32_t (*raycast)(void* user, const float from[3], const float to[3], void* hit);
    uint32_t (*icon_count)(void* user);
    const char* (*icon_name)(void* user, uint32_t index);
    /* A struct that reaches this field marks a host that reports game events. */
    int32_t (*list_mobys)(void* user, const VeskMobyQuery* query, uint32_t* out, uint32_t capacity);
    int32_t (*moby_valid)(void* user, uint32_t address);
    /* Poses. set_pose_overrides: 0 or more done; -1, -2 nothing done (quietly);
     * -3 an unknown joint, -4 a number out of range, -5 over 64 overrides on
     * the moby, -6 the mod's pose budget is used up, -100 not supported.
     * describe_moby: the joint count (negative: unknown moby), filling up to
     * capacity entries of two tables preset to 0xFFFF; second[j] is joint j's
     * mirror joint. pose_read (mode 0 own, 1 mirrored): 0 and out = three
     * rotation rows (forward, left, up) and the position; -1, -2 no matrix now.
     * pose_snapshot: the snapshot id (1 or more) of joints [first, end).
     * pose_follow mode: 0 follow, 1 follow mirrored, 2 stop. */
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
    uint32_t call_limit_us;  /* one script call; default 50000 */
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
 * host's call_original); result may be NULL. 0, -1, -5. */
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
VESK_API uint32_t vesk_abi_version(void); /* 1 */
VESK_API uint32_t vesk_abi_minor(void);   /* 6 */

#ifdef __cplusplus
}
#endif

#endif
