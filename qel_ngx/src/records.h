// The opaque records behind the handles, and the layout of every record
// that crosses the boundary: hosts build these by byte offset, so a layout
// change is an interface change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "init_info.h"
#include "ngx_sdk.h"
#include "qel_ngx.h"

namespace qel {
// A context's graphics_api.
constexpr uint8_t kApiVulkan = 0;
constexpr uint8_t kApiD3D12 = 1;
} // namespace qel

// Owns its InitInfo through unique_ptr, so destroying the context frees it; device is untyped
// because one record serves both interfaces, and graphics_api says which cast applies.
struct qel_ngx_context {
    std::unique_ptr<qel::InitInfo> init_info;
    void* device; // ID3D12Device* or VkDevice
    NVSDK_NGX_Parameter* caps_params;
    // Holds kApiVulkan or kApiD3D12.
    uint8_t graphics_api;
};

// Unlike the records asserted below, this record is not laid out for hosts; only its desc member
// has a fixed layout.
struct qel_ngx_feature {
    NVSDK_NGX_Handle* handle;
    NVSDK_NGX_Parameter* ngx_params; // reused by every evaluation
    qel_ngx_feature_desc desc;
};

// Each size and offset is pinned at compile time, so a field change fails the build instead of
// silently shifting what hosts write; here five 8-byte slots end at 40.
static_assert(sizeof(qel_ngx_config) == 40);
static_assert(offsetof(qel_ngx_config, project_id) == 0);
static_assert(offsetof(qel_ngx_config, engine_version) == 8);
static_assert(offsetof(qel_ngx_config, app_data_path) == 16);
static_assert(offsetof(qel_ngx_config, feature_path) == 24);
static_assert(offsetof(qel_ngx_config, log_level) == 32);
// Wide text units are fixed at two bytes, independent of the platform's wchar_t.
static_assert(sizeof(qel_ngx_wchar) == 2);

// Five pointer-sized slots: three handles, then the two loader entry points at 24 and 32.
static_assert(sizeof(qel_ngx_vk_init) == 40);
static_assert(offsetof(qel_ngx_vk_init, instance) == 0);
static_assert(offsetof(qel_ngx_vk_init, physical_device) == 8);
static_assert(offsetof(qel_ngx_vk_init, device) == 16);
static_assert(offsetof(qel_ngx_vk_init, get_instance_proc_addr) == 24);
static_assert(offsetof(qel_ngx_vk_init, get_device_proc_addr) == 32);

// Eight 4-byte fields; the test initializer {64, 64, 128, 128, 2, 0, 0, 0} fills them in this
// order.
static_assert(sizeof(qel_ngx_create_params) == 32);
static_assert(offsetof(qel_ngx_create_params, render_width) == 0);
static_assert(offsetof(qel_ngx_create_params, render_height) == 4);
static_assert(offsetof(qel_ngx_create_params, output_width) == 8);
static_assert(offsetof(qel_ngx_create_params, output_height) == 12);
static_assert(offsetof(qel_ngx_create_params, perf_quality) == 16);
static_assert(offsetof(qel_ngx_create_params, preset_hint) == 20);
static_assert(offsetof(qel_ngx_create_params, feature_flags) == 24);
static_assert(offsetof(qel_ngx_create_params, reserved) == 28);

// Ten 4-byte fields, from jitter_x at 0 to frame_time_ms at 36.
static_assert(sizeof(qel_ngx_eval_params) == 40);
static_assert(offsetof(qel_ngx_eval_params, jitter_x) == 0);
static_assert(offsetof(qel_ngx_eval_params, jitter_y) == 4);
static_assert(offsetof(qel_ngx_eval_params, mv_scale_x) == 8);
static_assert(offsetof(qel_ngx_eval_params, mv_scale_y) == 12);
static_assert(offsetof(qel_ngx_eval_params, render_width) == 16);
static_assert(offsetof(qel_ngx_eval_params, render_height) == 20);
static_assert(offsetof(qel_ngx_eval_params, reset) == 24);
static_assert(offsetof(qel_ngx_eval_params, pre_exposure) == 28);
static_assert(offsetof(qel_ngx_eval_params, exposure_scale) == 32);
static_assert(offsetof(qel_ngx_eval_params, frame_time_ms) == 36);

// Four 8-byte resource pointers in color, output, depth, motion-vector order, the same order as
// the Vulkan record.
static_assert(sizeof(qel_ngx_dx12_resources) == 32);
static_assert(offsetof(qel_ngx_dx12_resources, color) == 0);
static_assert(offsetof(qel_ngx_dx12_resources, output) == 8);
static_assert(offsetof(qel_ngx_dx12_resources, depth) == 16);
static_assert(offsetof(qel_ngx_dx12_resources, motion_vectors) == 24);

// Two 8-byte handles, then four 4-byte fields: 8 + 8 + 4 × 4 = 32.
static_assert(sizeof(qel_ngx_vk_image) == 32);
static_assert(offsetof(qel_ngx_vk_image, image_view) == 0);
static_assert(offsetof(qel_ngx_vk_image, image) == 8);
static_assert(offsetof(qel_ngx_vk_image, view_format) == 16);
static_assert(offsetof(qel_ngx_vk_image, aspect_mask) == 20);
static_assert(offsetof(qel_ngx_vk_image, width) == 24);
static_assert(offsetof(qel_ngx_vk_image, height) == 28);

// Four qel_ngx_vk_image records of 32 bytes each, so the offsets step by 32: 0, 32, 64, 96.
static_assert(sizeof(qel_ngx_vk_resources) == 128);
static_assert(offsetof(qel_ngx_vk_resources, color) == 0);
static_assert(offsetof(qel_ngx_vk_resources, output) == 32);
static_assert(offsetof(qel_ngx_vk_resources, depth) == 64);
static_assert(offsetof(qel_ngx_vk_resources, motion_vectors) == 96);

// Six 4-byte fields, the last a reserved word.
static_assert(sizeof(qel_ngx_caps_info) == 24);
static_assert(offsetof(qel_ngx_caps_info, available) == 0);
static_assert(offsetof(qel_ngx_caps_info, needs_updated_driver) == 4);
static_assert(offsetof(qel_ngx_caps_info, min_driver_major) == 8);
static_assert(offsetof(qel_ngx_caps_info, min_driver_minor) == 12);
static_assert(offsetof(qel_ngx_caps_info, feature_init_result) == 16);
static_assert(offsetof(qel_ngx_caps_info, reserved) == 20);

// Eight 4-byte fields; the reserved word at 28 brings the size to 32.
static_assert(sizeof(qel_ngx_optimal_settings) == 32);
static_assert(offsetof(qel_ngx_optimal_settings, render_width) == 0);
static_assert(offsetof(qel_ngx_optimal_settings, render_height) == 4);
static_assert(offsetof(qel_ngx_optimal_settings, min_render_width) == 8);
static_assert(offsetof(qel_ngx_optimal_settings, min_render_height) == 12);
static_assert(offsetof(qel_ngx_optimal_settings, max_render_width) == 16);
static_assert(offsetof(qel_ngx_optimal_settings, max_render_height) == 20);
static_assert(offsetof(qel_ngx_optimal_settings, sharpness) == 24);
static_assert(offsetof(qel_ngx_optimal_settings, reserved) == 28);

// Embeds qel_ngx_create_params whole, so its 32 bytes put preset_letter at 32; preset_text runs
// from 40 to the 232-byte end.
static_assert(sizeof(qel_ngx_feature_desc) == 232);
static_assert(offsetof(qel_ngx_feature_desc, create_params) == 0);
static_assert(offsetof(qel_ngx_feature_desc, preset_letter) == 32);
static_assert(offsetof(qel_ngx_feature_desc, reserved) == 36);
static_assert(offsetof(qel_ngx_feature_desc, preset_text) == 40);

// The SDK's own records are checked too, because the queries zero the requirement record and read
// the extension array by these sizes.
static_assert(sizeof(NVSDK_NGX_FeatureRequirement) == 264);
static_assert(sizeof(NVSDK_NGX_VkExtensionProperties) == 260);
