/*
 * Initialises NGX for one D3D12 or Vulkan device and wraps the result in a heap context that owns
 * the init strings, the device pointer, the API tag and the NGX capability parameter object. A
 * context exists only once both the NGX init and the capability fetch have succeeded; shutdown
 * deletes it. read_caps and optimal_settings both work on that one capability object, and
 * optimal_settings writes its inputs into it, so those values persist between calls. A fault
 * thrown after a successful init shuts NGX down again before the init strings are freed.
 */
#include "context.h"

#include <memory>
#include <utility>

#include "fault.h"
#include "init_info.h"
#include "log_sink.h"
#include "message.h"
#include "ngx_api.h"
#include "records.h"

namespace qel {

namespace {

// Completes an initialisation whose NGX init succeeded. Without capability
// parameters the context would be useless, so NGX is shut down again. `info`
// is taken only on success: until NGX is shut down it must outlive the call.
uint32_t finish_init(uint8_t api, void* device, std::unique_ptr<InitInfo>& info, qel_ngx_context** out) {
    NVSDK_NGX_Parameter* caps = nullptr;
    NVSDK_NGX_Result result = ngx_get_capability_parameters(api, &caps);
    if (is_failure(result) || caps == nullptr) {
        bridge_log(format_line("GetCapabilityParameters failed 0x{:08X}", {result}));
        ngx_shutdown(api, device);
        // A success code paired with a NULL object is still a failure, so kFail is returned in
        // that case instead of the success code.
        return is_failure(result) ? result : kFail;
    }
    *out = new qel_ngx_context{std::move(info), device, caps, api};
    return kSuccess;
}

} // namespace

uint32_t init_dx12(const qel_ngx_config& config, ID3D12Device* device, qel_ngx_context** out) {
    std::unique_ptr<InitInfo> info = build_init_info(config);
    // `info` must be built first: NGX receives pointers into its strings and common_info, not
    // copies.
    NVSDK_NGX_Result result = NVSDK_NGX_D3D12_Init_with_ProjectID(
        info->project_id.c_str(), NVSDK_NGX_ENGINE_TYPE_CUSTOM, info->engine_version.c_str(),
        info->app_data_path.c_str(), device, &info->common_info, NVSDK_NGX_VERSION_API);
    // An initialised NGX holds pointers into `info`: shut it down before
    // `info` goes when a fault ends the call.
    OnFault undo([&] {
        // `result` is captured by reference, so the undo sees the init's outcome. A failed init
        // has nothing to shut down.
        if (!is_failure(result)) {
            NVSDK_NGX_D3D12_Shutdown1(device);
        }
    });
    bridge_log(format_line("D3D12_Init_with_ProjectID -> 0x{:08X} (log level {})", {result, info->level}));
    if (is_failure(result)) {
        return result;
    }
    // This point is reached only when the init succeeded. From here finish_init either hands
    // `info` to a new context or shuts NGX down.
    return finish_init(kApiD3D12, device, info, out);
}

uint32_t init_vk(const qel_ngx_config& config, const qel_ngx_vk_init& vk_init, qel_ngx_context** out) {
    std::unique_ptr<InitInfo> info = build_init_info(config);
    NVSDK_NGX_Result result = NVSDK_NGX_VULKAN_Init_with_ProjectID(
        info->project_id.c_str(), NVSDK_NGX_ENGINE_TYPE_CUSTOM, info->engine_version.c_str(),
        info->app_data_path.c_str(), vk_init.instance, vk_init.physical_device, vk_init.device,
        vk_init.get_instance_proc_addr, vk_init.get_device_proc_addr, &info->common_info,
        NVSDK_NGX_VERSION_API);
    // Same guard as the D3D12 path, keyed on the Vulkan device passed at init.
    OnFault undo([&] {
        if (!is_failure(result)) {
            NVSDK_NGX_VULKAN_Shutdown1(vk_init.device);
        }
    });
    bridge_log(format_line("VULKAN_Init_with_ProjectID -> 0x{:08X} (log level {})", {result, info->level}));
    if (is_failure(result)) {
        return result;
    }
    return finish_init(kApiVulkan, vk_init.device, info, out);
}

uint32_t shutdown(qel_ngx_context* ctx) {
    // Owning the pointer frees the context on every return path, including a fault thrown from a
    // call below.
    std::unique_ptr<qel_ngx_context> owned(ctx);
    NVSDK_NGX_Result destroyed = kSuccess;
    // The capability parameters are destroyed while NGX is still initialised, before Shutdown1.
    if (ctx->caps_params != nullptr) {
        destroyed = ngx_destroy_parameters(ctx->graphics_api, ctx->caps_params);
        ctx->caps_params = nullptr;
    }
    NVSDK_NGX_Result result = ngx_shutdown(ctx->graphics_api, ctx->device);
    bridge_log(format_line("Shutdown1 -> 0x{:08X} (DestroyParameters(caps) 0x{:08X})", {result, destroyed}));
    // Only the shutdown result reaches the caller. A failure in DestroyParameters shows only in
    // the log line.
    return result;
}

uint32_t read_caps(qel_ngx_context& ctx, qel_ngx_caps_info& out) {
    // Zero-initialised, so any value NGX does not supply reads back as 0.
    qel_ngx_caps_info info{};
    NVSDK_NGX_Parameter* caps = ctx.caps_params;
    // The status returned is the one from this first lookup. Failures of the four lookups that
    // follow are ignored.
    NVSDK_NGX_Result result = NVSDK_NGX_Parameter_GetI(caps, "SuperSampling.Available", &info.available);
    NVSDK_NGX_Parameter_GetI(caps, "SuperSampling.NeedsUpdatedDriver", &info.needs_updated_driver);
    NVSDK_NGX_Parameter_GetUI(caps, "SuperSampling.MinDriverVersionMajor", &info.min_driver_major);
    NVSDK_NGX_Parameter_GetUI(caps, "SuperSampling.MinDriverVersionMinor", &info.min_driver_minor);
    NVSDK_NGX_Parameter_GetI(caps, "SuperSampling.FeatureInitResult", &info.feature_init_result);
    out = info;
    return result;
}

uint32_t optimal_settings(qel_ngx_context& ctx, uint32_t output_width, uint32_t output_height,
                          int32_t perf_quality, qel_ngx_optimal_settings& out) {
    // Cleared first, so every failure path leaves `out` all zero.
    out = qel_ngx_optimal_settings{};
    NVSDK_NGX_Parameter* caps = ctx.caps_params;
    void* function = nullptr;
    NVSDK_NGX_Parameter_GetVoidPointer(caps, "DLSSOptimalSettingsCallback", &function);
    // A missing callback means the query cannot run at all, and this is reported as not supported
    // rather than as a general failure.
    if (function == nullptr) {
        return kFailFeatureNotSupported;
    }
    // These stay set in the capability parameters afterwards.
    NVSDK_NGX_Parameter_SetUI(caps, "Width", output_width);
    NVSDK_NGX_Parameter_SetUI(caps, "Height", output_height);
    NVSDK_NGX_Parameter_SetI(caps, "PerfQualityValue", perf_quality);
    NVSDK_NGX_Parameter_SetI(caps, "RTXValue", 0);
    auto callback = reinterpret_cast<NVSDK_NGX_OptimalSettingsCallback>(function);
    // The callback reads its inputs from, and writes its outputs to, the same capability object.
    NVSDK_NGX_Result result = callback(caps);
    if (is_failure(result)) {
        // `out` keeps the zeroed value set at entry.
        return result;
    }
    qel_ngx_optimal_settings settings{};
    NVSDK_NGX_Parameter_GetUI(caps, "OutWidth", &settings.render_width);
    NVSDK_NGX_Parameter_GetUI(caps, "OutHeight", &settings.render_height);
    NVSDK_NGX_Parameter_GetUI(caps, "DLSS.Get.Dynamic.Min.Render.Width", &settings.min_render_width);
    NVSDK_NGX_Parameter_GetUI(caps, "DLSS.Get.Dynamic.Min.Render.Height", &settings.min_render_height);
    NVSDK_NGX_Parameter_GetUI(caps, "DLSS.Get.Dynamic.Max.Render.Width", &settings.max_render_width);
    NVSDK_NGX_Parameter_GetUI(caps, "DLSS.Get.Dynamic.Max.Render.Height", &settings.max_render_height);
    NVSDK_NGX_Parameter_GetF(caps, "Sharpness", &settings.sharpness);
    out = settings;
    return result;
}

} // namespace qel
