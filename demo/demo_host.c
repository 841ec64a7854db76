/*
 * A toy port that shows how a host drives vesk-runtime through its C
 * interface. The "game" is a block of memory, three game functions and a few
 * objects (mobys), one of them a guard with a skeleton of four joints; the
 * port routes calls of the functions that mods hooked through vesk_dispatch,
 * the runtime calls back into the game's own function through call_original,
 * the port draws what mods put in the frame's draw list, keeps their per-save
 * data in a folder of its own, and lets mods turn the guard's joints.
 *
 * Usage: vesk_demo <examples folder>
 * The folder holds toy-binding.json, plugins.json and mods/; any set of mods
 * listed there runs. The native example mod's library is built by CMake into
 * a copy of examples/ in the build tree, which is the folder to run the demo
 * on.
 */
#include "vesk/vesk.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* ---- the game --------------------------------------------------------- */

enum { HOOK_JUMP, HOOK_HURT, HOOK_TICK, HOOK_COUNT };

/* The level's objects, by their addresses in game memory: the guard, a
 * second guard who is down, and a crate. */
static const uint32_t kMobys[] = {0x2000, 0x2100, 0x2200};
enum { MOBY_COUNT = sizeof kMobys / sizeof kMobys[0] };

/* A moby's memory as the binding's "mobys" layout describes it, which is
 * what vesk.is_enemy reads:
 *   moby + 0x10  u16  flags: bit 0 (1) registered, bit 2 (4) has a component
 *   moby + 0x18  u32  the address of the moby's class record
 *   class + 0x8  i16  the class type: 3 for enemies
 *   moby + 0x7c  u32  the address of the moby's pvar block, whose first u32
 *                     is the address of an f32: above 0 for an enemy that
 *                     is up (here its health) */
enum {
    MOBY_FLAGS = 0x10,
    MOBY_CLASS = 0x18,
    MOBY_PVARS = 0x7c,
    CLASS_TYPE = 0x8,
    FLAG_REGISTERED = 1,
    FLAG_HAS_COMPONENT = 4,
    TYPE_ENEMY = 3,
    TYPE_CRATE = 7,
    GUARD_CLASS = 0x3000,
    CRATE_CLASS = 0x3040,
};

/* The player's position on the ground, two floats in game memory. */
enum { PLAYER_X = 0x110, PLAYER_Y = 0x114 };

/* The guard stands at the origin facing +x; its joints are root, spine,
 * neck and head (the binding's skeleton "guard" names them). */
enum { GUARD_MOBY = 0x2000, GUARD_JOINTS = 4, GUARD_HEAD = 3 }; /* the first moby */
static const float guard_joint_height[GUARD_JOINTS] = {0.0f, 1.0f, 1.6f, 1.8f};

struct Game {
    uint8_t memory[0x10000];
    int hooked[HOOK_COUNT]; /* installed through install_hook */
    VeskLoader* loader;
    char last_pool[256]; /* the texts drawn last, to print only changes */
    float head_yaw_shown; /* the head's turn, in degrees, as last printed */
};

static int32_t read_i32(const struct Game* game, uint32_t address) {
    int32_t value;
    memcpy(&value, game->memory + address, sizeof value);
    return value;
}

static void write_i32(struct Game* game, uint32_t address, int32_t value) {
    memcpy(game->memory + address, &value, sizeof value);
}

static void write_f32(struct Game* game, uint32_t address, float value) {
    memcpy(game->memory + address, &value, sizeof value);
}

static void write_u16(struct Game* game, uint32_t address, uint16_t value) {
    memcpy(game->memory + address, &value, sizeof value);
}

static void write_u32(struct Game* game, uint32_t address, uint32_t value) {
    memcpy(game->memory + address, &value, sizeof value);
}

/* Lays out one moby: its flags, its class, and a pvar block at `pvars`
 * whose first word points at the moby's health just after it. */
static void place_moby(struct Game* game, uint32_t moby, uint32_t class_record, uint32_t pvars, float health) {
    write_u16(game, moby + MOBY_FLAGS, FLAG_REGISTERED | FLAG_HAS_COMPONENT);
    write_u32(game, moby + MOBY_CLASS, class_record);
    write_u32(game, moby + MOBY_PVARS, pvars);
    write_u32(game, pvars, pvars + 0x10);
    write_f32(game, pvars + 0x10, health);
}

static void place_level(struct Game* game) {
    write_u16(game, GUARD_CLASS + CLASS_TYPE, TYPE_ENEMY);
    write_u16(game, CRATE_CLASS + CLASS_TYPE, TYPE_CRATE);
    place_moby(game, kMobys[0], GUARD_CLASS, 0x4000, 100.0f); /* the guard: an enemy */
    place_moby(game, kMobys[1], GUARD_CLASS, 0x4040, 0.0f);   /* a guard who is down: no longer one */
    place_moby(game, kMobys[2], CRATE_CLASS, 0x4080, 10.0f);  /* a crate: never one */
}

/* The game's own functions. */
static int32_t game_jump(struct Game* game, int32_t height, float speed) {
    (void)game;
    printf("  [game] jump to height %d at speed %.2f\n", height, speed);
    return height;
}

static int32_t game_hurt(struct Game* game, int32_t amount) {
    int32_t health = read_i32(game, 0x100) - amount;
    write_i32(game, 0x100, health);
    printf("  [game] hurt by %d, health now %d\n", amount, health);
    return health;
}

static void game_tick(struct Game* game) { (void)game; }

/* What the port puts where the game calls these functions: a hooked function
 * goes through the runtime, the others straight to the game. */
static int32_t call_jump(struct Game* game, int32_t height, float speed) {
    if (!game->hooked[HOOK_JUMP]) return game_jump(game, height, speed);
    VeskValue args[2] = {{0, 0, height, 0.0}, {1, 0, 0, speed}};
    VeskValue result = {0, 0, 0, 0.0}; /* left as it is when the call fails */
    if (vesk_dispatch(game->loader, HOOK_JUMP, args, 2, &result) == VESK_ERR_ARGUMENT)
        return game_jump(game, height, speed); /* nothing ran */
    return (int32_t)result.int_value;
}

static int32_t call_hurt(struct Game* game, int32_t amount) {
    if (!game->hooked[HOOK_HURT]) return game_hurt(game, amount);
    VeskValue args[1] = {{0, 0, amount, 0.0}};
    VeskValue result = {0, 0, 0, 0.0};
    if (vesk_dispatch(game->loader, HOOK_HURT, args, 1, &result) == VESK_ERR_ARGUMENT)
        return game_hurt(game, amount);
    return (int32_t)result.int_value;
}

/* ---- the host callbacks ---------------------------------------------- */

static void on_log(void* user, uint8_t level, const char* source, const char* message) {
    const char* name = level == VESK_LOG_INFO ? "info" : level == VESK_LOG_WARNING ? "warn" : "error";
    (void)user;
    printf("  [%s] %s%s%s\n", name, source, *source ? ": " : "", message);
}

static int32_t on_supports(void* user, const char* name) {
    (void)user;
    return strcmp(name, "player.jump") == 0 || strcmp(name, "player.hurt") == 0 || strcmp(name, "game.tick") == 0;
}

static int32_t on_install_hook(void* user, uint32_t index, const char* id) {
    struct Game* game = user;
    printf("  [port] install hook %u (%s)\n", index, id);
    game->hooked[index] = 1;
    return 0;
}

static void on_uninstall_hook(void* user, uint32_t index, const char* id) {
    struct Game* game = user;
    printf("  [port] uninstall hook %u (%s)\n", index, id);
    game->hooked[index] = 0;
}

/* The bottom of every chain: run the game's own function. */
static void on_call_original(void* user, uint32_t index, const VeskValue* args, uint32_t count,
                             VeskValue* result) {
    struct Game* game = user;
    (void)count;
    switch (index) {
    case HOOK_JUMP: result->int_value = game_jump(game, (int32_t)args[0].int_value, (float)args[1].float_value); break;
    case HOOK_HURT: result->int_value = game_hurt(game, (int32_t)args[0].int_value); break;
    case HOOK_TICK: game_tick(game); break;
    }
}

/* The runtime hands these any address below 2^32 (vesk.struct_set, the
 * addresses vesk.is_enemy reads from memory, the binding's fields): each
 * is checked against the game's memory. */
static int32_t on_read_memory(void* user, uint32_t address, void* destination, uint32_t length) {
    struct Game* game = user;
    if (address > sizeof game->memory || length > sizeof game->memory - address) return 0;
    memcpy(destination, game->memory + address, length);
    return 1;
}

static int32_t on_write_memory(void* user, uint32_t address, const void* source, uint32_t length) {
    struct Game* game = user;
    if (address > sizeof game->memory || length > sizeof game->memory - address) return 0;
    memcpy(game->memory + address, source, length);
    return 1;
}

/* Which of the binding's fields this port can reach: all of them. */
static int32_t on_has_field(void* user, const char* name) {
    (void)user;
    (void)name;
    return 1;
}

/* The port draws the list; this one prints the texts when they change. */
static void on_submit_draw_list(void* user, const VeskDrawItem* items, uint32_t count, const char* pool,
                                uint32_t pool_length) {
    struct Game* game = user;
    char texts[256] = "";
    size_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (items[i].kind != 1 || items[i].text_offset + items[i].text_length > pool_length) continue;
        used += (size_t)snprintf(texts + used, sizeof texts - used, "%s\"%.*s\"", used ? ", " : "",
                                 (int)items[i].text_length, pool + items[i].text_offset);
        if (used >= sizeof texts) break;
    }
    if (strcmp(texts, game->last_pool) == 0) return;
    snprintf(game->last_pool, sizeof game->last_pool, "%s", texts);
    printf("  [port] draws %u items: %s\n", count, count ? texts : "(none)");
}

static int32_t on_list_mobys(void* user, const VeskMobyQuery* query, uint32_t* out, uint32_t capacity) {
    (void)user;
    (void)query; /* the toy game has no classes or positions to filter by */
    uint32_t n = 0;
    for (; n < MOBY_COUNT && n < capacity; ++n) out[n] = kMobys[n];
    return (int32_t)MOBY_COUNT;
}

static int32_t on_moby_valid(void* user, uint32_t address) {
    (void)user;
    for (int i = 0; i < MOBY_COUNT; ++i)
        if (kMobys[i] == address) return 1;
    return 0;
}

/* Native mods read and write game memory directly through this pointer. */
static void* on_game_memory(void* user) {
    struct Game* game = user;
    return game->memory;
}

/* The pose callbacks: the guard is the one moby this game describes. */
static int32_t on_describe_moby(void* user, uint32_t moby, uint16_t first[512], uint16_t second[512],
                                uint32_t capacity) {
    (void)user;
    (void)first;
    (void)second; /* no left and right: the mirror table stays 0xFFFF */
    (void)capacity;
    return moby == GUARD_MOBY ? GUARD_JOINTS : -1;
}

static int32_t on_set_pose_overrides(void* user, uint32_t moby, const VeskPoseOverride* ops, uint32_t count) {
    struct Game* game = user;
    if (moby != GUARD_MOBY) return -3;
    if (count == 0) {
        printf("  [port] the guard's own animation takes over again\n");
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i)
        if (ops[i].joint >= GUARD_JOINTS) return -3;
    for (uint32_t i = 0; i < count; ++i) {
        const VeskPoseOverride* op = &ops[i];
        if (op->joint != GUARD_HEAD || op->op != 2 || (op->flags & 1)) continue;
        /* A turn about the vertical axis only: (0, 0, sin(yaw/2), cos(yaw/2)). */
        float yaw = 2.0f * atan2f(op->qz, op->qw) * 57.29578f;
        if (fabsf(yaw - game->head_yaw_shown) >= 15.0f) {
            printf("  [port] the guard turns its head to %.0f degrees (blend %u ticks)\n", yaw,
                   op->blend_ticks);
            game->head_yaw_shown = yaw;
        }
    }
    return (int32_t)count;
}

static int32_t on_pose_read(void* user, uint32_t moby, uint32_t joint, uint32_t mode, float out[12]) {
    (void)user;
    (void)mode; /* the guard is its own mirror image */
    if (moby != GUARD_MOBY || joint >= GUARD_JOINTS) return -3;
    out[0] = 1.0f; /* forward */
    out[4] = 1.0f; /* left */
    out[8] = 1.0f; /* up */
    out[11] = guard_joint_height[joint];
    return 0;
}

/* ---- helpers ---------------------------------------------------------- */

static char* read_file(const char* folder, const char* name) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    FILE* file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "cannot open %s\n", path);
        exit(1);
    }
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    char* text = malloc((size_t)size + 1);
    if (!text || fread(text, 1, (size_t)size, file) != (size_t)size) exit(1);
    text[size] = '\0';
    fclose(file);
    return text;
}

static void check(int32_t result, const char* what) {
    if (result != VESK_OK) {
        fprintf(stderr, "%s failed (%d): %s\n", what, result, vesk_last_error());
        exit(1);
    }
}

static void run_frames(struct Game* game, int frames) {
    for (int i = 0; i < frames; ++i) vesk_tick(game->loader);
}

/* Runs an event; a refusal is printed, as a port would log it. */
static void event(struct Game* game, const char* name, int64_t value, const char* text) {
    if (vesk_event(game->loader, name, value, text) != VESK_OK) printf("  event %s failed: %s\n", name, vesk_last_error());
}

static void change_setting(struct Game* game, const char* mod, const char* key, const char* value) {
    if (vesk_set_setting(game->loader, mod, key, value) != VESK_OK) printf("  refused: %s\n", vesk_last_error());
}

static void print_file(const char* folder, const char* name) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    FILE* file = fopen(path, "rb");
    if (!file) {
        printf("  (no %s)\n", name);
        return;
    }
    char line[512];
    while (fgets(line, sizeof line, file)) printf("  %s", line);
    fclose(file);
    printf("\n");
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: %s <examples folder> [call limit in microseconds]\n", argv[0]);
        return 2;
    }
    const char* examples = argv[1];
    /* NULL limits are the runtime's defaults. A test machine running the
       demo under the sanitizers beside many other tests gives the mods a
       longer call limit, so that a stall there does not stop one. */
    VeskLimits limits = {0};
    limits.size = sizeof limits;
    if (argc == 3) limits.call_limit_us = (uint32_t)strtoul(argv[2], NULL, 10);
    static struct Game game;
    write_i32(&game, 0x100, 100); /* health */
    write_f32(&game, PLAYER_X, 5.0f);
    write_f32(&game, PLAYER_Y, 0.0f);
    place_level(&game);

    VeskHost host;
    memset(&host, 0, sizeof host);
    host.size = sizeof host;
    host.user = &game;
    host.game = "toy";
    host.disc = "ntsc";
    host.platform = "linux-x86_64";
    host.port = "vesk-demo";
    host.memory_size = sizeof game.memory;
    host.log = on_log;
    host.supports = on_supports;
    host.install_hook = on_install_hook;
    host.uninstall_hook = on_uninstall_hook;
    host.call_original = on_call_original;
    host.read_memory = on_read_memory;
    host.write_memory = on_write_memory;
    host.has_field = on_has_field;
    host.submit_draw_list = on_submit_draw_list;
    host.list_mobys = on_list_mobys;
    host.moby_valid = on_moby_valid;
    host.game_memory = on_game_memory;
    host.set_pose_overrides = on_set_pose_overrides;
    host.describe_moby = on_describe_moby;
    host.pose_read = on_pose_read;

    printf("vesk-runtime %s, C interface %u.%u; mods and plug-ins at interface %d.%d\n\n", vesk_version(),
           vesk_abi_version(), vesk_abi_minor(), VESK_INTERFACE_MAJOR, VESK_INTERFACE_MINOR);

    char* binding = read_file(examples, "toy-binding.json");
    char* plugins = read_file(examples, "plugins.json");
    char mods[4096];
    snprintf(mods, sizeof mods, "%s/mods", examples);

    /* Per-save data lives in a folder the port chooses. */
    char saves[] = "/tmp/vesk-demo-saves-XXXXXX";
    if (!mkdtemp(saves)) {
        perror("mkdtemp");
        return 1;
    }

    printf("== create and load\n");
    check(vesk_create(binding, &host, argc == 3 ? &limits : NULL, &game.loader), "vesk_create");
    check(vesk_storage_dir(game.loader, saves), "vesk_storage_dir");
    check(vesk_load(game.loader, mods, plugins), "vesk_load");

    printf("\n== the game starts\n");
    event(&game, "mode", 0, "title");
    event(&game, "mode", 0, "playing");
    event(&game, "level_loaded", 3, NULL);
    run_frames(&game, 30);

    printf("\n== the player jumps and gets hit\n");
    printf("  jump reached %d\n", call_jump(&game, 4, 1.5f));
    printf("  health left %d\n", call_hurt(&game, 40));

    printf("\n== the player walks around the guard\n");
    for (int step = 1; step <= 60; ++step) {
        float angle = 2.6179939f * (float)step / 60.0f; /* 150 degrees around it, 5 units out */
        write_f32(&game, PLAYER_X, 5.0f * cosf(angle));
        write_f32(&game, PLAYER_Y, 5.0f * sinf(angle));
        run_frames(&game, 1);
    }

    printf("\n== the player turns god mode off in the menu\n");
    change_setting(&game, "god-mode", "enabled", "false");
    printf("  health left %d\n", call_hurt(&game, 40));
    change_setting(&game, "god-mode", "damage_percent", "500");
    run_frames(&game, 30);

    printf("\n== the game saves in slot 1\n");
    event(&game, "saving", 1, NULL);
    print_file(saves, "slot1.json");

    printf("\n== a new game, then the save is loaded again\n");
    event(&game, "new_game", 0, NULL);
    event(&game, "save_loaded", 1, NULL);

    char* settings = NULL;
    check(vesk_settings_json(game.loader, &settings), "vesk_settings_json");
    printf("\n== settings JSON\n%s\n", settings);
    vesk_free_string(settings);

    char* status = vesk_status_json(game.loader);
    printf("\n== status JSON\n%s", status ? status : "(none)\n");
    vesk_free_string(status);

    printf("\n== unload\n");
    vesk_destroy(game.loader);
    char slot[4096];
    snprintf(slot, sizeof slot, "%s/slot1.json", saves);
    remove(slot);
    rmdir(saves);
    free(binding);
    free(plugins);
    return 0;
}
