// Contexts: NGX initialised for one device, with its capability parameters.
// Callers have checked every pointer and cleared *out (the entry frame).
#pragma once

#include <cstdint>

#include "qel_ngx.h"

namespace qel {

uint32_t init_dx12(const qel_ngx_config& config, ID3D12Device* device, qel_ngx_context** out);
uint32_t init_vk(const qel_ngx_config& config, const qel_ngx_vk_init& vk_init, qel_ngx_context** out);
// Frees the context whatever NGX returns.
uint32_t shutdown(qel_ngx_context* ctx);
uint32_t read_caps(qel_ngx_context& ctx, qel_ngx_caps_info& out);
uint32_t optimal_settings(qel_ngx_context& ctx, uint32_t output_width, uint32_t output_height,
                          int32_t perf_quality, qel_ngx_optimal_settings& out);

} // namespace qel
