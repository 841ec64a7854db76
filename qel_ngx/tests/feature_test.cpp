// Feature creation, evaluation, information and release, checked by the
// parameters the NGX stand-in recorded, in order.
#include <cmath>
#include <limits>
#include <string>

#include "support.h"

namespace {

using namespace qel_test;

// Builds the ordered list of parameter writes the bridge must make on the newly allocated
// parameter object before it creates a feature. Tests compare whole vectors, so both the values
// and their order count. The node masks are fixed at 1 and output subrects are switched off. The
// one preset hint from c is written under all six quality-mode names. The last create-params value
// (0xFEED in the first test) appears nowhere in this list.
std::vector<Set> creation_sets(const qel_ngx_create_params& c) {
    return {
        ui("CreationNodeMask", 1),
        ui("VisibilityNodeMask", 1),
        ui("Width", c.render_width),
        ui("Height", c.render_height),
        ui("OutWidth", c.output_width),
        ui("OutHeight", c.output_height),
        si("PerfQualityValue", c.perf_quality),
        si("DLSS.Feature.Create.Flags", c.feature_flags),
        si("DLSS.Enable.Output.Subrects", 0),
        ui("DLSS.Hint.Render.Preset.DLAA", c.preset_hint),
        ui("DLSS.Hint.Render.Preset.Quality", c.preset_hint),
        ui("DLSS.Hint.Render.Preset.Balanced", c.preset_hint),
        ui("DLSS.Hint.Render.Preset.Performance", c.preset_hint),
        ui("DLSS.Hint.Render.Preset.UltraPerformance", c.preset_hint),
        ui("DLSS.Hint.Render.Preset.UltraQuality", c.preset_hint),
    };
}

// What set_eval_params sends for `e`, with the 0.0-means-1.0 values already
// resolved by the caller.
std::vector<Set> eval_sets(const qel_ngx_eval_params& e, float mv_x, float mv_y, float pre, float scale) {
    // Produces the 26 frame writes that follow the four resource writes of every evaluation.
    // Sharpness is always 0, the three optional textures are null and every subrect base is 0. The
    // render subrect takes e's render size. Only the four resolved scale and exposure values come
    // from the arguments. Together with the four resources this gives the 30 writes the Vulkan
    // test counts.
    return {
        f32("Jitter.Offset.X", e.jitter_x),
        f32("Jitter.Offset.Y", e.jitter_y),
        f32("Sharpness", 0.0f),
        si("Reset", e.reset),
        f32("MV.Scale.X", mv_x),
        f32("MV.Scale.Y", mv_y),
        ptr("TransparencyMask", nullptr),
        ptr("ExposureTexture", nullptr),
        ptr("DLSS.Input.Bias.Current.Color.Mask", nullptr),
        ui("DLSS.Input.Color.Subrect.Base.X", 0),
        ui("DLSS.Input.Color.Subrect.Base.Y", 0),
        ui("DLSS.Input.Depth.Subrect.Base.X", 0),
        ui("DLSS.Input.Depth.Subrect.Base.Y", 0),
        ui("DLSS.Input.MV.Subrect.Base.X", 0),
        ui("DLSS.Input.MV.Subrect.Base.Y", 0),
        ui("DLSS.Input.Translucency.Subrect.Base.X", 0),
        ui("DLSS.Input.Translucency.Subrect.Base.Y", 0),
        ui("DLSS.Input.Bias.Current.Color.Subrect.Base.X", 0),
        ui("DLSS.Input.Bias.Current.Color.Subrect.Base.Y", 0),
        ui("DLSS.Output.Subrect.Base.X", 0),
        ui("DLSS.Output.Subrect.Base.Y", 0),
        ui("DLSS.Render.Subrect.Dimensions.Width", e.render_width),
        ui("DLSS.Render.Subrect.Dimensions.Height", e.render_height),
        f32("DLSS.Pre.Exposure", pre),
        f32("DLSS.Exposure.Scale", scale),
        f32("FrameTimeDeltaInMsec", e.frame_time_ms),
    };
}

// Shared evaluation input. Its scales and exposures are non-zero, so the tests expect them to be
// sent unchanged as 2, 3, 1.5 and 0.75. The zero-means-one rule is tested separately, on a copy
// with those four fields overwritten.
const qel_ngx_eval_params kEval{0.25f, -0.5f, 2.0f, 3.0f, 1280, 720, 1, 1.5f, 0.75f, 16.6f};

class Features : public BridgeTest {};

TEST_F(Features, CreationSetsEveryParameterInOrder) {
    // The log line below shows the fifth to seventh values as quality 1, preset 11 and flags 0x8.
    // The last value is sent nowhere, yet the memcmp on the description proves it is still kept
    // byte for byte.
    const qel_ngx_create_params params{1280, 720, 2560, 1440, 1, 11, 8, 0xFEEDu};
    for (bool d3d12 : {true, false}) {
        SCOPED_TRACE(d3d12 ? "D3D12" : "Vulkan");
        qel_ngx_context* ctx = d3d12 ? init_d3d12() : init_vulkan();
        // Events recorded before this point belong to initialisation; index_of_call and
        // sets_between only look from here on.
        size_t before = events().size();
        LogCapture log;
        log.install(1);
        qel_ngx_feature* feature = create(ctx, params);

        std::vector<Event> all = events();
        // A search that finds nothing yields all.size(), and the ASSERT_LT below turns that into a
        // failure instead of an out-of-range index.
        size_t allocate = index_of_call(all, STANDIN_OP_ALLOCATE, before);
        size_t creation = index_of_call(all, STANDIN_OP_CREATE, before);
        ASSERT_LT(creation, all.size());
        ASSERT_EQ(allocate, before) << "the parameters are allocated first";
        // The allocation's first argument is the parameter object. Every write between allocation
        // and creation must target it, and creation receives it as its third argument.
        uint64_t object = all[allocate].args[0];
        EXPECT_EQ(all[allocate].api, d3d12 ? uint32_t(STANDIN_API_D3D12) : uint32_t(STANDIN_API_VULKAN));
        EXPECT_EQ(sets_between(all, allocate, creation), creation_sets(params));
        for (size_t i = allocate + 1; i < creation; ++i) {
            EXPECT_EQ(all[i].object, object);
        }
        const Event& call = all[creation];
        EXPECT_EQ(call.api, d3d12 ? uint32_t(STANDIN_API_D3D12) : uint32_t(STANDIN_API_VULKAN));
        EXPECT_EQ(call.args[0], 0x2000u); // command list
        EXPECT_EQ(call.args[1], 1u);      // DLSS super resolution
        EXPECT_EQ(call.args[2], object);
        // Vulkan creation also names the device from the fake Vulkan setup, while D3D12 passes 0
        // in that slot.
        EXPECT_EQ(call.args[3], d3d12 ? 0u : bits_of(fake_vk_init().device));
        // On success the parameter object is not destroyed here. It stays in use with the feature,
        // and the evaluation tests read values back from it.
        EXPECT_EQ(creation + 1, all.size()) << "nothing after the creation";
        // The flags print in hexadecimal without padding, while the result prints as eight hex
        // digits; 0x00000001 is the success value.
        EXPECT_EQ(log.texts(), std::vector<std::string>{"qel_ngx: CreateFeature 1280x720 -> "
                                                        "2560x1440 quality 1 preset 11 flags 0x8 "
                                                        "-> 0x00000001"});

        // No "[DLSS] Preset" line has been logged for this feature, so its preset letter and text
        // are still unset.
        qel_ngx_feature_desc desc = info_of(ctx, feature);
        EXPECT_EQ(std::memcmp(&desc.create_params, &params, sizeof params), 0);
        EXPECT_EQ(desc.preset_letter, 0u);
        EXPECT_EQ(desc.reserved, 0u);
        EXPECT_STREQ(desc.preset_text, "");
    }
}

TEST_F(Features, NegativeQualityAndFlagsAreLoggedUnsigned) {
    qel_ngx_context* ctx = init_d3d12();
    LogCapture log;
    log.install(1);
    // Quality and flags are -1 here. The log formats them as unsigned, giving 4294967295 and
    // 0xFFFFFFFF, while the parameter writes keep the signed -1.
    const qel_ngx_create_params params{64, 32, 128, 64, -1, 0, -1, 0};
    size_t before = events().size();
    create(ctx, params);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"qel_ngx: CreateFeature 64x32 -> 128x64 "
                                                    "quality 4294967295 preset 0 flags "
                                                    "0xFFFFFFFF -> 0x00000001"});
    std::vector<Event> all = events();
    std::vector<Set> sets = sets_between(all, before, all.size());
    // In creation_sets order, indices 6 and 7 are PerfQualityValue and DLSS.Feature.Create.Flags;
    // the size check keeps that indexing in range.
    ASSERT_GE(sets.size(), 8u);
    EXPECT_EQ(sets[6], si("PerfQualityValue", -1));
    EXPECT_EQ(sets[7], si("DLSS.Feature.Create.Flags", -1));
}

TEST_F(Features, FailedCreationsLeaveNothingBehind) {
    struct Case {
        const char* what;
        uint32_t allocate_result;
        bool allocate_null;
        uint32_t create_result;
        bool create_null;
        uint32_t expected;
        const char* line; // nullptr: nothing logged, NGX's creation not reached
    };
    // An allocation error is returned as given, and a successful allocation with no object becomes
    // QEL_NGX_FAIL. Both stop before NGX's creation and log nothing. A creation error is returned
    // as given, and a successful creation with no handle becomes QEL_NGX_FAIL. Both of these log
    // the creation line and destroy the parameter object.
    const Case cases[] = {
        {"allocation fails", 0xBAD0000Du, false, QEL_NGX_SUCCESS, false, 0xBAD0000Du, nullptr},
        {"allocation gives no object", QEL_NGX_SUCCESS, true, QEL_NGX_SUCCESS, false, QEL_NGX_FAIL, nullptr},
        {"creation fails", QEL_NGX_SUCCESS, false, 0xBAD0000Eu, false, 0xBAD0000Eu,
         "qel_ngx: CreateFeature 1280x720 -> 2560x1440 quality 2 preset 0 flags 0x0 -> "
         "0xBAD0000E"},
        {"creation gives no handle", QEL_NGX_SUCCESS, false, QEL_NGX_SUCCESS, true, QEL_NGX_FAIL,
         "qel_ngx: CreateFeature 1280x720 -> 2560x1440 quality 2 preset 0 flags 0x0 -> "
         "0x00000001"},
    };
    for (const Case& c : cases) {
        for (bool d3d12 : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.what << (d3d12 ? " D3D12" : " Vulkan"));
            qel_ngx_context* ctx = d3d12 ? init_d3d12() : init_vulkan();
            // A feature whose preset line must survive a creation that never
            // reaches NGX's creation call.
            qel_ngx_feature* earlier = create(ctx, 2);
            standin_log_now(1, "[DLSS] Preset: W (Quality)");

            standin_script(STANDIN_OP_ALLOCATE, c.allocate_result);
            standin_script_null(STANDIN_OP_ALLOCATE, c.allocate_null);
            standin_script(STANDIN_OP_CREATE, c.create_result);
            standin_script_null(STANDIN_OP_CREATE, c.create_null);
            // Baseline count of live parameter objects, so a leak from this failing creation shows
            // up as a difference.
            uint32_t live_params = standin_live_parameters();
            size_t before = events().size();
            LogCapture log;
            log.install(1);
            const qel_ngx_create_params params{1280, 720, 2560, 1440, 2, 0, 0, 0};
            // out starts as a non-null dummy, so the check below proves the bridge writes nullptr
            // on failure instead of leaving out unchanged.
            qel_ngx_feature* out = fake<qel_ngx_feature>(1);
            EXPECT_EQ(qel_ngx_create(ctx, fake<void>(0x2000), &params, &out), c.expected);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(standin_live_parameters(), live_params) << "parameters left allocated";

            std::vector<Event> all = events();
            // With no log line, NGX's creation was never reached, so the earlier feature's preset
            // state must be untouched.
            if (c.line == nullptr) {
                EXPECT_TRUE(log.texts().empty());
                EXPECT_EQ(index_of_call(all, STANDIN_OP_CREATE, before), all.size());
                EXPECT_EQ(info_of(ctx, earlier).preset_letter, uint32_t('W'));
            } else {
                EXPECT_EQ(log.texts(), std::vector<std::string>{c.line});
                // When creation was reached, the parameter object it received as argument 2 must
                // be destroyed after it.
                size_t creation = index_of_call(all, STANDIN_OP_CREATE, before);
                size_t destroy = index_of_call(all, STANDIN_OP_DESTROY, before);
                ASSERT_LT(destroy, all.size());
                EXPECT_GT(destroy, creation);
                EXPECT_EQ(all[destroy].args[0], all[creation].args[2]);
            }
            // Restores default results so the next iteration's initialisation and helper creation
            // succeed.
            standin_script(STANDIN_OP_ALLOCATE, QEL_NGX_SUCCESS);
            standin_script_null(STANDIN_OP_ALLOCATE, 0);
            standin_script(STANDIN_OP_CREATE, QEL_NGX_SUCCESS);
            standin_script_null(STANDIN_OP_CREATE, 0);
        }
    }
}

TEST_F(Features, ASuccessCodeOtherThanOneIsReturned) {
    qel_ngx_context* ctx = init_d3d12();
    // 0x2 is a non-error code other than QEL_NGX_SUCCESS. The bridge must return it as it came and
    // still hand out a feature.
    standin_script(STANDIN_OP_CREATE, 0x00000002u);
    const qel_ngx_create_params params{64, 64, 128, 128, 2, 0, 0, 0};
    qel_ngx_feature* feature = nullptr;
    EXPECT_EQ(qel_ngx_create(ctx, fake<void>(0x2000), &params, &feature), 0x00000002u);
    ASSERT_NE(feature, nullptr);
    // The feature was made without the create helper, so it is added to features_ by hand.
    features_.push_back({ctx, feature});
}

TEST_F(Features, Direct3D12EvaluationSetsResourcesThenFrameParameters) {
    qel_ngx_context* ctx = init_d3d12();
    qel_ngx_feature* feature = create(ctx);
    // After creation the last call is NGX's creation. Its argument 2 is the parameter object and
    // its argument 4 is the feature handle, which evaluation and release pass back.
    uint64_t object = calls().back().args[2];
    uint64_t handle = calls().back().args[4];
    // The fourth resource is null and is still written, as a null MotionVectors entry.
    qel_ngx_dx12_resources resources{fake<ID3D12Resource>(0xC0), fake<ID3D12Resource>(0xC1),
                                     fake<ID3D12Resource>(0xC2), nullptr};
    // Two frames check that every evaluation writes the full set again, not only the values that
    // changed.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        size_t before = events().size();
        EXPECT_EQ(
            qel_ngx_evaluate_dx12(ctx, feature, fake<ID3D12GraphicsCommandList>(0x2100), &resources, &kEval),
            QEL_NGX_SUCCESS);
        std::vector<Event> all = events();
        size_t call = index_of_call(all, STANDIN_OP_EVALUATE, before);
        // On D3D12 nothing follows the evaluation: unlike on Vulkan, the resource pointers are not
        // cleared afterwards.
        ASSERT_EQ(call, all.size() - 1) << "evaluation is the last event";
        std::vector<Set> expected = {
            d3d12("Color", resources.color),
            d3d12("Output", resources.output),
            d3d12("Depth", resources.depth),
            d3d12("MotionVectors", nullptr),
        };
        for (const Set& s : eval_sets(kEval, 2.0f, 3.0f, 1.5f, 0.75f)) {
            expected.push_back(s);
        }
        EXPECT_EQ(sets_between(all, before, call), expected);
        for (size_t i = before; i < call; ++i) {
            EXPECT_EQ(all[i].object, object);
        }
        EXPECT_EQ(all[call].api, uint32_t(STANDIN_API_D3D12));
        EXPECT_EQ(all[call].args[0], 0x2100u);
        EXPECT_EQ(all[call].args[1], handle);
        EXPECT_EQ(all[call].args[2], object);
        EXPECT_EQ(all[call].args[3], 0u) << "no progress callback";
    }
    // The resources stay named in the feature's parameters.
    uint32_t type = 0;
    uint64_t bits = 0;
    // standin_param_value returns 1 when the object holds the name. The bits are the fake resource
    // address 0xC0.
    ASSERT_EQ(standin_param_value(object, "Color", &type, &bits), 1);
    EXPECT_EQ(bits, 0xC0u);
}

TEST_F(Features, VulkanEvaluationHandsOverImageViewsForTheCallOnly) {
    qel_ngx_context* ctx = init_vulkan();
    qel_ngx_feature* feature = create(ctx);
    uint64_t object = calls().back().args[2];
    // Derives every field from base so that each image's values differ. Base 0xA0 gives 0xA0,
    // 0x140 and 0x1E0 for the third, fifth and sixth fields, and base and base + 1 for the two
    // handles.
    auto image = [](uintptr_t base, uint32_t aspect) {
        return qel_ngx_vk_image{fake<VkImageView_T>(base),          fake<VkImage_T>(base + 1),
                                static_cast<uint32_t>(base & 0xFF), aspect,
                                static_cast<uint32_t>(base * 2),    static_cast<uint32_t>(base * 3)};
    };
    // Depth gets aspect 2. The other images give 0, which the bridge must send as 1.
    qel_ngx_vk_resources resources{image(0xA0, 0), image(0xB0, 0), image(0xD0, 2), image(0xE0, 0)};
    size_t before = events().size();
    EXPECT_EQ(qel_ngx_evaluate_vk(ctx, feature, fake<VkCommandBuffer_T>(0x2200), &resources, &kEval),
              QEL_NGX_SUCCESS);

    std::vector<Event> all = events();
    size_t call = index_of_call(all, STANDIN_OP_EVALUATE, before);
    ASSERT_LT(call, all.size());
    std::vector<Set> sent = sets_between(all, before, call);
    // The 4 resource pointers plus the 26 frame writes of eval_sets.
    ASSERT_EQ(sent.size(), 30u);
    const char* names[] = {"Color", "Output", "Depth", "MotionVectors"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i].name, names[i]);
        EXPECT_EQ(sent[i].type, uint32_t(STANDIN_VALUE_PTR));
        // These point at resource records the bridge builds for the call, so their addresses are
        // unknown. Only a non-null pointer of pointer type is checked here; the contents are
        // checked below.
        EXPECT_NE(sent[i].bits, 0u);
    }
    EXPECT_EQ(std::vector<Set>(sent.begin() + 4, sent.end()), eval_sets(kEval, 2.0f, 3.0f, 1.5f, 0.75f));
    EXPECT_EQ(all[call].api, uint32_t(STANDIN_API_VULKAN));
    EXPECT_EQ(all[call].args[0], 0x2200u);
    EXPECT_EQ(all[call].args[2], object);
    EXPECT_EQ(all[call].args[3], 0u);
    // Afterwards the pointers to the call's records are cleared.
    EXPECT_EQ(sets_between(all, call, all.size()),
              (std::vector<Set>{ptr("Color", nullptr), ptr("Output", nullptr), ptr("Depth", nullptr),
                                ptr("MotionVectors", nullptr)}));

    standin_vk_seen seen[4];
    standin_last_vk_resources(seen);
    const qel_ngx_vk_image* images[] = {&resources.color, &resources.output, &resources.depth,
                                        &resources.motion_vectors};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_EQ(seen[i].present, 1u);
        const NVSDK_NGX_Resource_VK& r = seen[i].resource;
        EXPECT_EQ(r.type, uint32_t(NVSDK_NGX_Resource_VK_Type_VK_IMAGEVIEW));
        EXPECT_EQ(r.image_view_info.image_view, images[i]->image_view);
        EXPECT_EQ(r.image_view_info.image, images[i]->image);
        EXPECT_EQ(r.image_view_info.format, images[i]->view_format);
        EXPECT_EQ(r.image_view_info.width, images[i]->width);
        EXPECT_EQ(r.image_view_info.height, images[i]->height);
        EXPECT_EQ(r.image_view_info.subresource_range.aspect_mask,
                  images[i]->aspect_mask == 0 ? 1u : images[i]->aspect_mask);
        // Each view covers exactly one mip level and one array layer, both starting at 0.
        EXPECT_EQ(r.image_view_info.subresource_range.base_mip_level, 0u);
        EXPECT_EQ(r.image_view_info.subresource_range.level_count, 1u);
        EXPECT_EQ(r.image_view_info.subresource_range.base_array_layer, 0u);
        EXPECT_EQ(r.image_view_info.subresource_range.layer_count, 1u);
        EXPECT_EQ(r.read_write, i == 1 ? 1u : 0u) << "only the output is written";
    }
}

TEST_F(Features, AFailedVulkanEvaluationStillClearsItsResources) {
    qel_ngx_context* ctx = init_vulkan();
    qel_ngx_feature* feature = create(ctx);
    uint64_t object = calls().back().args[2];
    // The evaluation fails, yet all four resource pointers must still be reset to 0.
    standin_script(STANDIN_OP_EVALUATE, 0xBAD0000Au);
    qel_ngx_vk_resources resources{};
    EXPECT_EQ(qel_ngx_evaluate_vk(ctx, feature, fake<VkCommandBuffer_T>(0x2200), &resources, &kEval),
              0xBAD0000Au);
    for (const char* name : {"Color", "Output", "Depth", "MotionVectors"}) {
        uint32_t type = 0;
        // Starts at 1, so reading 0 proves the pointer was actually written.
        uint64_t bits = 1;
        ASSERT_EQ(standin_param_value(object, name, &type, &bits), 1) << name;
        EXPECT_EQ(bits, 0u) << name;
    }
}

TEST_F(Features, ZeroScalesAndExposuresMeanOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float given;
        float sent;
    };
    // Both +0.0 and -0.0 compare equal to zero and are sent as 1. NaN is not equal to zero, so it
    // is sent unchanged, like 2 and -3.5.
    const Case cases[] = {{0.0f, 1.0f}, {-0.0f, 1.0f}, {2.0f, 2.0f}, {-3.5f, -3.5f}, {nan, nan}};
    qel_ngx_context* ctx = init_d3d12();
    qel_ngx_feature* feature = create(ctx);
    qel_ngx_dx12_resources resources{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // A copy of kEval with only the two motion vector scales and the two exposure values
        // replaced.
        qel_ngx_eval_params eval = kEval;
        eval.mv_scale_x = c.given;
        eval.mv_scale_y = c.given;
        eval.pre_exposure = c.given;
        eval.exposure_scale = c.given;
        size_t before = events().size();
        ASSERT_EQ(
            qel_ngx_evaluate_dx12(ctx, feature, fake<ID3D12GraphicsCommandList>(0x2100), &resources, &eval),
            QEL_NGX_SUCCESS);
        std::vector<Event> all = events();
        // before + 4 skips the four resource writes, leaving only the frame writes to compare.
        std::vector<Set> sent = sets_between(all, before + 4, all.size());
        EXPECT_EQ(sent, eval_sets(eval, c.sent, c.sent, c.sent, c.sent));
    }
}

TEST_F(Features, EvaluationReturnsNgxResultUnchanged) {
    qel_ngx_context* ctx = init_d3d12();
    qel_ngx_feature* feature = create(ctx);
    qel_ngx_dx12_resources resources{};
    // One error code and one non-error code other than QEL_NGX_SUCCESS; both must be returned
    // unchanged.
    for (uint32_t result : {0xBAD00008u, 0x00000003u}) {
        standin_script(STANDIN_OP_EVALUATE, result);
        EXPECT_EQ(
            qel_ngx_evaluate_dx12(ctx, feature, fake<ID3D12GraphicsCommandList>(0x2100), &resources, &kEval),
            result);
    }
}

TEST_F(Features, ReleaseReportsTheReleaseFailureFirst) {
    struct Case {
        uint32_t release_result;
        uint32_t destroy_result;
        uint32_t expected;
    };
    // The result is the release code when release failed, and the destroy code otherwise. The last
    // case shows that a non-error release code such as 0x5 is not returned: destroy's success is
    // returned instead.
    const Case cases[] = {
        {QEL_NGX_SUCCESS, QEL_NGX_SUCCESS, QEL_NGX_SUCCESS},
        {QEL_NGX_SUCCESS, 0xBAD00002u, 0xBAD00002u},
        {0xBAD00004u, 0xBAD00002u, 0xBAD00004u},
        {0xBAD00004u, QEL_NGX_SUCCESS, 0xBAD00004u},
        {0x00000005u, QEL_NGX_SUCCESS, QEL_NGX_SUCCESS},
    };
    for (const Case& c : cases) {
        for (bool d3d12 : {true, false}) {
            SCOPED_TRACE(testing::Message() << std::hex << c.release_result << " " << c.destroy_result
                                            << (d3d12 ? " D3D12" : " Vulkan"));
            qel_ngx_context* ctx = d3d12 ? init_d3d12() : init_vulkan();
            qel_ngx_feature* feature = create(ctx);
            forget(feature);
            uint64_t object = calls().back().args[2];
            uint64_t handle = calls().back().args[4];
            standin_script(STANDIN_OP_RELEASE, c.release_result);
            standin_script(STANDIN_OP_DESTROY, c.destroy_result);
            size_t before = calls().size();
            EXPECT_EQ(qel_ngx_release(ctx, feature), c.expected);
            std::vector<Event> after = calls();
            // Release and destroy are both called, in that order, even when release fails.
            ASSERT_EQ(after.size(), before + 2);
            EXPECT_EQ(after[before].op, uint32_t(STANDIN_OP_RELEASE));
            // Release takes the feature handle from creation, while destroy takes the parameter
            // object.
            EXPECT_EQ(after[before].args[0], handle);
            EXPECT_EQ(after[before].api, d3d12 ? uint32_t(STANDIN_API_D3D12) : uint32_t(STANDIN_API_VULKAN));
            EXPECT_EQ(after[before + 1].op, uint32_t(STANDIN_OP_DESTROY));
            EXPECT_EQ(after[before + 1].args[0], object);
            EXPECT_EQ(standin_live_features(), 0u);
            // Restores default results for the next case.
            standin_script(STANDIN_OP_RELEASE, QEL_NGX_SUCCESS);
            standin_script(STANDIN_OP_DESTROY, QEL_NGX_SUCCESS);
        }
    }
}

} // namespace
