/* The NGX SDK entries, parameter objects and records the bridge uses, in our
 * own declarations. The entries, their argument order and calling
 * convention, the result codes, the parameter-name strings and the record
 * sizes and offsets agree with the vendor's public SDK headers; the names of
 * the records and their fields, of the version constant, the log callback's
 * parameter types and the Vulkan extension record's type name are our own,
 * so the vendor's headers do not compile in place of this file without
 * renames. On this tree only the stand-in in ngx_standin/ implements these
 * declarations: the bridge has never been built or linked against the
 * vendor's SDK (see README.md).
 *
 * Every entry returns an NVSDK_NGX_Result: a failure when
 * (result & 0xFFF00000) == 0xBAD00000, success otherwise (1 is plain success). */
#ifndef QEL_NGX_NGX_SDK_H
#define QEL_NGX_NGX_SDK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef NVSDK_NGX_API
#define NVSDK_NGX_API
#endif

#if defined(_WIN32)
typedef wchar_t NVSDK_NGX_WChar;
#elif defined(__cplusplus)
typedef char16_t NVSDK_NGX_WChar;
#else
typedef uint16_t NVSDK_NGX_WChar;
#endif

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
typedef void (*NVSDK_NGX_VkVoidFunction)(void);
typedef NVSDK_NGX_VkVoidFunction (*NVSDK_NGX_PFN_vkGetInstanceProcAddr)(struct VkInstance_T*, const char*);
typedef NVSDK_NGX_VkVoidFunction (*NVSDK_NGX_PFN_vkGetDeviceProcAddr)(struct VkDevice_T*, const char*);

typedef uint32_t NVSDK_NGX_Result;
#define NVSDK_NGX_Result_Success 0x1u
#define NVSDK_NGX_Result_Fail 0xBAD00000u

#define NVSDK_NGX_VERSION_API 0x15u
#define NVSDK_NGX_Feature_SuperSampling 1u
#define NVSDK_NGX_ENGINE_TYPE_CUSTOM 0u
#define NVSDK_NGX_Application_Identifier_Type_Project_Id 1u
#define NVSDK_NGX_Resource_VK_Type_VK_IMAGEVIEW 0u

typedef struct NVSDK_NGX_Parameter NVSDK_NGX_Parameter;
typedef struct NVSDK_NGX_Handle NVSDK_NGX_Handle;

/* Called for each log line at or below the minimum level, on any thread. */
typedef void (*NVSDK_NGX_AppLogCallback)(const char* message, uint32_t level, uint32_t source_feature);
typedef void (*NVSDK_NGX_ProgressCallback)(float progress, int* should_cancel);
/* Stored in the capability parameters under "DLSSOptimalSettingsCallback". */
typedef NVSDK_NGX_Result (*NVSDK_NGX_OptimalSettingsCallback)(NVSDK_NGX_Parameter* params);

typedef struct NVSDK_NGX_PathListInfo {
    const NVSDK_NGX_WChar* const* paths; /* NULL when there are none */
    uint32_t count;
} NVSDK_NGX_PathListInfo;

typedef struct NVSDK_NGX_LoggingInfo {
    NVSDK_NGX_AppLogCallback callback;
    uint32_t minimum_level; /* 0 off, 1 on, 2 verbose */
    uint8_t disable_other_sinks;
} NVSDK_NGX_LoggingInfo;

typedef struct NVSDK_NGX_FeatureCommonInfo {
    NVSDK_NGX_PathListInfo path_list;
    void* internal_data;
    NVSDK_NGX_LoggingInfo logging;
} NVSDK_NGX_FeatureCommonInfo;

typedef struct NVSDK_NGX_ProjectIdDescription {
    const char* project_id;
    uint32_t engine_type;
    const char* engine_version;
} NVSDK_NGX_ProjectIdDescription;

typedef struct NVSDK_NGX_FeatureDiscoveryInfo {
    uint32_t sdk_version;
    uint32_t feature_id;
    uint32_t identifier_type;
    NVSDK_NGX_ProjectIdDescription project;
    const NVSDK_NGX_WChar* app_data_path;
    const NVSDK_NGX_FeatureCommonInfo* common_info;
} NVSDK_NGX_FeatureDiscoveryInfo;

/* 264 bytes; the caller zeroes it before the query. */
typedef struct NVSDK_NGX_FeatureRequirement {
    uint32_t feature_supported; /* 0 supported, else a set of reasons */
    uint32_t min_hw_architecture;
    char min_os_version[256];
} NVSDK_NGX_FeatureRequirement;

/* 260 bytes, the layout of VkExtensionProperties. */
typedef struct NVSDK_NGX_VkExtensionProperties {
    char name[256];
    uint32_t spec_version;
} NVSDK_NGX_VkExtensionProperties;

typedef struct NVSDK_NGX_VkSubresourceRange {
    uint32_t aspect_mask;
    uint32_t base_mip_level;
    uint32_t level_count;
    uint32_t base_array_layer;
    uint32_t layer_count;
} NVSDK_NGX_VkSubresourceRange;

typedef struct NVSDK_NGX_ImageViewInfo_VK {
    struct VkImageView_T* image_view;
    struct VkImage_T* image;
    NVSDK_NGX_VkSubresourceRange subresource_range;
    uint32_t format;
    uint32_t width;
    uint32_t height;
} NVSDK_NGX_ImageViewInfo_VK;

/* A Vulkan resource handed to NGX by pointer; lives as long as NGX may read it. */
typedef struct NVSDK_NGX_Resource_VK {
    NVSDK_NGX_ImageViewInfo_VK image_view_info;
    uint32_t type; /* NVSDK_NGX_Resource_VK_Type_VK_IMAGEVIEW */
    uint8_t read_write;
} NVSDK_NGX_Resource_VK;

/* Parameter objects: typed set and get by name. A get that finds nothing
 * returns a failure and leaves *value as it was. */
NVSDK_NGX_API void NVSDK_NGX_Parameter_SetUI(NVSDK_NGX_Parameter* p, const char* name, uint32_t value);
NVSDK_NGX_API void NVSDK_NGX_Parameter_SetI(NVSDK_NGX_Parameter* p, const char* name, int32_t value);
NVSDK_NGX_API void NVSDK_NGX_Parameter_SetF(NVSDK_NGX_Parameter* p, const char* name, float value);
NVSDK_NGX_API void NVSDK_NGX_Parameter_SetVoidPointer(NVSDK_NGX_Parameter* p, const char* name, void* value);
NVSDK_NGX_API void NVSDK_NGX_Parameter_SetD3d12Resource(NVSDK_NGX_Parameter* p, const char* name,
                                                        struct ID3D12Resource* value);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_Parameter_GetUI(NVSDK_NGX_Parameter* p, const char* name,
                                                         uint32_t* value);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_Parameter_GetI(NVSDK_NGX_Parameter* p, const char* name,
                                                        int32_t* value);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_Parameter_GetF(NVSDK_NGX_Parameter* p, const char* name,
                                                        float* value);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_Parameter_GetVoidPointer(NVSDK_NGX_Parameter* p, const char* name,
                                                                  void** value);

/* Direct3D 12 */
NVSDK_NGX_API NVSDK_NGX_Result
NVSDK_NGX_D3D12_Init_with_ProjectID(const char* project_id, uint32_t engine_type, const char* engine_version,
                                    const NVSDK_NGX_WChar* app_data_path, struct ID3D12Device* device,
                                    const NVSDK_NGX_FeatureCommonInfo* common_info, uint32_t sdk_version);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_D3D12_Shutdown1(struct ID3D12Device* device);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_D3D12_GetCapabilityParameters(NVSDK_NGX_Parameter** out);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_D3D12_AllocateParameters(NVSDK_NGX_Parameter** out);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_D3D12_DestroyParameters(NVSDK_NGX_Parameter* params);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_D3D12_GetFeatureRequirements(
    struct IDXGIAdapter* adapter, const NVSDK_NGX_FeatureDiscoveryInfo* discovery,
    NVSDK_NGX_FeatureRequirement* requirement);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_D3D12_CreateFeature(struct ID3D12GraphicsCommandList* command_list,
                                                             uint32_t feature, NVSDK_NGX_Parameter* params,
                                                             NVSDK_NGX_Handle** out_handle);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_D3D12_EvaluateFeature(struct ID3D12GraphicsCommandList* command_list,
                                                               const NVSDK_NGX_Handle* handle,
                                                               const NVSDK_NGX_Parameter* params,
                                                               NVSDK_NGX_ProgressCallback progress);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_D3D12_ReleaseFeature(NVSDK_NGX_Handle* handle);

/* Vulkan */
NVSDK_NGX_API NVSDK_NGX_Result
NVSDK_NGX_VULKAN_Init_with_ProjectID(const char* project_id, uint32_t engine_type, const char* engine_version,
                                     const NVSDK_NGX_WChar* app_data_path, struct VkInstance_T* instance,
                                     struct VkPhysicalDevice_T* physical_device, struct VkDevice_T* device,
                                     NVSDK_NGX_PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                     NVSDK_NGX_PFN_vkGetDeviceProcAddr get_device_proc_addr,
                                     const NVSDK_NGX_FeatureCommonInfo* common_info, uint32_t sdk_version);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_Shutdown1(struct VkDevice_T* device);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetCapabilityParameters(NVSDK_NGX_Parameter** out);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_AllocateParameters(NVSDK_NGX_Parameter** out);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_DestroyParameters(NVSDK_NGX_Parameter* params);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetFeatureRequirements(
    struct VkInstance_T* instance, struct VkPhysicalDevice_T* physical_device,
    const NVSDK_NGX_FeatureDiscoveryInfo* discovery, NVSDK_NGX_FeatureRequirement* requirement);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetFeatureInstanceExtensionRequirements(
    const NVSDK_NGX_FeatureDiscoveryInfo* discovery, uint32_t* count,
    NVSDK_NGX_VkExtensionProperties** properties);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetFeatureDeviceExtensionRequirements(
    struct VkInstance_T* instance, struct VkPhysicalDevice_T* physical_device,
    const NVSDK_NGX_FeatureDiscoveryInfo* discovery, uint32_t* count,
    NVSDK_NGX_VkExtensionProperties** properties);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_CreateFeature1(struct VkDevice_T* device,
                                                               struct VkCommandBuffer_T* command_buffer,
                                                               uint32_t feature, NVSDK_NGX_Parameter* params,
                                                               NVSDK_NGX_Handle** out_handle);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_EvaluateFeature(struct VkCommandBuffer_T* command_buffer,
                                                                const NVSDK_NGX_Handle* handle,
                                                                const NVSDK_NGX_Parameter* params,
                                                                NVSDK_NGX_ProgressCallback progress);
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_ReleaseFeature(NVSDK_NGX_Handle* handle);

#ifdef __cplusplus
}
#endif

#endif
