/*
 * Creates DLSS super-sampling features on the context's graphics API. Each feature gets its own
 * NGX parameter object, which holds the creation values and is reused by every evaluation.
 * Creation clears the preset log before CreateFeature, so a preset letter found by lookup_preset
 * afterwards comes from that creation; feature_info retries the lookup while no letter has been
 * found. Evaluation writes the resources and per-frame values into the feature's object and then
 * calls NGX. release_feature frees the handle, the parameter object and the feature struct.
 */
#include "feature.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "fault.h"
#include "log_sink.h"
#include "message.h"
#include "ngx_api.h"
#include "preset_log.h"
#include "records.h"

namespace qel {

namespace {

// Set one by one in set_creation_params.
constexpr const char* kPresetHints[] = {
    "DLSS.Hint.Render.Preset.DLAA",
    "DLSS.Hint.Render.Preset.Quality",
    "DLSS.Hint.Render.Preset.Balanced",
    "DLSS.Hint.Render.Preset.Performance",
    "DLSS.Hint.Render.Preset.UltraPerformance",
    "DLSS.Hint.Render.Preset.UltraQuality",
};

constexpr const char* kResourceNames[] = {"Color", "Output", "Depth", "MotionVectors"};

// Makes 0 mean neutral for scale factors: 0.0 becomes 1.0, while 0.5 passes through as 0.5. A
// zero-initialised eval struct therefore scales by 1.
float one_if_zero(float value) {
    // -0.0 compares equal too; a NaN is passed on.
    return value == 0.0f ? 1.0f : value;
}

void store_preset(qel_ngx_feature_desc& desc, const PresetMatch& match) {
    desc.preset_letter = match.letter;
    // Cut bytewise, even inside a multi-byte character.
    size_t length = std::min(match.text.size(), sizeof desc.preset_text - 1);
    std::memcpy(desc.preset_text, match.text.data(), length);
    desc.preset_text[length] = '\0';
}

void set_creation_params(NVSDK_NGX_Parameter* p, const qel_ngx_create_params& c) {
    // Both node masks are fixed at 1.
    NVSDK_NGX_Parameter_SetUI(p, "CreationNodeMask", 1);
    NVSDK_NGX_Parameter_SetUI(p, "VisibilityNodeMask", 1);
    NVSDK_NGX_Parameter_SetUI(p, "Width", c.render_width);
    NVSDK_NGX_Parameter_SetUI(p, "Height", c.render_height);
    NVSDK_NGX_Parameter_SetUI(p, "OutWidth", c.output_width);
    NVSDK_NGX_Parameter_SetUI(p, "OutHeight", c.output_height);
    NVSDK_NGX_Parameter_SetI(p, "PerfQualityValue", c.perf_quality);
    NVSDK_NGX_Parameter_SetI(p, "DLSS.Feature.Create.Flags", c.feature_flags);
    // Output subrects are disabled, and set_eval_params supplies only render subrect sizes.
    NVSDK_NGX_Parameter_SetI(p, "DLSS.Enable.Output.Subrects", 0);
    // One hint for every quality mode, so the preset asked for holds whatever
    // mode NGX applies; 0 leaves each mode to NGX's default.
    for (const char* hint : kPresetHints) {
        NVSDK_NGX_Parameter_SetUI(p, hint, c.preset_hint);
    }
}

void set_eval_params(NVSDK_NGX_Parameter* p, const qel_ngx_eval_params& e) {
    NVSDK_NGX_Parameter_SetF(p, "Jitter.Offset.X", e.jitter_x);
    NVSDK_NGX_Parameter_SetF(p, "Jitter.Offset.Y", e.jitter_y);
    // Sharpness is sent as 0 on every evaluation, whatever the caller passed.
    NVSDK_NGX_Parameter_SetF(p, "Sharpness", 0.0f);
    NVSDK_NGX_Parameter_SetI(p, "Reset", e.reset);
    NVSDK_NGX_Parameter_SetF(p, "MV.Scale.X", one_if_zero(e.mv_scale_x));
    NVSDK_NGX_Parameter_SetF(p, "MV.Scale.Y", one_if_zero(e.mv_scale_y));
    // These optional inputs are cleared on every evaluation, so a value left in the reused object
    // from elsewhere is not passed to NGX.
    NVSDK_NGX_Parameter_SetVoidPointer(p, "TransparencyMask", nullptr);
    NVSDK_NGX_Parameter_SetVoidPointer(p, "ExposureTexture", nullptr);
    NVSDK_NGX_Parameter_SetVoidPointer(p, "DLSS.Input.Bias.Current.Color.Mask", nullptr);
    // All subrect origins are 0. Only the render subrect's size varies, taken from the eval
    // dimensions.
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Input.Color.Subrect.Base.X", 0);
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Input.Color.Subrect.Base.Y", 0);
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Input.Depth.Subrect.Base.X", 0);
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Input.Depth.Subrect.Base.Y", 0);
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Input.MV.Subrect.Base.X", 0);
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Input.MV.Subrect.Base.Y", 0);
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Input.Translucency.Subrect.Base.X", 0);
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Input.Translucency.Subrect.Base.Y", 0);
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Input.Bias.Current.Color.Subrect.Base.X", 0);
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Input.Bias.Current.Color.Subrect.Base.Y", 0);
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Output.Subrect.Base.X", 0);
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Output.Subrect.Base.Y", 0);
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Render.Subrect.Dimensions.Width", e.render_width);
    NVSDK_NGX_Parameter_SetUI(p, "DLSS.Render.Subrect.Dimensions.Height", e.render_height);
    NVSDK_NGX_Parameter_SetF(p, "DLSS.Pre.Exposure", one_if_zero(e.pre_exposure));
    NVSDK_NGX_Parameter_SetF(p, "DLSS.Exposure.Scale", one_if_zero(e.exposure_scale));
    NVSDK_NGX_Parameter_SetF(p, "FrameTimeDeltaInMsec", e.frame_time_ms);
}

NVSDK_NGX_Resource_VK vk_resource(const qel_ngx_vk_image& image, bool read_write) {
    NVSDK_NGX_Resource_VK resource{};
    resource.type = NVSDK_NGX_Resource_VK_Type_VK_IMAGEVIEW;
    resource.image_view_info.image_view = image.image_view;
    resource.image_view_info.image = image.image;
    // A zero aspect mask is replaced by 1. The view always covers mip 0 and layer 0, one of each.
    resource.image_view_info.subresource_range.aspect_mask = image.aspect_mask != 0 ? image.aspect_mask : 1u;
    resource.image_view_info.subresource_range.base_mip_level = 0;
    resource.image_view_info.subresource_range.level_count = 1;
    resource.image_view_info.subresource_range.base_array_layer = 0;
    resource.image_view_info.subresource_range.layer_count = 1;
    resource.image_view_info.format = image.view_format;
    resource.image_view_info.width = image.width;
    resource.image_view_info.height = image.height;
    // Only the Output record is passed with read_write set.
    resource.read_write = read_write ? 1 : 0;
    return resource;
}

} // namespace

uint32_t create_feature(qel_ngx_context& ctx, void* command_list, const qel_ngx_create_params& create_params,
                        qel_ngx_feature** out) {
    // Everything below, including the log line and the stored desc, uses this copy.
    const qel_ngx_create_params params = create_params;
    const uint8_t api = ctx.graphics_api;
    NVSDK_NGX_Parameter* ngx_params = nullptr;
    NVSDK_NGX_Result result = ngx_allocate_parameters(api, &ngx_params);
    if (is_failure(result)) {
        return result;
    }
    if (ngx_params == nullptr) {
        // A success code with no object is treated as a failure, because there would be nothing to
        // set parameters on.
        return kFail;
    }
    NVSDK_NGX_Handle* handle = nullptr;
    // If a fault unwinds the call, the handle (once NGX has returned one) and the parameter object
    // are handed back. Normal failure returns do their own cleanup.
    OnFault undo([&] {
        if (handle != nullptr) {
            ngx_release_feature(api, handle);
        }
        ngx_destroy_parameters(api, ngx_params);
    });
    set_creation_params(ngx_params, params);

    // From here the list holds only lines NGX logs for this creation.
    preset_log().clear();
    // Any API other than D3D12 takes the Vulkan path, which also needs the context's device.
    if (api == kApiD3D12) {
        result = NVSDK_NGX_D3D12_CreateFeature(static_cast<ID3D12GraphicsCommandList*>(command_list),
                                               NVSDK_NGX_Feature_SuperSampling, ngx_params, &handle);
    } else {
        result = NVSDK_NGX_VULKAN_CreateFeature1(static_cast<VkDevice_T*>(ctx.device),
                                                 static_cast<VkCommandBuffer_T*>(command_list),
                                                 NVSDK_NGX_Feature_SuperSampling, ngx_params, &handle);
    }
    // Quality and flags are printed as unsigned, so a negative value appears as its 32-bit
    // two's-complement pattern.
    bridge_log(format_line("CreateFeature {}x{} -> {}x{} quality {} preset {} flags 0x{:X} -> 0x{:08X}",
                           {params.render_width, params.render_height, params.output_width,
                            params.output_height, static_cast<uint32_t>(params.perf_quality),
                            params.preset_hint, static_cast<uint32_t>(params.feature_flags), result}));

    // On failure the parameter object is destroyed here. No handle is released on this path.
    if (is_failure(result) || handle == nullptr) {
        ngx_destroy_parameters(api, ngx_params);
        return is_failure(result) ? result : kFail;
    }
    auto feature = std::make_unique<qel_ngx_feature>();
    feature->handle = handle;
    feature->ngx_params = ngx_params;
    feature->desc = qel_ngx_feature_desc{};
    feature->desc.create_params = params;
    // The letter stays 0 when this creation's log lines named no preset; feature_info tries the
    // lookup again later.
    if (std::optional<PresetMatch> match = lookup_preset(params.perf_quality)) {
        store_preset(feature->desc, *match);
    }
    *out = feature.release();
    return result;
}

uint32_t evaluate_dx12(qel_ngx_feature& feature, ID3D12GraphicsCommandList* command_list,
                       const qel_ngx_dx12_resources& resources, const qel_ngx_eval_params& eval) {
    NVSDK_NGX_Parameter* p = feature.ngx_params;
    // Unlike the Vulkan records, these stay valid after the call and stay set.
    NVSDK_NGX_Parameter_SetD3d12Resource(p, "Color", resources.color);
    NVSDK_NGX_Parameter_SetD3d12Resource(p, "Output", resources.output);
    NVSDK_NGX_Parameter_SetD3d12Resource(p, "Depth", resources.depth);
    NVSDK_NGX_Parameter_SetD3d12Resource(p, "MotionVectors", resources.motion_vectors);
    set_eval_params(p, eval);
    // No progress callback is passed.
    return NVSDK_NGX_D3D12_EvaluateFeature(command_list, feature.handle, p, nullptr);
}

uint32_t evaluate_vk(qel_ngx_feature& feature, VkCommandBuffer_T* command_list,
                     const qel_ngx_vk_resources& resources, const qel_ngx_eval_params& eval) {
    NVSDK_NGX_Parameter* p = feature.ngx_params;
    // These records live on this stack frame, and the object holds only their addresses.
    NVSDK_NGX_Resource_VK records[4] = {
        vk_resource(resources.color, false),
        vk_resource(resources.output, true),
        vk_resource(resources.depth, false),
        vk_resource(resources.motion_vectors, false),
    };
    for (int i = 0; i < 4; ++i) {
        NVSDK_NGX_Parameter_SetVoidPointer(p, kResourceNames[i], &records[i]);
    }
    set_eval_params(p, eval);
    NVSDK_NGX_Result result = NVSDK_NGX_VULKAN_EvaluateFeature(command_list, feature.handle, p, nullptr);
    // The records die with this frame; leave no pointer to them behind.
    for (const char* name : kResourceNames) {
        NVSDK_NGX_Parameter_SetVoidPointer(p, name, nullptr);
    }
    return result;
}

uint32_t feature_info(qel_ngx_feature& feature, qel_ngx_feature_desc& out) {
    // The letter is looked up until one is found, then kept for good.
    if (feature.desc.preset_letter == 0) {
        if (std::optional<PresetMatch> match = lookup_preset(feature.desc.create_params.perf_quality)) {
            store_preset(feature.desc, *match);
        }
    }
    out = feature.desc;
    return kSuccess;
}

uint32_t release_feature(qel_ngx_context& ctx, qel_ngx_feature* feature) {
    // The feature struct is freed on every return path, whatever NGX returns.
    std::unique_ptr<qel_ngx_feature> owned(feature);
    NVSDK_NGX_Result released = ngx_release_feature(ctx.graphics_api, feature->handle);
    NVSDK_NGX_Result destroyed = kSuccess;
    if (feature->ngx_params != nullptr) {
        destroyed = ngx_destroy_parameters(ctx.graphics_api, feature->ngx_params);
    }
    // A failure to release the handle takes precedence; otherwise the destroy result is returned.
    return is_failure(released) ? released : destroyed;
}

} // namespace qel
