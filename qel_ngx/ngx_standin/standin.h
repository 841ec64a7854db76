/* The NGX stand-in: a test double behind the bridge's NGX declarations
 * (src/ngx_sdk.h). It records every NGX call and every parameter set, in one
 * ordered event list, returns scripted results, serves capability values and
 * extension lists, and sends log lines through the logging callback the
 * bridge handed it, during an operation, at once, or from another thread.
 *
 * Its control interface is plain C so that tests in another module (the
 * Windows test program against ngx_standin.dll) share no C++ objects with it.
 * State is process-wide; standin_reset() returns everything to defaults.
 * The double never holds its lock while it calls into the bridge. */
#ifndef QEL_NGX_STANDIN_H
#define QEL_NGX_STANDIN_H

#include <stdint.h>

#include "ngx_sdk.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(NGX_STANDIN_BUILDING)
#if defined(_WIN32)
#define STANDIN_API __declspec(dllexport)
#else
#define STANDIN_API __attribute__((visibility("default")))
#endif
#elif defined(_WIN32)
#define STANDIN_API __declspec(dllimport)
#else
#define STANDIN_API
#endif

/* NGX operations; D3D12 and Vulkan twins share one op and differ by api. */
enum standin_op {
    STANDIN_OP_INIT,
    STANDIN_OP_SHUTDOWN,
    STANDIN_OP_GET_CAPS,
    STANDIN_OP_ALLOCATE,
    STANDIN_OP_DESTROY,
    STANDIN_OP_REQUIREMENTS,
    STANDIN_OP_INSTANCE_EXTENSIONS,
    STANDIN_OP_DEVICE_EXTENSIONS,
    STANDIN_OP_CREATE,
    STANDIN_OP_EVALUATE,
    STANDIN_OP_RELEASE,
    STANDIN_OP_OPTIMAL, /* the optimal-settings function in the capabilities */
    STANDIN_OP_COUNT
};

enum standin_api { STANDIN_API_VULKAN = 0, STANDIN_API_D3D12 = 1, STANDIN_API_NONE = 2 };

enum standin_event_kind { STANDIN_EVENT_CALL = 0, STANDIN_EVENT_SET = 1 };

enum standin_value_type {
    STANDIN_VALUE_UI = 0,
    STANDIN_VALUE_I = 1,
    STANDIN_VALUE_F = 2,
    STANDIN_VALUE_PTR = 3,
    STANDIN_VALUE_D3D12_RESOURCE = 4
};

/* One recorded event.
 * A call: op, api, result and args:
 *   INIT          device, instance, physical device, get_instance_proc_addr,
 *                 get_device_proc_addr (Vulkan; D3D12 fills device only)
 *   SHUTDOWN      device
 *   GET_CAPS, ALLOCATE   the object handed out (0 when none)
 *   DESTROY       the object
 *   REQUIREMENTS  adapter or instance, physical device
 *   DEVICE_EXTENSIONS    instance, physical device
 *   CREATE        command list, feature id, parameter object, device (Vulkan),
 *                 the handle handed out
 *   EVALUATE      command list, handle, parameter object, progress callback
 *   RELEASE       handle
 *   OPTIMAL       parameter object
 * A parameter set: object, name, type and the value's bits (a float's bit
 * pattern, a pointer's address, an integer's 32 bits). */
typedef struct standin_event {
    uint32_t kind;
    uint32_t op;
    uint32_t api;
    uint32_t result;
    uint64_t args[5];
    uint64_t object;
    char name[64];
    uint32_t type;
    uint64_t bits;
} standin_event;

/* What NGX received at initialisation or in a query's discovery record. */
typedef struct standin_info {
    uint32_t present;
    uint32_t sdk_version;
    uint32_t engine_type;
    uint32_t feature_id;      /* discovery only */
    uint32_t identifier_type; /* discovery only */
    char project_id[128];
    char engine_version[64];
    uint16_t app_data_path[128]; /* NUL-terminated */
    uint32_t path_list_null;
    uint32_t path_count;
    uint16_t first_path[128]; /* NUL-terminated, empty without a path */
    uint32_t internal_data_null;
    uint32_t has_log_callback;
    uint32_t minimum_level;
    uint32_t disable_other_sinks;
} standin_info;

/* The Vulkan resources NGX saw at the last Vulkan evaluation, in the order
 * Color, Output, Depth, MotionVectors; present is 0 for a NULL pointer. */
typedef struct standin_vk_seen {
    uint32_t present;
    NVSDK_NGX_Resource_VK resource;
} standin_vk_seen;

STANDIN_API void standin_reset(void);

/* Scripting: the result op returns (default 1); `null_object` makes a
 * successful GET_CAPS, ALLOCATE or CREATE hand back NULL. */
STANDIN_API void standin_script(uint32_t op, uint32_t result);
STANDIN_API void standin_script_null(uint32_t op, int null_object);
STANDIN_API void standin_set_requirement(uint32_t feature_supported, uint32_t min_hw_architecture);
/* names NULL hands back a NULL array with `count`. Names longer than 255
 * bytes fill the 256-byte field without a NUL. */
STANDIN_API void standin_set_extensions(int device_query, const char* const* names, uint32_t count);

/* Values the capability parameter object holds when NGX hands it out. */
STANDIN_API void standin_caps_ui(const char* name, uint32_t value);
STANDIN_API void standin_caps_i(const char* name, int32_t value);
STANDIN_API void standin_caps_f(const char* name, float value);
/* Whether the capabilities carry "DLSSOptimalSettingsCallback" (default no);
 * its result comes from standin_script(STANDIN_OP_OPTIMAL, ...). */
STANDIN_API void standin_optimal_present(int present);
/* Values the optimal-settings function writes when it succeeds. */
STANDIN_API void standin_optimal_out_ui(const char* name, uint32_t value);
STANDIN_API void standin_optimal_out_f(const char* name, float value);

/* Log lines NGX sends while `op` runs (before it returns), through the
 * callback that op received (INIT, the queries) or the one from the last
 * initialisation (CREATE and the others). Lines above NGX's minimum level
 * are not sent, as by NGX. */
STANDIN_API void standin_log_during(uint32_t op, uint32_t level, const char* line);
/* Sends a line through the last initialisation's callback now. */
STANDIN_API void standin_log_now(uint32_t level, const char* line);
/* Sends `count` copies of a line from a new thread; join waits for it. */
STANDIN_API void standin_thread_start(uint32_t level, const char* line, uint32_t count);
STANDIN_API void standin_thread_join(void);

/* Reading what was recorded. */
STANDIN_API uint32_t standin_event_count(void);
STANDIN_API int standin_event_at(uint32_t index, standin_event* out);
STANDIN_API void standin_last_init(standin_info* out);
STANDIN_API void standin_last_discovery(standin_info* out);
STANDIN_API void standin_last_vk_resources(standin_vk_seen out[4]);
/* The value a parameter object holds now; 0 when it holds none. */
STANDIN_API int standin_param_value(uint64_t object, const char* name, uint32_t* type, uint64_t* bits);
STANDIN_API uint32_t standin_live_parameters(void);
STANDIN_API uint32_t standin_live_features(void);
STANDIN_API uint32_t standin_live_inits(void);

#ifdef __cplusplus
}
#endif

#endif
