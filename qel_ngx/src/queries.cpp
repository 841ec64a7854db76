/*
 * Runs NGX's context-free feature queries. Each call builds an InitInfo from the host's config,
 * takes its discovery record, and hands it to an NGX query wrapped in a lambda that carries the
 * device handles. The requirement queries copy the support flag and minimum architecture out of
 * the returned record. The extension queries turn NGX's property array into one NUL-terminated,
 * newline-separated UTF-8 string through join_extension_names. That function reports the size
 * needed, so a host can ask first with a null buffer and then call again.
 */
#include "queries.h"

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "fault.h"
#include "init_info.h"
#include "utf8.h"

namespace qel {

namespace {

template <class Query>
uint32_t requirements(const qel_ngx_config& config, Query query, uint32_t& feature_supported,
                      uint32_t* min_hw_architecture) {
    // The InitInfo lives until return, so it outlasts the query call that uses its discovery
    // record.
    std::unique_ptr<InitInfo> info = build_init_info(config);
    NVSDK_NGX_FeatureDiscoveryInfo discovery = info->discovery();
    NVSDK_NGX_FeatureRequirement requirement;
    // Zeroing means a query that fails without writing leaves min_hw_architecture at 0.
    std::memset(&requirement, 0, sizeof requirement);
    NVSDK_NGX_Result result = query(discovery, requirement);
    // A failed query reports 1 in feature_supported instead of the record's field.
    feature_supported = is_failure(result) ? 1 : requirement.feature_supported;
    if (min_hw_architecture != nullptr) {
        *min_hw_architecture = requirement.min_hw_architecture;
    }
    return result;
}

template <class Query>
uint32_t extensions(const qel_ngx_config& config, Query query, char* buffer, uint32_t capacity,
                    uint32_t& needed) {
    std::unique_ptr<InitInfo> info = build_init_info(config);
    NVSDK_NGX_FeatureDiscoveryInfo discovery = info->discovery();
    // Starting at zero and null means a query that writes nothing yields empty text.
    uint32_t count = 0;
    NVSDK_NGX_VkExtensionProperties* properties = nullptr;
    NVSDK_NGX_Result result = query(discovery, count, properties);
    // The array belongs to NGX.
    return join_extension_names(result, count, properties, buffer, capacity, needed);
}

} // namespace

uint32_t dx12_requirements(const qel_ngx_config& config, IDXGIAdapter* adapter, uint32_t& feature_supported,
                           uint32_t* min_hw_architecture) {
    return requirements(
        config,
        [adapter](const NVSDK_NGX_FeatureDiscoveryInfo& discovery,
                  NVSDK_NGX_FeatureRequirement& requirement) {
            return NVSDK_NGX_D3D12_GetFeatureRequirements(adapter, &discovery, &requirement);
        },
        feature_supported, min_hw_architecture);
}

uint32_t vk_requirements(const qel_ngx_config& config, VkInstance_T* instance,
                         VkPhysicalDevice_T* physical_device, uint32_t& feature_supported,
                         uint32_t* min_hw_architecture) {
    return requirements(
        config,
        [instance, physical_device](const NVSDK_NGX_FeatureDiscoveryInfo& discovery,
                                    NVSDK_NGX_FeatureRequirement& requirement) {
            return NVSDK_NGX_VULKAN_GetFeatureRequirements(instance, physical_device, &discovery,
                                                           &requirement);
        },
        feature_supported, min_hw_architecture);
}

uint32_t vk_instance_extensions(const qel_ngx_config& config, char* buffer, uint32_t capacity,
                                uint32_t& needed) {
    return extensions(
        config,
        [](const NVSDK_NGX_FeatureDiscoveryInfo& discovery, uint32_t& count,
           NVSDK_NGX_VkExtensionProperties*& properties) {
            return NVSDK_NGX_VULKAN_GetFeatureInstanceExtensionRequirements(&discovery, &count, &properties);
        },
        buffer, capacity, needed);
}

uint32_t vk_device_extensions(const qel_ngx_config& config, VkInstance_T* instance,
                              VkPhysicalDevice_T* physical_device, char* buffer, uint32_t capacity,
                              uint32_t& needed) {
    return extensions(
        config,
        [instance, physical_device](const NVSDK_NGX_FeatureDiscoveryInfo& discovery, uint32_t& count,
                                    NVSDK_NGX_VkExtensionProperties*& properties) {
            return NVSDK_NGX_VULKAN_GetFeatureDeviceExtensionRequirements(instance, physical_device,
                                                                          &discovery, &count, &properties);
        },
        buffer, capacity, needed);
}

uint32_t join_extension_names(NVSDK_NGX_Result result, uint32_t count,
                              const NVSDK_NGX_VkExtensionProperties* properties, char* buffer,
                              uint32_t capacity, uint32_t& needed) {
    if (is_failure(result)) {
        needed = 0;
        return result;
    }
    std::string text;
    if (properties != nullptr) {
        for (uint32_t i = 0; i < count; ++i) {
            // A name that fills its field without a NUL ends with the field.
            const char* name = properties[i].name;
            std::string_view bytes(name, strnlen(name, sizeof properties[i].name));
            if (!text.empty()) {
                text.push_back('\n');
            }
            // Invalid bytes become U+FFFD, so the joined text is valid UTF-8 even when a name is
            // not.
            text += sanitize_utf8(bytes);
        }
    }
    // The check keeps size + 1 from wrapping to 0 in the 32-bit cast below.
    check(text.size() < std::numeric_limits<uint32_t>::max(),
          "joined extension names do not fit a 32-bit size");
    // Example: names "A" and "B" give "A\nB", so size and needed are 4; with no names the text is
    // empty and needed is 1.
    const uint32_t size = static_cast<uint32_t>(text.size() + 1);
    needed = size;
    // A null buffer is a size query: it returns success with needed set and nothing written.
    if (buffer == nullptr) {
        return kSuccess;
    }
    // A short buffer gets kBufferTooSmall but keeps needed, so the host can retry with that many
    // bytes.
    if (capacity < size) {
        return kBufferTooSmall;
    }
    std::memcpy(buffer, text.c_str(), size);
    return kSuccess;
}

} // namespace qel
