// The NGX entries that come in Direct3D 12 and Vulkan twins, chosen by a
// context's graphics_api (1 Direct3D 12, anything else Vulkan).
#pragma once

#include "ngx_sdk.h"
#include "records.h"

namespace qel {

// Any api other than kApiD3D12 takes the Vulkan entry, so an unset api value reaches Vulkan.
inline NVSDK_NGX_Result ngx_get_capability_parameters(uint8_t api, NVSDK_NGX_Parameter** out) {
    return api == kApiD3D12 ? NVSDK_NGX_D3D12_GetCapabilityParameters(out)
                            : NVSDK_NGX_VULKAN_GetCapabilityParameters(out);
}

inline NVSDK_NGX_Result ngx_allocate_parameters(uint8_t api, NVSDK_NGX_Parameter** out) {
    return api == kApiD3D12 ? NVSDK_NGX_D3D12_AllocateParameters(out)
                            : NVSDK_NGX_VULKAN_AllocateParameters(out);
}

inline NVSDK_NGX_Result ngx_destroy_parameters(uint8_t api, NVSDK_NGX_Parameter* params) {
    return api == kApiD3D12 ? NVSDK_NGX_D3D12_DestroyParameters(params)
                            : NVSDK_NGX_VULKAN_DestroyParameters(params);
}

// device is untyped and cast without a check: the caller must pass an ID3D12Device for a Direct3D
// 12 context and a VkDevice otherwise.
inline NVSDK_NGX_Result ngx_shutdown(uint8_t api, void* device) {
    return api == kApiD3D12 ? NVSDK_NGX_D3D12_Shutdown1(static_cast<ID3D12Device*>(device))
                            : NVSDK_NGX_VULKAN_Shutdown1(static_cast<VkDevice_T*>(device));
}

// The handle must come from a feature created under the same api, since the choice rests only on
// api.
inline NVSDK_NGX_Result ngx_release_feature(uint8_t api, NVSDK_NGX_Handle* handle) {
    return api == kApiD3D12 ? NVSDK_NGX_D3D12_ReleaseFeature(handle)
                            : NVSDK_NGX_VULKAN_ReleaseFeature(handle);
}

} // namespace qel
