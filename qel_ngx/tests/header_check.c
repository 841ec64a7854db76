/* The public header must stay plain C for C renderers. */
#include "qel_ngx.h"

_Static_assert(sizeof(qel_ngx_config) == 40, "qel_ngx_config");
_Static_assert(sizeof(qel_ngx_vk_init) == 40, "qel_ngx_vk_init");
_Static_assert(sizeof(qel_ngx_create_params) == 32, "qel_ngx_create_params");
_Static_assert(sizeof(qel_ngx_eval_params) == 40, "qel_ngx_eval_params");
_Static_assert(sizeof(qel_ngx_dx12_resources) == 32, "qel_ngx_dx12_resources");
_Static_assert(sizeof(qel_ngx_vk_resources) == 128, "qel_ngx_vk_resources");
_Static_assert(sizeof(qel_ngx_caps_info) == 24, "qel_ngx_caps_info");
_Static_assert(sizeof(qel_ngx_optimal_settings) == 32, "qel_ngx_optimal_settings");
_Static_assert(sizeof(qel_ngx_feature_desc) == 232, "qel_ngx_feature_desc");

/* Called from the C++ tests so the C compiler's view is linked in. */
uint32_t qel_ngx_c_abi_version(void) {
    return qel_ngx_abi_version();
}
