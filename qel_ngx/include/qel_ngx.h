/* qel_ngx: a flat C bridge over NVIDIA NGX for DLSS super resolution on
 * Direct3D 12 or Vulkan.
 *
 * Result codes are u32. A code c is a failure when (c & 0xFFF00000) ==
 * 0xBAD00000; every other code is a success. NGX's own codes pass through
 * unchanged; the bridge adds the four QEL_ codes below.
 *
 * The host owns every record it passes in. Contexts and features carry no
 * lock: calls that use the same context or the same feature must not overlap.
 * Every feature must be released before its context is shut down. */
#ifndef QEL_NGX_H
#define QEL_NGX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(QEL_NGX_BUILDING)
#define QEL_NGX_API __declspec(dllexport)
#else
#define QEL_NGX_API __declspec(dllimport)
#endif
#else
#define QEL_NGX_API __attribute__((visibility("default")))
#endif

/* The exports never throw: to C++ callers they are noexcept. */
#if defined(__cplusplus)
#define QEL_NGX_NOEXCEPT noexcept
#else
#define QEL_NGX_NOEXCEPT
#endif

/* UTF-16 text unit: wchar_t on Windows. */
#if defined(_WIN32)
typedef wchar_t qel_ngx_wchar;
#elif defined(__cplusplus)
typedef char16_t qel_ngx_wchar;
#else
typedef uint16_t qel_ngx_wchar;
#endif

/* The platform's handle types, declared with the same struct tags as the
 * Direct3D 12 and Vulkan headers so their handles convert without casts. */
struct ID3D12Device;
struct ID3D12GraphicsCommandList;
struct ID3D12Resource;
struct IDXGIAdapter;
struct VkInstance_T;
struct VkPhysicalDevice_T;
struct VkDevice_T;
struct VkCommandBuffer_T;
struct VkImage_T;
struct VkImageView_T;
typedef void (*qel_ngx_vk_void_function)(void);
typedef qel_ngx_vk_void_function (*qel_ngx_vk_get_instance_proc_addr)(struct VkInstance_T*, const char*);
typedef qel_ngx_vk_void_function (*qel_ngx_vk_get_device_proc_addr)(struct VkDevice_T*, const char*);

#define QEL_NGX_SUCCESS 0x00000001u
#define QEL_NGX_FAIL 0xBAD00000u
#define QEL_NGX_FAIL_FEATURE_NOT_SUPPORTED 0xBAD00001u
#define QEL_NULL_ARG 0xBAD0F001u
#define QEL_BUFFER_TOO_SMALL 0xBAD0F002u
#define QEL_WRONG_API 0xBAD0F003u
#define QEL_PANIC 0xBAD0F004u
#define QEL_NGX_FAILED(code) ((((uint32_t)(code)) & 0xFFF00000u) == 0xBAD00000u)

/* 40 bytes. Texts may be NULL: built-in project id, "1.0", ".", no feature path. */
typedef struct qel_ngx_config {
    const char* project_id;
    const char* engine_version;
    const qel_ngx_wchar* app_data_path;
    const qel_ngx_wchar* feature_path;
    uint32_t log_level; /* NGX's minimum level: 0 off, 1 on, 2 verbose; above 2 counts as 2 */
    uint32_t padding;
} qel_ngx_config;

/* 40 bytes. instance, physical_device and device are required. */
typedef struct qel_ngx_vk_init {
    struct VkInstance_T* instance;
    struct VkPhysicalDevice_T* physical_device;
    struct VkDevice_T* device;
    qel_ngx_vk_get_instance_proc_addr get_instance_proc_addr;
    qel_ngx_vk_get_device_proc_addr get_device_proc_addr;
} qel_ngx_vk_init;

/* 32 bytes. perf_quality: 0 performance, 1 balanced, 2 quality,
 * 3 ultra performance, 4 ultra quality, 5 DLAA. preset_hint 0 lets NGX choose. */
typedef struct qel_ngx_create_params {
    uint32_t render_width;
    uint32_t render_height;
    uint32_t output_width;
    uint32_t output_height;
    int32_t perf_quality;
    uint32_t preset_hint;
    int32_t feature_flags;
    uint32_t reserved;
} qel_ngx_create_params;

/* 40 bytes. A scale or exposure of 0.0 means 1.0. */
typedef struct qel_ngx_eval_params {
    float jitter_x;
    float jitter_y;
    float mv_scale_x;
    float mv_scale_y;
    uint32_t render_width;
    uint32_t render_height;
    int32_t reset;
    float pre_exposure;
    float exposure_scale;
    float frame_time_ms;
} qel_ngx_eval_params;

/* 32 bytes. */
typedef struct qel_ngx_dx12_resources {
    struct ID3D12Resource* color;
    struct ID3D12Resource* output;
    struct ID3D12Resource* depth;
    struct ID3D12Resource* motion_vectors;
} qel_ngx_dx12_resources;

/* 32 bytes. aspect_mask 0 means the colour aspect (1). */
typedef struct qel_ngx_vk_image {
    struct VkImageView_T* image_view;
    struct VkImage_T* image;
    uint32_t view_format;
    uint32_t aspect_mask;
    uint32_t width;
    uint32_t height;
} qel_ngx_vk_image;

/* 128 bytes. */
typedef struct qel_ngx_vk_resources {
    qel_ngx_vk_image color;
    qel_ngx_vk_image output;
    qel_ngx_vk_image depth;
    qel_ngx_vk_image motion_vectors;
} qel_ngx_vk_resources;

/* 24 bytes. */
typedef struct qel_ngx_caps_info {
    int32_t available;
    int32_t needs_updated_driver;
    uint32_t min_driver_major;
    uint32_t min_driver_minor;
    int32_t feature_init_result;
    uint32_t reserved;
} qel_ngx_caps_info;

/* 32 bytes. */
typedef struct qel_ngx_optimal_settings {
    uint32_t render_width;
    uint32_t render_height;
    uint32_t min_render_width;
    uint32_t min_render_height;
    uint32_t max_render_width;
    uint32_t max_render_height;
    float sharpness;
    uint32_t reserved;
} qel_ngx_optimal_settings;

/* 232 bytes. preset_letter is 'A'..'Z', or 0 while NGX has announced none;
 * preset_text is the tail of the NGX log line that announced it. */
typedef struct qel_ngx_feature_desc {
    qel_ngx_create_params create_params;
    uint32_t preset_letter;
    uint32_t reserved;
    char preset_text[192];
} qel_ngx_feature_desc;

typedef struct qel_ngx_context qel_ngx_context;
typedef struct qel_ngx_feature qel_ngx_feature;

/* message is valid only during the call. Called with none of the bridge's
 * locks held, possibly on a thread that NGX owns. */
typedef void (*qel_ngx_log_fn)(void* user, uint32_t level, const char* message);

/* Returns 1, the version of this interface. */
QEL_NGX_API uint32_t qel_ngx_abi_version(void) QEL_NGX_NOEXCEPT;

/* Returns the static name of a code ("FAIL_unknown" or "ok_unknown" for
 * codes without a name); never NULL, valid while the library is loaded. */
QEL_NGX_API const char* qel_ngx_result_name(uint32_t code) QEL_NGX_NOEXCEPT;

/* Routes the bridge's and NGX's log lines up to `level` to `callback` (NULL
 * turns forwarding off). Returns 1; FAIL when the log sink is unusable. */
QEL_NGX_API uint32_t qel_ngx_set_log(qel_ngx_log_fn callback, void* user, uint32_t level) QEL_NGX_NOEXCEPT;

/* Initialises NGX for a Direct3D 12 device; *out receives a context the host frees with
 * qel_ngx_shutdown, or NULL. Returns 1, NGX's failure, or QEL_NULL_ARG for a NULL argument. */
QEL_NGX_API uint32_t qel_ngx_init_dx12(const qel_ngx_config* config, struct ID3D12Device* device,
                                       qel_ngx_context** out) QEL_NGX_NOEXCEPT;

/* As qel_ngx_init_dx12 for Vulkan; also refuses a vk_init whose instance,
 * physical_device or device is zero (QEL_NULL_ARG, *out NULL). */
QEL_NGX_API uint32_t qel_ngx_init_vk(const qel_ngx_config* config, const qel_ngx_vk_init* vk_init,
                                     qel_ngx_context** out) QEL_NGX_NOEXCEPT;

/* Shuts NGX down for the context's device and frees the context whatever NGX
 * returns. Returns NGX's shutdown result. */
QEL_NGX_API uint32_t qel_ngx_shutdown(qel_ngx_context* ctx) QEL_NGX_NOEXCEPT;

/* Fills *out with the DLSS capability values (0 where NGX has none). Returns
 * the result of reading "SuperSampling.Available". */
QEL_NGX_API uint32_t qel_ngx_caps(qel_ngx_context* ctx, qel_ngx_caps_info* out) QEL_NGX_NOEXCEPT;

/* Fills *out with NGX's optimal render sizes for an output size and quality mode, zeroes it
 * on failure; FAIL_FeatureNotSupported when NGX offers no optimal-settings function. */
QEL_NGX_API uint32_t qel_ngx_optimal(qel_ngx_context* ctx, uint32_t output_width, uint32_t output_height,
                                     int32_t perf_quality, qel_ngx_optimal_settings* out) QEL_NGX_NOEXCEPT;

/* Needs no context. *feature_supported receives 0 when DLSS is supported,
 * NGX's reasons otherwise, 1 when the query failed. Returns NGX's result. */
QEL_NGX_API uint32_t qel_ngx_dx12_requirements(const qel_ngx_config* config, struct IDXGIAdapter* adapter,
                                               uint32_t* feature_supported,
                                               uint32_t* min_hw_architecture) QEL_NGX_NOEXCEPT;

/* Vulkan twin of qel_ngx_dx12_requirements; min_hw_architecture may be NULL. */
QEL_NGX_API uint32_t qel_ngx_vk_requirements(const qel_ngx_config* config, struct VkInstance_T* instance,
                                             struct VkPhysicalDevice_T* physical_device,
                                             uint32_t* feature_supported,
                                             uint32_t* min_hw_architecture) QEL_NGX_NOEXCEPT;

/* Writes the Vulkan instance extensions NGX needs, one per line, into the caller's buffer;
 * *needed counts the NUL (0 if NGX fails). QEL_BUFFER_TOO_SMALL leaves the buffer untouched. */
QEL_NGX_API uint32_t qel_ngx_vk_instance_extensions(const qel_ngx_config* config, char* buffer,
                                                    uint32_t capacity, uint32_t* needed) QEL_NGX_NOEXCEPT;

/* As qel_ngx_vk_instance_extensions for the device extensions NGX needs. */
QEL_NGX_API uint32_t qel_ngx_vk_device_extensions(const qel_ngx_config* config, struct VkInstance_T* instance,
                                                  struct VkPhysicalDevice_T* physical_device, char* buffer,
                                                  uint32_t capacity, uint32_t* needed) QEL_NGX_NOEXCEPT;

/* Creates a DLSS feature (command_list: ID3D12GraphicsCommandList* or VkCommandBuffer, as the
 * context). *out receives it, or NULL; the host frees it with qel_ngx_release. */
QEL_NGX_API uint32_t qel_ngx_create(qel_ngx_context* ctx, void* command_list,
                                    const qel_ngx_create_params* create_params,
                                    qel_ngx_feature** out) QEL_NGX_NOEXCEPT;

/* Records one upscale into command_list. QEL_WRONG_API on a Vulkan context;
 * otherwise NGX's result. The resources stay referenced by the feature. */
QEL_NGX_API uint32_t qel_ngx_evaluate_dx12(qel_ngx_context* ctx, qel_ngx_feature* feature,
                                           struct ID3D12GraphicsCommandList* command_list,
                                           const qel_ngx_dx12_resources* resources,
                                           const qel_ngx_eval_params* eval) QEL_NGX_NOEXCEPT;

/* Vulkan twin of qel_ngx_evaluate_dx12; QEL_WRONG_API on a Direct3D 12 context.
 * The feature keeps no reference to the images after the call. */
QEL_NGX_API uint32_t qel_ngx_evaluate_vk(qel_ngx_context* ctx, qel_ngx_feature* feature,
                                         struct VkCommandBuffer_T* command_list,
                                         const qel_ngx_vk_resources* resources,
                                         const qel_ngx_eval_params* eval) QEL_NGX_NOEXCEPT;

/* Copies the feature's description, with the DLSS preset NGX announced, to
 * *out. Returns 1. */
QEL_NGX_API uint32_t qel_ngx_feature_info(qel_ngx_context* ctx, qel_ngx_feature* feature,
                                          qel_ngx_feature_desc* out) QEL_NGX_NOEXCEPT;

/* Releases the feature in NGX and frees it whatever NGX returns. Returns the
 * release failure, else the result of freeing its parameters. */
QEL_NGX_API uint32_t qel_ngx_release(qel_ngx_context* ctx, qel_ngx_feature* feature) QEL_NGX_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
