// The refusals every export makes before its work: a missing argument, and
// an evaluation on a context of the other graphics interface. A refusal does
// nothing else: NGX is not called, nothing is logged, *out is not written
// (except where the frame clears it first).
#include <functional>

#include "support.h"

namespace {

using namespace qel_test;

// Non-null values pre-stored in the out slots, so any write by a refusing export, even of null,
// shows up as a change.
auto* const kSentinelContext = fake<qel_ngx_context>(0x5EED0);
auto* const kSentinelFeature = fake<qel_ngx_feature>(0x5EED8);

// Holds everything a refusal might touch; the test copies it for each case, so a case that edits a
// member such as vk_init starts from the original.
struct Env {
    qel_ngx_context* dx = nullptr;
    qel_ngx_context* vk = nullptr;
    qel_ngx_feature* dx_feature = nullptr;
    qel_ngx_feature* vk_feature = nullptr;
    qel_ngx_config config = default_config();
    qel_ngx_vk_init vk_init = fake_vk_init();
    // Render size 64×64, output size 128×128 and perf_quality 2, with the rest 0, in field order.
    qel_ngx_create_params create_params{64, 64, 128, 128, 2, 0, 0, 0};
    qel_ngx_eval_params eval{};
    qel_ngx_dx12_resources dx_resources{};
    qel_ngx_vk_resources vk_resources{};
    qel_ngx_caps_info caps{};
    qel_ngx_optimal_settings optimal{};
    qel_ngx_feature_desc desc{};
    // word and text start at zero and the loop expects them unchanged, so an export that wrote a
    // count or a string before refusing would fail.
    uint32_t word = 0;
    char text[8] = {};
    qel_ngx_context* out_context = kSentinelContext;
    qel_ngx_feature* out_feature = kSentinelFeature;
};

ID3D12Device* const kDevice = fake<ID3D12Device>(0x1000);
IDXGIAdapter* const kAdapter = fake<IDXGIAdapter>(0x1400);
VkInstance_T* const kInstance = fake<VkInstance_T>(0x1100);
VkPhysicalDevice_T* const kPhysical = fake<VkPhysicalDevice_T>(0x1200);
// One fake address typed three ways, so the untyped, D3D12 and Vulkan command-list arguments
// differ only in type.
void* const kCommandList = fake<void>(0x2000);
auto* const kDxList = fake<ID3D12GraphicsCommandList>(0x2000);
auto* const kVkList = fake<VkCommandBuffer_T>(0x2000);

// One refusal: a label for the trace, the call on a private Env copy, the code it must return, and
// whether out_context is expected to be cleared.
struct RefusalCase {
    const char* what;
    std::function<uint32_t(Env&)> call;
    uint32_t expected;
    bool clears_out_context; // the frame stores NULL before the refusal
};

// Each pointer argument of each export is nulled in turn; the context and feature arguments are
// filled at test start, so only the nulled one is missing.
const RefusalCase kRefusals[] = {
    {"init_dx12 config", [](Env& e) { return qel_ngx_init_dx12(nullptr, kDevice, &e.out_context); },
     QEL_NULL_ARG, false},
    {"init_dx12 device", [](Env& e) { return qel_ngx_init_dx12(&e.config, nullptr, &e.out_context); },
     QEL_NULL_ARG, false},
    {"init_dx12 out", [](Env& e) { return qel_ngx_init_dx12(&e.config, kDevice, nullptr); }, QEL_NULL_ARG,
     false},
    {"init_vk config", [](Env& e) { return qel_ngx_init_vk(nullptr, &e.vk_init, &e.out_context); },
     QEL_NULL_ARG, false},
    {"init_vk vk_init", [](Env& e) { return qel_ngx_init_vk(&e.config, nullptr, &e.out_context); },
     QEL_NULL_ARG, false},
    {"init_vk out", [](Env& e) { return qel_ngx_init_vk(&e.config, &e.vk_init, nullptr); }, QEL_NULL_ARG,
     false},
    {"init_vk instance 0",
     [](Env& e) {
         // A zero handle inside an otherwise valid vk_init is refused after the out slot was
         // cleared, so these three cases expect out_context to be null.
         e.vk_init.instance = nullptr;
         return qel_ngx_init_vk(&e.config, &e.vk_init, &e.out_context);
     },
     QEL_NULL_ARG, true},
    {"init_vk physical_device 0",
     [](Env& e) {
         e.vk_init.physical_device = nullptr;
         return qel_ngx_init_vk(&e.config, &e.vk_init, &e.out_context);
     },
     QEL_NULL_ARG, true},
    {"init_vk device 0",
     [](Env& e) {
         e.vk_init.device = nullptr;
         return qel_ngx_init_vk(&e.config, &e.vk_init, &e.out_context);
     },
     QEL_NULL_ARG, true},
    {"shutdown ctx", [](Env&) { return qel_ngx_shutdown(nullptr); }, QEL_NULL_ARG, false},
    {"caps ctx", [](Env& e) { return qel_ngx_caps(nullptr, &e.caps); }, QEL_NULL_ARG, false},
    {"caps out", [](Env& e) { return qel_ngx_caps(e.dx, nullptr); }, QEL_NULL_ARG, false},
    {"optimal ctx", [](Env& e) { return qel_ngx_optimal(nullptr, 1, 1, 0, &e.optimal); }, QEL_NULL_ARG,
     false},
    {"optimal out", [](Env& e) { return qel_ngx_optimal(e.dx, 1, 1, 0, nullptr); }, QEL_NULL_ARG, false},
    {"dx12_requirements config",
     [](Env& e) { return qel_ngx_dx12_requirements(nullptr, kAdapter, &e.word, nullptr); }, QEL_NULL_ARG,
     false},
    {"dx12_requirements adapter",
     [](Env& e) { return qel_ngx_dx12_requirements(&e.config, nullptr, &e.word, nullptr); }, QEL_NULL_ARG,
     false},
    {"dx12_requirements feature_supported",
     [](Env& e) { return qel_ngx_dx12_requirements(&e.config, kAdapter, nullptr, &e.word); }, QEL_NULL_ARG,
     false},
    {"vk_requirements config",
     [](Env& e) { return qel_ngx_vk_requirements(nullptr, kInstance, kPhysical, &e.word, nullptr); },
     QEL_NULL_ARG, false},
    {"vk_requirements instance",
     [](Env& e) { return qel_ngx_vk_requirements(&e.config, nullptr, kPhysical, &e.word, nullptr); },
     QEL_NULL_ARG, false},
    {"vk_requirements physical_device",
     [](Env& e) { return qel_ngx_vk_requirements(&e.config, kInstance, nullptr, &e.word, nullptr); },
     QEL_NULL_ARG, false},
    {"vk_requirements feature_supported",
     [](Env& e) { return qel_ngx_vk_requirements(&e.config, kInstance, kPhysical, nullptr, &e.word); },
     QEL_NULL_ARG, false},
    {"vk_instance_extensions config",
     [](Env& e) { return qel_ngx_vk_instance_extensions(nullptr, e.text, 8, &e.word); }, QEL_NULL_ARG, false},
    {"vk_instance_extensions needed",
     [](Env& e) { return qel_ngx_vk_instance_extensions(&e.config, e.text, 8, nullptr); }, QEL_NULL_ARG,
     false},
    {"vk_device_extensions config",
     [](Env& e) { return qel_ngx_vk_device_extensions(nullptr, kInstance, kPhysical, e.text, 8, &e.word); },
     QEL_NULL_ARG, false},
    {"vk_device_extensions instance",
     [](Env& e) { return qel_ngx_vk_device_extensions(&e.config, nullptr, kPhysical, e.text, 8, &e.word); },
     QEL_NULL_ARG, false},
    {"vk_device_extensions physical_device",
     [](Env& e) { return qel_ngx_vk_device_extensions(&e.config, kInstance, nullptr, e.text, 8, &e.word); },
     QEL_NULL_ARG, false},
    {"vk_device_extensions needed",
     [](Env& e) { return qel_ngx_vk_device_extensions(&e.config, kInstance, kPhysical, e.text, 8, nullptr); },
     QEL_NULL_ARG, false},
    {"create ctx",
     [](Env& e) { return qel_ngx_create(nullptr, kCommandList, &e.create_params, &e.out_feature); },
     QEL_NULL_ARG, false},
    {"create command_list",
     [](Env& e) { return qel_ngx_create(e.dx, nullptr, &e.create_params, &e.out_feature); }, QEL_NULL_ARG,
     false},
    {"create create_params",
     [](Env& e) { return qel_ngx_create(e.dx, kCommandList, nullptr, &e.out_feature); }, QEL_NULL_ARG, false},
    {"create out", [](Env& e) { return qel_ngx_create(e.dx, kCommandList, &e.create_params, nullptr); },
     QEL_NULL_ARG, false},
    {"evaluate_dx12 ctx",
     [](Env& e) { return qel_ngx_evaluate_dx12(nullptr, e.dx_feature, kDxList, &e.dx_resources, &e.eval); },
     QEL_NULL_ARG, false},
    {"evaluate_dx12 feature",
     [](Env& e) { return qel_ngx_evaluate_dx12(e.dx, nullptr, kDxList, &e.dx_resources, &e.eval); },
     QEL_NULL_ARG, false},
    {"evaluate_dx12 command_list",
     [](Env& e) { return qel_ngx_evaluate_dx12(e.dx, e.dx_feature, nullptr, &e.dx_resources, &e.eval); },
     QEL_NULL_ARG, false},
    {"evaluate_dx12 resources",
     [](Env& e) { return qel_ngx_evaluate_dx12(e.dx, e.dx_feature, kDxList, nullptr, &e.eval); },
     QEL_NULL_ARG, false},
    {"evaluate_dx12 eval",
     [](Env& e) { return qel_ngx_evaluate_dx12(e.dx, e.dx_feature, kDxList, &e.dx_resources, nullptr); },
     QEL_NULL_ARG, false},
    // The argument check comes before the graphics interface check.
    {"evaluate_dx12 eval on a Vulkan context",
     [](Env& e) { return qel_ngx_evaluate_dx12(e.vk, e.vk_feature, kDxList, &e.dx_resources, nullptr); },
     QEL_NULL_ARG, false},
    {"evaluate_dx12 on a Vulkan context",
     [](Env& e) { return qel_ngx_evaluate_dx12(e.vk, e.vk_feature, kDxList, &e.dx_resources, &e.eval); },
     QEL_WRONG_API, false},
    {"evaluate_vk ctx",
     [](Env& e) { return qel_ngx_evaluate_vk(nullptr, e.vk_feature, kVkList, &e.vk_resources, &e.eval); },
     QEL_NULL_ARG, false},
    {"evaluate_vk feature",
     [](Env& e) { return qel_ngx_evaluate_vk(e.vk, nullptr, kVkList, &e.vk_resources, &e.eval); },
     QEL_NULL_ARG, false},
    {"evaluate_vk command_list",
     [](Env& e) { return qel_ngx_evaluate_vk(e.vk, e.vk_feature, nullptr, &e.vk_resources, &e.eval); },
     QEL_NULL_ARG, false},
    {"evaluate_vk resources",
     [](Env& e) { return qel_ngx_evaluate_vk(e.vk, e.vk_feature, kVkList, nullptr, &e.eval); }, QEL_NULL_ARG,
     false},
    {"evaluate_vk eval",
     [](Env& e) { return qel_ngx_evaluate_vk(e.vk, e.vk_feature, kVkList, &e.vk_resources, nullptr); },
     QEL_NULL_ARG, false},
    {"evaluate_vk on a Direct3D 12 context",
     [](Env& e) { return qel_ngx_evaluate_vk(e.dx, e.dx_feature, kVkList, &e.vk_resources, &e.eval); },
     QEL_WRONG_API, false},
    {"feature_info ctx", [](Env& e) { return qel_ngx_feature_info(nullptr, e.dx_feature, &e.desc); },
     QEL_NULL_ARG, false},
    {"feature_info feature", [](Env& e) { return qel_ngx_feature_info(e.dx, nullptr, &e.desc); },
     QEL_NULL_ARG, false},
    {"feature_info out", [](Env& e) { return qel_ngx_feature_info(e.dx, e.dx_feature, nullptr); },
     QEL_NULL_ARG, false},
    {"release ctx", [](Env& e) { return qel_ngx_release(nullptr, e.dx_feature); }, QEL_NULL_ARG, false},
    {"release feature", [](Env& e) { return qel_ngx_release(e.dx, nullptr); }, QEL_NULL_ARG, false},
};

// Adds nothing to BridgeTest.
class EntryFrame : public BridgeTest {};

// Runs every row of kRefusals against live contexts and features of both interfaces, so a refusal
// cannot pass merely because its other arguments were also invalid.
TEST_F(EntryFrame, RefusalsDoNothingElse) {
    Env env;
    env.dx = init_d3d12();
    env.vk = init_vulkan();
    env.dx_feature = create(env.dx);
    env.vk_feature = create(env.vk);
    // Installing the capture after setup keeps the log lines of initialisation and creation out of
    // the check.
    LogCapture log;
    ASSERT_EQ(log.install(7), QEL_NGX_SUCCESS);

    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        // Copying restores the sentinels and zeroed outputs for each case.
        Env e = env;
        // An unchanged event count shows that the refusal returned before any NGX call.
        uint32_t before = standin_event_count();
        EXPECT_EQ(c.call(e), c.expected);
        EXPECT_EQ(standin_event_count(), before) << "NGX was called";
        EXPECT_TRUE(log.lines().empty()) << "a line was logged";
        // out_context may be null only for rows that mark the early clear; otherwise it must still
        // hold the sentinel.
        EXPECT_EQ(e.out_context, c.clears_out_context ? nullptr : kSentinelContext);
        EXPECT_EQ(e.out_feature, kSentinelFeature);
        EXPECT_EQ(e.word, 0u);
        EXPECT_EQ(e.text[0], 0);
    }
    // Nothing the refusals touched was changed behind the handles either.
    qel_ngx_set_log(nullptr, nullptr, 1);
    // Both features created before the loop are still live, so neither release row freed one.
    EXPECT_EQ(standin_live_features(), 2u);
}

// set_log validates no argument: a null sink, an arbitrary non-null pointer and the largest level
// all return success.
TEST_F(EntryFrame, SetLogChecksNothing) {
    EXPECT_EQ(qel_ngx_set_log(nullptr, nullptr, 0), QEL_NGX_SUCCESS);
    EXPECT_EQ(qel_ngx_set_log(nullptr, fake<void>(1), 0xFFFFFFFFu), QEL_NGX_SUCCESS);
}

// Unlike a refusal, a failure returned by NGX after the argument checks leaves null in the out
// slot rather than the sentinel.
TEST_F(EntryFrame, FailureAfterTheChecksLeavesOutNull) {
    // Scripts NGX initialisation to fail with 0xBAD00002, which both init paths must return
    // unchanged.
    standin_script(STANDIN_OP_INIT, 0xBAD00002u);
    qel_ngx_config config = default_config();
    qel_ngx_context* ctx = kSentinelContext;
    EXPECT_EQ(qel_ngx_init_dx12(&config, fake_d3d12_device(), &ctx), 0xBAD00002u);
    EXPECT_EQ(ctx, nullptr);
    ctx = kSentinelContext;
    EXPECT_EQ(qel_ngx_init_vk(&config, &fake_vk_init(), &ctx), 0xBAD00002u);
    EXPECT_EQ(ctx, nullptr);

    // Restores a successful initialisation so that the context for the create check can be made.
    standin_script(STANDIN_OP_INIT, QEL_NGX_SUCCESS);
    qel_ngx_context* dx = init_d3d12();
    // Scripts feature creation to fail; qel_ngx_create must return that code and store null in
    // feature.
    standin_script(STANDIN_OP_CREATE, 0xBAD0000Bu);
    qel_ngx_create_params params{64, 64, 128, 128, 2, 0, 0, 0};
    qel_ngx_feature* feature = kSentinelFeature;
    EXPECT_EQ(qel_ngx_create(dx, kCommandList, &params, &feature), 0xBAD0000Bu);
    EXPECT_EQ(feature, nullptr);
}

} // namespace
