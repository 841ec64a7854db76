// Requirement and Vulkan extension queries: they need no context; each
// builds and frees its own InitInfo. Callers have checked every pointer.
#pragma once

#include <cstdint>

#include "ngx_sdk.h"
#include "qel_ngx.h"

namespace qel {

uint32_t dx12_requirements(const qel_ngx_config& config, IDXGIAdapter* adapter, uint32_t& feature_supported,
                           uint32_t* min_hw_architecture);
uint32_t vk_requirements(const qel_ngx_config& config, VkInstance_T* instance,
                         VkPhysicalDevice_T* physical_device, uint32_t& feature_supported,
                         uint32_t* min_hw_architecture);
uint32_t vk_instance_extensions(const qel_ngx_config& config, char* buffer, uint32_t capacity,
                                uint32_t& needed);
uint32_t vk_device_extensions(const qel_ngx_config& config, VkInstance_T* instance,
                              VkPhysicalDevice_T* physical_device, char* buffer, uint32_t capacity,
                              uint32_t& needed);

// The text out-parameter of the extension queries: the names joined by line
// feeds; `needed` counts the NUL, and is 0 when NGX's query failed.
uint32_t join_extension_names(NVSDK_NGX_Result result, uint32_t count,
                              const NVSDK_NGX_VkExtensionProperties* properties, char* buffer,
                              uint32_t capacity, uint32_t& needed);

} // namespace qel
