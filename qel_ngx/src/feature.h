// Features: one DLSS super-resolution instance each. Callers have checked
// every pointer, cleared *out and matched the context's graphics interface.
#pragma once

#include <cstdint>

#include "qel_ngx.h"

namespace qel {

uint32_t create_feature(qel_ngx_context& ctx, void* command_list, const qel_ngx_create_params& create_params,
                        qel_ngx_feature** out);
// The evaluations run every frame: they allocate nothing and take no lock.
uint32_t evaluate_dx12(qel_ngx_feature& feature, ID3D12GraphicsCommandList* command_list,
                       const qel_ngx_dx12_resources& resources, const qel_ngx_eval_params& eval);
uint32_t evaluate_vk(qel_ngx_feature& feature, VkCommandBuffer_T* command_list,
                     const qel_ngx_vk_resources& resources, const qel_ngx_eval_params& eval);
uint32_t feature_info(qel_ngx_feature& feature, qel_ngx_feature_desc& out);
// Frees the feature whatever NGX returns.
uint32_t release_feature(qel_ngx_context& ctx, qel_ngx_feature* feature);

} // namespace qel
