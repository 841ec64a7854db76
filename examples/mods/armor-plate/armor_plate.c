/*
 * A native mod: a plug-in library that the runtime loads from this folder
 * (the manifest's "plugin" names it per platform). It reads its setting,
 * takes the player.hurt hook point with a C handler that runs the rest of
 * the chain through its next-pointer, reads game memory directly, and
 * counts frames in a frame callback.
 */
#include "vesk/vesk_plugin.h"

#include <stdio.h>
#include <string.h>

typedef int32_t (*HurtFn)(int32_t amount);

static const PluginApiTable* api;
static PluginHandle self;
static HurtFn next_hurt; /* the rest of player.hurt's chain, down to the game */
static int32_t armor;
static int32_t stopped;
static uint32_t frames;

enum { HEALTH_ADDRESS = 0x100 }; /* player.health on the ntsc disc */

static void say(const char* text) {
    api->log(self, VESK_PLUGIN_LOG_INFO, text);
}

/* Replaces player.hurt: takes the armor's share off the hit and passes the
 * rest on to the handlers below and the game. */
static int32_t on_hurt(int32_t amount) {
    char text[128];
    int32_t health;
    int32_t blocked = amount < armor ? amount : armor;
    memcpy(&health, (const uint8_t*)api->game_memory + HEALTH_ADDRESS, sizeof health);
    snprintf(text, sizeof text, "the plate stops %d of %d damage (health %d)", (int)blocked, (int)amount,
             (int)health);
    say(text);
    stopped += blocked;
    return next_hurt(amount - blocked);
}

static void on_frame(void* user) {
    (void)user;
    frames++;
}

VESK_PLUGIN_EXPORT void vesk_mod_query(PluginQueryInfo* info) {
    info->major = VESK_INTERFACE_MAJOR; /* the interface this was built for, 1.3 */
    info->minor = VESK_INTERFACE_MINOR;
    info->id = "armor-plate";
    info->version = "1.0.0";
}

VESK_PLUGIN_EXPORT int32_t vesk_mod_load(const PluginApiTable* table, PluginHandle handle) {
    HurtFn handler = on_hurt;
    void* handler_address;
    void* next = NULL;
    api = table;
    self = handle;
    if (!table->game_memory) {
        table->set_error(handle, "this port does not share game memory");
        return 1;
    }
    armor = (int32_t)table->setting_int(handle, "armor");
    /* C lets function and object pointers meet only through memory. */
    memcpy(&handler_address, &handler, sizeof handler_address);
    if (table->hook(handle, "player.hurt", "i32(i32)", handler_address, &next) != VESK_PLUGIN_OK) {
        table->set_error(handle, "cannot take player.hurt");
        return 1;
    }
    memcpy(&next_hurt, &next, sizeof next_hurt);
    table->on_frame(handle, on_frame, NULL);
    return 0;
}

VESK_PLUGIN_EXPORT void vesk_mod_unload(void) {
    char text[128];
    snprintf(text, sizeof text, "the plate stopped %d damage over %u frames", (int)stopped, (unsigned)frames);
    say(text);
}
