// Everything the bridge hands to NGX at initialisation or in a query, owned
// in one heap record. NGX may keep the pointers it was given (the path list,
// the logging information) for as long as it is initialised, so the record is
// neither copied nor moved: every pointer into it stays valid and at the same
// address for its whole life. A context owns one until shutdown; a query owns
// its own for the duration of the call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ngx_sdk.h"
#include "qel_ngx.h"

namespace qel {

using WideText = std::basic_string<NVSDK_NGX_WChar>;

struct InitInfo {
    InitInfo() = default;
    InitInfo(const InitInfo&) = delete;
    InitInfo& operator=(const InitInfo&) = delete;

    WideText app_data_path;
    std::vector<WideText> feature_paths; // 0 or 1 entries
    std::vector<const NVSDK_NGX_WChar*> feature_path_ptrs;
    NVSDK_NGX_FeatureCommonInfo common_info{};
    std::string project_id;
    std::string engine_version;
    uint32_t level = 0; // clamped to 2

    // The discovery record of the requirement and extension queries; it
    // points into this record.
    NVSDK_NGX_FeatureDiscoveryInfo discovery() const;
};

std::unique_ptr<InitInfo> build_init_info(const qel_ngx_config& config);

} // namespace qel
