// The exports. Each follows one frame: required pointers are tested first
// (QEL_NULL_ARG, nothing else done), output handles are cleared next, the
// evaluations then refuse a context of the other graphics interface, and the
// exports that do work that can fault run it under trap(). The work itself
// lives in the modules.
#include "context.h"
#include "fault.h"
#include "feature.h"
#include "log_sink.h"
#include "qel_ngx.h"
#include "queries.h"
#include "records.h"
#include "result_codes.h"

using qel::kNullArg;
using qel::trap;

extern "C" {

// Always 1; it takes no argument and cannot fail.
QEL_NGX_API uint32_t qel_ngx_abi_version(void) noexcept {
    return 1;
}

// Not run under trap: it only looks the code up through result_name.
QEL_NGX_API const char* qel_ngx_result_name(uint32_t code) noexcept {
    return qel::result_name(code);
}

QEL_NGX_API uint32_t qel_ngx_set_log(qel_ngx_log_fn callback, void* user, uint32_t level) noexcept {
    // A broken sink lock gives kFail, and the previous callback, user and level stay in place.
    return trap("qel_ngx_set_log",
                [&] { return qel::log_sink().set(callback, user, level) ? qel::kSuccess : qel::kFail; });
}

QEL_NGX_API uint32_t qel_ngx_init_dx12(const qel_ngx_config* config, ID3D12Device* device,
                                       qel_ngx_context** out) noexcept {
    // Any null here returns before *out is touched, so out is cleared only when it is a valid
    // pointer.
    if (config == nullptr || device == nullptr || out == nullptr) {
        return kNullArg;
    }
    *out = nullptr;
    return trap("qel_ngx_init_dx12", [&] { return qel::init_dx12(*config, device, out); });
}

QEL_NGX_API uint32_t qel_ngx_init_vk(const qel_ngx_config* config, const qel_ngx_vk_init* vk_init,
                                     qel_ngx_context** out) noexcept {
    if (config == nullptr || vk_init == nullptr || out == nullptr) {
        return kNullArg;
    }
    *out = nullptr;
    // *out is already null when a nested Vulkan handle is found missing, so the host never sees a
    // stale context.
    if (vk_init->instance == nullptr || vk_init->physical_device == nullptr || vk_init->device == nullptr) {
        return kNullArg;
    }
    return trap("qel_ngx_init_vk", [&] { return qel::init_vk(*config, *vk_init, out); });
}

QEL_NGX_API uint32_t qel_ngx_shutdown(qel_ngx_context* ctx) noexcept {
    if (ctx == nullptr) {
        return kNullArg;
    }
    // A null context is refused; otherwise the teardown runs under trap like the other exports
    // that can fault.
    return trap("qel_ngx_shutdown", [&] { return qel::shutdown(ctx); });
}

QEL_NGX_API uint32_t qel_ngx_caps(qel_ngx_context* ctx, qel_ngx_caps_info* out) noexcept {
    if (ctx == nullptr || out == nullptr) {
        return kNullArg;
    }
    // The capability and optimal-settings reads are called directly, with no trap and no clearing
    // of out.
    return qel::read_caps(*ctx, *out);
}

QEL_NGX_API uint32_t qel_ngx_optimal(qel_ngx_context* ctx, uint32_t output_width, uint32_t output_height,
                                     int32_t perf_quality, qel_ngx_optimal_settings* out) noexcept {
    if (ctx == nullptr || out == nullptr) {
        return kNullArg;
    }
    return qel::optimal_settings(*ctx, output_width, output_height, perf_quality, *out);
}

QEL_NGX_API uint32_t qel_ngx_dx12_requirements(const qel_ngx_config* config, IDXGIAdapter* adapter,
                                               uint32_t* feature_supported,
                                               uint32_t* min_hw_architecture) noexcept {
    // min_hw_architecture is not tested and goes on as a pointer, so it may be null;
    // feature_supported is required.
    if (config == nullptr || adapter == nullptr || feature_supported == nullptr) {
        return kNullArg;
    }
    return trap("qel_ngx_dx12_requirements", [&] {
        return qel::dx12_requirements(*config, adapter, *feature_supported, min_hw_architecture);
    });
}

QEL_NGX_API uint32_t qel_ngx_vk_requirements(const qel_ngx_config* config, VkInstance_T* instance,
                                             VkPhysicalDevice_T* physical_device, uint32_t* feature_supported,
                                             uint32_t* min_hw_architecture) noexcept {
    if (config == nullptr || instance == nullptr || physical_device == nullptr ||
        feature_supported == nullptr) {
        return kNullArg;
    }
    return trap("qel_ngx_vk_requirements", [&] {
        return qel::vk_requirements(*config, instance, physical_device, *feature_supported,
                                    min_hw_architecture);
    });
}

QEL_NGX_API uint32_t qel_ngx_vk_instance_extensions(const qel_ngx_config* config, char* buffer,
                                                    uint32_t capacity, uint32_t* needed) noexcept {
    // buffer and capacity go to vk_instance_extensions untested; only config and needed are
    // required here.
    if (config == nullptr || needed == nullptr) {
        return kNullArg;
    }
    return trap("qel_ngx_vk_instance_extensions",
                [&] { return qel::vk_instance_extensions(*config, buffer, capacity, *needed); });
}

QEL_NGX_API uint32_t qel_ngx_vk_device_extensions(const qel_ngx_config* config, VkInstance_T* instance,
                                                  VkPhysicalDevice_T* physical_device, char* buffer,
                                                  uint32_t capacity, uint32_t* needed) noexcept {
    // Unlike the instance query, the device query also needs the instance and physical device.
    if (config == nullptr || instance == nullptr || physical_device == nullptr || needed == nullptr) {
        return kNullArg;
    }
    return trap("qel_ngx_vk_device_extensions", [&] {
        return qel::vk_device_extensions(*config, instance, physical_device, buffer, capacity, *needed);
    });
}

QEL_NGX_API uint32_t qel_ngx_create(qel_ngx_context* ctx, void* command_list,
                                    const qel_ngx_create_params* create_params,
                                    qel_ngx_feature** out) noexcept {
    // command_list arrives untyped and is only tested for null before create_feature receives it.
    if (ctx == nullptr || command_list == nullptr || create_params == nullptr || out == nullptr) {
        return kNullArg;
    }
    *out = nullptr;
    return trap("qel_ngx_create",
                [&] { return qel::create_feature(*ctx, command_list, *create_params, out); });
}

QEL_NGX_API uint32_t qel_ngx_evaluate_dx12(qel_ngx_context* ctx, qel_ngx_feature* feature,
                                           ID3D12GraphicsCommandList* command_list,
                                           const qel_ngx_dx12_resources* resources,
                                           const qel_ngx_eval_params* eval) noexcept {
    if (ctx == nullptr || feature == nullptr || command_list == nullptr || resources == nullptr ||
        eval == nullptr) {
        return kNullArg;
    }
    // A Vulkan context is refused with kWrongApi before anything reaches NGX; the feature itself
    // is not compared with ctx.
    if (ctx->graphics_api != qel::kApiD3D12) {
        return qel::kWrongApi;
    }
    // The per-frame evaluation is called directly, without trap.
    return qel::evaluate_dx12(*feature, command_list, *resources, *eval);
}

QEL_NGX_API uint32_t qel_ngx_evaluate_vk(qel_ngx_context* ctx, qel_ngx_feature* feature,
                                         VkCommandBuffer_T* command_list,
                                         const qel_ngx_vk_resources* resources,
                                         const qel_ngx_eval_params* eval) noexcept {
    if (ctx == nullptr || feature == nullptr || command_list == nullptr || resources == nullptr ||
        eval == nullptr) {
        return kNullArg;
    }
    // The mirror of the Direct3D 12 check: only a Vulkan context passes.
    if (ctx->graphics_api != qel::kApiVulkan) {
        return qel::kWrongApi;
    }
    return qel::evaluate_vk(*feature, command_list, *resources, *eval);
}

QEL_NGX_API uint32_t qel_ngx_feature_info(qel_ngx_context* ctx, qel_ngx_feature* feature,
                                          qel_ngx_feature_desc* out) noexcept {
    if (ctx == nullptr || feature == nullptr || out == nullptr) {
        return kNullArg;
    }
    // ctx is required but only the feature is passed on.
    return trap("qel_ngx_feature_info", [&] { return qel::feature_info(*feature, *out); });
}

QEL_NGX_API uint32_t qel_ngx_release(qel_ngx_context* ctx, qel_ngx_feature* feature) noexcept {
    if (ctx == nullptr || feature == nullptr) {
        return kNullArg;
    }
    // Called without trap; the host must not pass this feature again afterwards, even when a
    // failure code comes back.
    return qel::release_feature(*ctx, feature);
}

} // extern "C"
