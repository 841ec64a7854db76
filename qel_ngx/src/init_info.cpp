/*
 * Builds the heap record of what NGX receives at initialisation from a host config, putting in a
 * default wherever the config gives a null field. The record's common-info block is filled with
 * pointers into the record's own strings and vectors, so those pointers stay valid only while the
 * record stays at one address. discovery() then builds a query record that points into the same
 * fields.
 */
#include "init_info.h"

#include "log_sink.h"

namespace qel {

namespace {

// A fixed id for hosts that name no NGX project of their own.
constexpr const char* kBuiltInProjectId = "5f0c8e4a-3b9d-4c27-a61e-d2b7f4903c58";

// Copies one code unit at a time up to the first zero unit, so text must be zero-terminated; an
// empty text gives an empty string.
WideText copy_wide(const qel_ngx_wchar* text) {
    WideText copy;
    for (const qel_ngx_wchar* unit = text; *unit != 0; ++unit) {
        copy.push_back(static_cast<NVSDK_NGX_WChar>(*unit));
    }
    return copy;
}

} // namespace

NVSDK_NGX_FeatureDiscoveryInfo InitInfo::discovery() const {
    NVSDK_NGX_FeatureDiscoveryInfo info{};
    info.sdk_version = NVSDK_NGX_VERSION_API;
    info.feature_id = NVSDK_NGX_Feature_SuperSampling;
    info.identifier_type = NVSDK_NGX_Application_Identifier_Type_Project_Id;
    // The returned record borrows these strings and common_info, so it is usable only while this
    // InitInfo lives unchanged.
    info.project.project_id = project_id.c_str();
    info.project.engine_type = NVSDK_NGX_ENGINE_TYPE_CUSTOM;
    info.project.engine_version = engine_version.c_str();
    info.app_data_path = app_data_path.c_str();
    info.common_info = &common_info;
    return info;
}

std::unique_ptr<InitInfo> build_init_info(const qel_ngx_config& config) {
    auto info = std::make_unique<InitInfo>();
    if (config.feature_path != nullptr) {
        info->feature_paths.push_back(copy_wide(config.feature_path));
        // The pointer is taken once the string sits in feature_paths; since that vector gets at
        // most this one entry, no reallocation can move the string afterwards.
        info->feature_path_ptrs.push_back(info->feature_paths.back().c_str());
    }
    // A requested level of 5 becomes 2; levels 0 and 1 pass through unchanged.
    info->level = config.log_level < 2 ? config.log_level : 2;
    info->project_id = config.project_id != nullptr ? config.project_id : kBuiltInProjectId;
    info->engine_version = config.engine_version != nullptr ? config.engine_version : "1.0";
    info->app_data_path =
        config.app_data_path != nullptr ? copy_wide(config.app_data_path) : WideText(1, NVSDK_NGX_WChar('.'));

    NVSDK_NGX_FeatureCommonInfo& common = info->common_info;
    // With no feature path the list is a null pointer with count 0, not a pointer to an empty
    // vector.
    common.path_list.paths = info->feature_path_ptrs.empty() ? nullptr : info->feature_path_ptrs.data();
    common.path_list.count = static_cast<uint32_t>(info->feature_path_ptrs.size());
    common.internal_data = nullptr;
    common.logging.callback = ngx_log_callback;
    common.logging.minimum_level = info->level;
    common.logging.disable_other_sinks = 1;
    return info;
}

} // namespace qel
