// Initialisation, capabilities, optimal sizes, shutdown, and the requirement
// and extension queries, checked by what the NGX stand-in received.
#include <cmath>
#include <string>

#include "support.h"

namespace {

using namespace qel_test;

std::u16string wide(const uint16_t* text) {
    std::u16string out;
    for (; *text != 0; ++text) {
        out.push_back(static_cast<char16_t>(*text));
    }
    return out;
}

// u"..." as the platform's UTF-16 text type.
std::basic_string<qel_ngx_wchar> host_wide(const char16_t* text) {
    std::basic_string<qel_ngx_wchar> out;
    for (; *text != 0; ++text) {
        out.push_back(static_cast<qel_ngx_wchar>(*text));
    }
    return out;
}

standin_info last_init() {
    standin_info info{};
    standin_last_init(&info);
    return info;
}

standin_info last_discovery() {
    // Same as last_init, but for the record that a requirement or extension query hands to NGX.
    standin_info info{};
    standin_last_discovery(&info);
    return info;
}

// Accepts only the 36-character lower-case form, with dashes at 8, 13, 18 and 23, such as
// "0a1b2c3d-0000-4000-8000-00000000abcd". An upper-case hex digit or a misplaced dash fails. The
// version and variant digits are not checked.
bool is_lower_uuid(const std::string& id) {
    if (id.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < id.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = id[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

class Initialisation : public BridgeTest {
  protected:
    // Lets each test run the same body against both APIs.
    qel_ngx_context* init(bool d3d12, const qel_ngx_config& config) {
        return d3d12 ? init_d3d12(config) : init_vulkan(config);
    }
};

TEST_F(Initialisation, NullTextsSelectTheDefaults) {
    for (bool d3d12 : {true, false}) {
        SCOPED_TRACE(d3d12 ? "D3D12" : "Vulkan");
        init(d3d12, default_config(0));
        standin_info info = last_init();
        // The default project ID is generated, so only its shape can be checked.
        EXPECT_TRUE(is_lower_uuid(info.project_id)) << info.project_id;
        EXPECT_STREQ(info.engine_version, "1.0");
        EXPECT_EQ(wide(info.app_data_path), u".");
        // With no feature path, the path list is null and its count is 0, rather than a one-entry
        // list.
        EXPECT_EQ(info.path_list_null, 1u);
        EXPECT_EQ(info.path_count, 0u);
        EXPECT_EQ(info.internal_data_null, 1u);
        EXPECT_EQ(info.has_log_callback, 1u);
        // minimum_level follows the config's log level, here 0.
        EXPECT_EQ(info.minimum_level, 0u);
        EXPECT_EQ(info.disable_other_sinks, 1u);
        EXPECT_EQ(info.engine_type, 0u);
        EXPECT_EQ(info.sdk_version, 0x15u);
    }
}

TEST_F(Initialisation, GivenTextsAreHandedOnAsCopies) {
    std::string project = "0a1b2c3d-0000-4000-8000-00000000abcd";
    std::string engine = "2.5-rc";
    auto data_path = host_wide(u"C:\\data\\\u00e9");
    auto feature_path = host_wide(u"D:\\features");
    // The fifth value is the log level, which arrives below as minimum_level 1.
    qel_ngx_config config{project.c_str(), engine.c_str(), data_path.c_str(), feature_path.c_str(), 1, 0};
    qel_ngx_context* ctx = init_vulkan(config);
    // The bridge keeps its own copies: the host's texts may go at once.
    project.assign(project.size(), 'x');
    // Overwriting the host's buffers after initialisation must not change what NGX received.
    data_path.assign(data_path.size(), qel_ngx_wchar('x'));
    standin_info info = last_init();
    EXPECT_STREQ(info.project_id, "0a1b2c3d-0000-4000-8000-00000000abcd");
    EXPECT_STREQ(info.engine_version, "2.5-rc");
    EXPECT_EQ(wide(info.app_data_path), u"C:\\data\\\u00e9");
    // One feature path gives a non-null list with a single entry.
    EXPECT_EQ(info.path_list_null, 0u);
    EXPECT_EQ(info.path_count, 1u);
    EXPECT_EQ(wide(info.first_path), u"D:\\features");
    EXPECT_EQ(info.minimum_level, 1u);

    // NGX's logging information stays valid for the context's life.
    LogCapture log;
    log.install(1);
    standin_log_now(1, "[NGX] later");
    EXPECT_EQ(log.texts(), std::vector<std::string>{"[NGX] later"});
    ASSERT_NE(ctx, nullptr);
}

TEST_F(Initialisation, LogLevelIsClampedToTwo) {
    struct Case {
        uint32_t given;
        uint32_t used;
    };
    // Levels up to 2 pass through as given, while 7 and 0xFFFFFFFF become 2. The bridge's own init
    // line reports the clamped level.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{7, 2}, Case{0xFFFFFFFF, 2}}) {
        for (bool d3d12 : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.given << (d3d12 ? " D3D12" : " Vulkan"));
            LogCapture log;
            log.install(1);
            init(d3d12, default_config(c.given));
            EXPECT_EQ(last_init().minimum_level, c.used);
            // The API name is in upper case, and 0x00000001 in the line is the successful init
            // result.
            std::string expected = std::string("qel_ngx: ") + (d3d12 ? "D3D12" : "VULKAN") +
                                   "_Init_with_ProjectID -> 0x00000001 (log level " + std::to_string(c.used) +
                                   ")";
            EXPECT_EQ(log.texts(), std::vector<std::string>{expected});
        }
    }
}

TEST_F(Initialisation, NgxReportsOnlyUpToTheGivenLevel) {
    // One line at level 1 and one at level 2, both emitted during initialisation.
    standin_log_during(STANDIN_OP_INIT, 1, "[NGX] normal");
    standin_log_during(STANDIN_OP_INIT, 2, "[NGX] verbose");
    for (uint32_t level : {0u, 1u, 2u}) {
        SCOPED_TRACE(level);
        LogCapture log;
        log.install(7);
        init_d3d12(default_config(level));
        std::vector<std::string> ngx_lines;
        for (const std::string& text : log.texts()) {
            // rfind starting at position 0 is a prefix test, which keeps the bridge's own lines
            // out of the count.
            if (text.rfind("[NGX]", 0) == 0) {
                ngx_lines.push_back(text);
            }
        }
        // NGX filters by the minimum level it was given. Level 0 lets neither line through, 1 lets
        // only "[NGX] normal" through, and 2 lets both through.
        EXPECT_EQ(ngx_lines.size(), level);
    }
}

TEST_F(Initialisation, HandlesReachNgx) {
    init_d3d12();
    std::vector<Event> all = calls();
    // Initialisation makes exactly two NGX calls: init, then the capability parameter query.
    ASSERT_EQ(call_ops(), (std::vector<uint32_t>{STANDIN_OP_INIT, STANDIN_OP_GET_CAPS}));
    EXPECT_EQ(all[0].api, uint32_t(STANDIN_API_D3D12));
    EXPECT_EQ(all[0].args[0], bits_of(fake_d3d12_device()));
    EXPECT_EQ(all[1].api, uint32_t(STANDIN_API_D3D12));

    // Clears the recorded calls so the Vulkan run below indexes them from 0.
    standin_reset();
    // Recognisable dummy addresses: the bridge must pass both lookup functions through as the
    // fourth and fifth arguments.
    auto get_instance = reinterpret_cast<qel_ngx_vk_get_instance_proc_addr>(0x7100);
    auto get_device = reinterpret_cast<qel_ngx_vk_get_device_proc_addr>(0x7200);
    qel_ngx_vk_init vk = fake_vk_init();
    vk.get_instance_proc_addr = get_instance;
    vk.get_device_proc_addr = get_device;
    qel_ngx_config config = default_config();
    qel_ngx_context* ctx = nullptr;
    ASSERT_EQ(qel_ngx_init_vk(&config, &vk, &ctx), QEL_NGX_SUCCESS);
    // Made without the helper, so the context is added to contexts_ by hand.
    contexts_.push_back(ctx);
    all = calls();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].api, uint32_t(STANDIN_API_VULKAN));
    EXPECT_EQ(all[0].args[0], bits_of(vk.device));
    EXPECT_EQ(all[0].args[1], bits_of(vk.instance));
    EXPECT_EQ(all[0].args[2], bits_of(vk.physical_device));
    EXPECT_EQ(all[0].args[3], 0x7100u);
    EXPECT_EQ(all[0].args[4], 0x7200u);
    EXPECT_EQ(all[1].api, uint32_t(STANDIN_API_VULKAN));
}

TEST_F(Initialisation, AFailedNgxInitLeavesNothingBehind) {
    for (bool d3d12 : {true, false}) {
        SCOPED_TRACE(d3d12 ? "D3D12" : "Vulkan");
        standin_reset();
        // Only NGX's init is made to fail.
        standin_script(STANDIN_OP_INIT, 0xBAD00002u);
        LogCapture log;
        log.install(1);
        qel_ngx_config config = default_config(1);
        // A non-null dummy, so the check below proves the bridge clears ctx.
        qel_ngx_context* ctx = fake<qel_ngx_context>(1);
        uint32_t result = d3d12 ? qel_ngx_init_dx12(&config, fake_d3d12_device(), &ctx)
                                : qel_ngx_init_vk(&config, &fake_vk_init(), &ctx);
        EXPECT_EQ(result, 0xBAD00002u);
        EXPECT_EQ(ctx, nullptr);
        // A failed init makes no capability query and no shutdown.
        EXPECT_EQ(call_ops(), std::vector<uint32_t>{STANDIN_OP_INIT});
        EXPECT_EQ(log.texts(),
                  std::vector<std::string>{std::string("qel_ngx: ") + (d3d12 ? "D3D12" : "VULKAN") +
                                           "_Init_with_ProjectID -> 0xBAD00002 (log level 1)"});
    }
}

TEST_F(Initialisation, MissingCapabilitiesShutNgxDownAgain) {
    struct Case {
        uint32_t caps_result;
        bool null_object;
        uint32_t expected;
        const char* line;
    };
    // A capability query error is returned as given, and a successful query that yields no object
    // becomes QEL_NGX_FAIL. In both cases the failure line is the second log line, after the init
    // line.
    const Case cases[] = {
        {0xBAD00007u, false, 0xBAD00007u, "qel_ngx: GetCapabilityParameters failed 0xBAD00007"},
        {QEL_NGX_SUCCESS, true, QEL_NGX_FAIL, "qel_ngx: GetCapabilityParameters failed 0x00000001"},
    };
    for (const Case& c : cases) {
        for (bool d3d12 : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.line << (d3d12 ? " D3D12" : " Vulkan"));
            standin_reset();
            standin_script(STANDIN_OP_GET_CAPS, c.caps_result);
            standin_script_null(STANDIN_OP_GET_CAPS, c.null_object);
            LogCapture log;
            log.install(1);
            qel_ngx_config config = default_config(1);
            qel_ngx_context* ctx = fake<qel_ngx_context>(1);
            uint32_t result = d3d12 ? qel_ngx_init_dx12(&config, fake_d3d12_device(), &ctx)
                                    : qel_ngx_init_vk(&config, &fake_vk_init(), &ctx);
            EXPECT_EQ(result, c.expected);
            EXPECT_EQ(ctx, nullptr);
            std::vector<Event> all = calls();
            // After the failed query NGX is shut down again with the same device, so no init stays
            // live.
            ASSERT_EQ(call_ops(),
                      (std::vector<uint32_t>{STANDIN_OP_INIT, STANDIN_OP_GET_CAPS, STANDIN_OP_SHUTDOWN}));
            EXPECT_EQ(all[2].api, d3d12 ? uint32_t(STANDIN_API_D3D12) : uint32_t(STANDIN_API_VULKAN));
            EXPECT_EQ(all[2].args[0], d3d12 ? bits_of(fake_d3d12_device()) : bits_of(fake_vk_init().device));
            EXPECT_EQ(standin_live_inits(), 0u);
            ASSERT_EQ(log.texts().size(), 2u);
            EXPECT_EQ(log.texts()[1], c.line);
        }
    }
}

TEST_F(Initialisation, ShutdownDestroysTheCapabilitiesThenShutsDown) {
    struct Case {
        uint32_t destroy_result;
        uint32_t shutdown_result;
        const char* line;
    };
    // qel_ngx_shutdown returns the shutdown result. A failed destroy of the capability parameters
    // shows up only in the log line.
    const Case cases[] = {
        {QEL_NGX_SUCCESS, QEL_NGX_SUCCESS,
         "qel_ngx: Shutdown1 -> 0x00000001 (DestroyParameters(caps) 0x00000001)"},
        {0xBAD00002u, QEL_NGX_SUCCESS,
         "qel_ngx: Shutdown1 -> 0x00000001 (DestroyParameters(caps) 0xBAD00002)"},
        {QEL_NGX_SUCCESS, 0xBAD00001u,
         "qel_ngx: Shutdown1 -> 0xBAD00001 (DestroyParameters(caps) 0x00000001)"},
    };
    for (const Case& c : cases) {
        for (bool d3d12 : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.line << (d3d12 ? " D3D12" : " Vulkan"));
            standin_reset();
            qel_ngx_context* ctx = d3d12 ? init_d3d12() : init_vulkan();
            forget(ctx);
            // After initialisation the last call is the capability query. Its first argument is
            // the capability parameter object that shutdown must destroy.
            uint64_t caps = calls().back().args[0];
            standin_script(STANDIN_OP_DESTROY, c.destroy_result);
            standin_script(STANDIN_OP_SHUTDOWN, c.shutdown_result);
            LogCapture log;
            log.install(1);
            EXPECT_EQ(qel_ngx_shutdown(ctx), c.shutdown_result);
            std::vector<Event> all = calls();
            // Init, capability query, destroy, then shutdown.
            ASSERT_EQ(all.size(), 4u);
            EXPECT_EQ(all[2].op, uint32_t(STANDIN_OP_DESTROY));
            EXPECT_EQ(all[2].args[0], caps);
            EXPECT_EQ(all[3].op, uint32_t(STANDIN_OP_SHUTDOWN));
            EXPECT_EQ(all[3].args[0], d3d12 ? bits_of(fake_d3d12_device()) : bits_of(fake_vk_init().device));
            EXPECT_EQ(log.texts(), std::vector<std::string>{c.line});
            // Both counts are 0 even when destroy or shutdown failed.
            EXPECT_EQ(standin_live_parameters(), 0u);
            EXPECT_EQ(standin_live_inits(), 0u);
        }
    }
}

class Capabilities : public BridgeTest {};

TEST_F(Capabilities, CapsCopiesEveryValueAndReportsTheFirstRead) {
    standin_caps_i("SuperSampling.Available", 1);
    standin_caps_i("SuperSampling.NeedsUpdatedDriver", 0);
    standin_caps_ui("SuperSampling.MinDriverVersionMajor", 531);
    standin_caps_ui("SuperSampling.MinDriverVersionMinor", 18);
    // -7 checks that the signed value survives the copy.
    standin_caps_i("SuperSampling.FeatureInitResult", -7);
    qel_ngx_context* ctx = init_vulkan();
    qel_ngx_caps_info caps;
    // The 0xAB fill exposes any field the bridge fails to write.
    std::memset(&caps, 0xAB, sizeof caps);
    EXPECT_EQ(qel_ngx_caps(ctx, &caps), QEL_NGX_SUCCESS);
    EXPECT_EQ(caps.available, 1);
    EXPECT_EQ(caps.needs_updated_driver, 0);
    EXPECT_EQ(caps.min_driver_major, 531u);
    EXPECT_EQ(caps.min_driver_minor, 18u);
    EXPECT_EQ(caps.feature_init_result, -7);
    // reserved is zeroed rather than left at 0xAB.
    EXPECT_EQ(caps.reserved, 0u);
}

TEST_F(Capabilities, ValuesNgxDoesNotHaveStayZero) {
    standin_caps_ui("SuperSampling.MinDriverVersionMajor", 470);
    qel_ngx_context* ctx = init_d3d12();
    qel_ngx_caps_info caps;
    std::memset(&caps, 0xAB, sizeof caps);
    EXPECT_EQ(qel_ngx_caps(ctx, &caps), QEL_NGX_FAIL); // "SuperSampling.Available" is missing
    // Missing values read as 0 rather than 0xAB, while the major version that is present is still
    // copied.
    EXPECT_EQ(caps.available, 0);
    EXPECT_EQ(caps.needs_updated_driver, 0);
    EXPECT_EQ(caps.min_driver_major, 470u);
    EXPECT_EQ(caps.min_driver_minor, 0u);
    EXPECT_EQ(caps.feature_init_result, 0);
    EXPECT_EQ(caps.reserved, 0u);
}

TEST_F(Capabilities, OptimalWithoutTheFunctionIsNotSupported) {
    qel_ngx_context* ctx = init_d3d12();
    qel_ngx_optimal_settings out;
    std::memset(&out, 0xAB, sizeof out);
    size_t before = events().size();
    EXPECT_EQ(qel_ngx_optimal(ctx, 3840, 2160, 2, &out), QEL_NGX_FAIL_FEATURE_NOT_SUPPORTED);
    qel_ngx_optimal_settings zero{};
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);
    EXPECT_EQ(events().size(), before) << "nothing is set without the function";
}

TEST_F(Capabilities, OptimalAsksNgxWithTheCapabilityParameters) {
    // Makes the optimal function available and scripts the values it reports.
    standin_optimal_present(1);
    standin_optimal_out_ui("OutWidth", 2560);
    standin_optimal_out_ui("OutHeight", 1440);
    standin_optimal_out_ui("DLSS.Get.Dynamic.Min.Render.Width", 1280);
    standin_optimal_out_ui("DLSS.Get.Dynamic.Min.Render.Height", 720);
    standin_optimal_out_ui("DLSS.Get.Dynamic.Max.Render.Width", 3840);
    standin_optimal_out_ui("DLSS.Get.Dynamic.Max.Render.Height", 2160);
    standin_optimal_out_f("Sharpness", 0.25f);
    qel_ngx_context* ctx = init_d3d12();
    uint64_t caps = calls().back().args[0];
    size_t before = events().size();
    qel_ngx_optimal_settings out;
    std::memset(&out, 0xAB, sizeof out);
    // A quality of -1 reaches NGX as the signed PerfQualityValue -1.
    EXPECT_EQ(qel_ngx_optimal(ctx, 3840, 2160, -1, &out), QEL_NGX_SUCCESS);

    std::vector<Event> all = events();
    size_t call = index_of_call(all, STANDIN_OP_OPTIMAL, before);
    ASSERT_LT(call, all.size());
    EXPECT_EQ(all[call].args[0], caps);
    // The writes go to the capability object, in this order and with RTXValue always 0, before the
    // call that receives that object.
    EXPECT_EQ(sets_between(all, before, call),
              (std::vector<Set>{ui("Width", 3840), ui("Height", 2160), si("PerfQualityValue", -1),
                                si("RTXValue", 0)}));
    for (size_t i = before; i < call; ++i) {
        EXPECT_EQ(all[i].object, caps);
    }
    // NGX's OutWidth and OutHeight are the suggested render size and land in render_width and
    // render_height.
    EXPECT_EQ(out.render_width, 2560u);
    EXPECT_EQ(out.render_height, 1440u);
    EXPECT_EQ(out.min_render_width, 1280u);
    EXPECT_EQ(out.min_render_height, 720u);
    EXPECT_EQ(out.max_render_width, 3840u);
    EXPECT_EQ(out.max_render_height, 2160u);
    EXPECT_EQ(out.sharpness, 0.25f);
    EXPECT_EQ(out.reserved, 0u);

    // The asked-for values stay in the capability parameters.
    uint32_t type = 0;
    uint64_t bits = 0;
    // The Width written for the query stays in the capability object after the call.
    ASSERT_EQ(standin_param_value(caps, "Width", &type, &bits), 1);
    EXPECT_EQ(bits, 3840u);
}

TEST_F(Capabilities, AFailingOptimalFunctionLeavesOutZeroed) {
    standin_optimal_present(1);
    standin_optimal_out_ui("OutWidth", 2560);
    standin_script(STANDIN_OP_OPTIMAL, 0xBAD00005u);
    qel_ngx_context* ctx = init_vulkan();
    qel_ngx_optimal_settings out;
    std::memset(&out, 0xAB, sizeof out);
    // The error is returned, and out is all zero even though OutWidth was scripted.
    EXPECT_EQ(qel_ngx_optimal(ctx, 1920, 1080, 1, &out), 0xBAD00005u);
    qel_ngx_optimal_settings zero{};
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);
}

class Requirements : public BridgeTest {
  protected:
    uint32_t query(bool d3d12, const qel_ngx_config& config, uint32_t* supported, uint32_t* arch) {
        // The dummy adapter 0x1400, instance 0x1100 and physical device 0x1200 let the tests check
        // that each handle reaches NGX.
        return d3d12 ? qel_ngx_dx12_requirements(&config, fake<IDXGIAdapter>(0x1400), supported, arch)
                     : qel_ngx_vk_requirements(&config, fake<VkInstance_T>(0x1100),
                                               fake<VkPhysicalDevice_T>(0x1200), supported, arch);
    }
};

TEST_F(Requirements, NgxAnswersThroughTheRequirementRecord) {
    struct Case {
        uint32_t result;
        uint32_t supported_in_record;
        uint32_t arch_in_record;
        uint32_t supported;
    };
    // arch always comes from the record, even on failure. supported comes from the record on
    // success, but is 1 on failure whatever the record holds.
    const Case cases[] = {
        {QEL_NGX_SUCCESS, 0, 0xC0, 0},
        {QEL_NGX_SUCCESS, 6, 0x170, 6},
        {0xBAD00007u, 0, 0, 1},
        {0xBAD00007u, 0, 0xB0, 1},
    };
    for (const Case& c : cases) {
        for (bool d3d12 : {true, false}) {
            SCOPED_TRACE(testing::Message() << std::hex << c.result << " " << c.supported_in_record
                                            << (d3d12 ? " D3D12" : " Vulkan"));
            standin_reset();
            standin_script(STANDIN_OP_REQUIREMENTS, c.result);
            standin_set_requirement(c.supported_in_record, c.arch_in_record);
            // 0xEEEE shows whether each value was written.
            uint32_t supported = 0xEEEE;
            uint32_t arch = 0xEEEE;
            EXPECT_EQ(query(d3d12, default_config(), &supported, &arch), c.result);
            EXPECT_EQ(supported, c.supported);
            EXPECT_EQ(arch, c.arch_in_record);
            // And without the optional out-parameter.
            supported = 0xEEEE;
            // A null arch pointer is accepted, and supported is written exactly as before.
            EXPECT_EQ(query(d3d12, default_config(), &supported, nullptr), c.result);
            EXPECT_EQ(supported, c.supported);
        }
    }
}

TEST_F(Requirements, TheDiscoveryRecordDescribesTheProject) {
    auto data_path = host_wide(u"C:\\appdata");
    // Log level 9 arrives as minimum level 2, and the missing feature path arrives as a null path
    // list.
    qel_ngx_config config{"my-project", "3.1", data_path.c_str(), nullptr, 9, 0};
    uint32_t supported = 0;
    for (bool d3d12 : {true, false}) {
        SCOPED_TRACE(d3d12 ? "D3D12" : "Vulkan");
        standin_reset();
        ASSERT_EQ(query(d3d12, config, &supported, nullptr), QEL_NGX_SUCCESS);
        std::vector<Event> all = calls();
        // A requirement query is a single NGX call, with no initialisation.
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].api, d3d12 ? uint32_t(STANDIN_API_D3D12) : uint32_t(STANDIN_API_VULKAN));
        if (d3d12) {
            EXPECT_EQ(all[0].args[0], 0x1400u);
        } else {
            EXPECT_EQ(all[0].args[0], 0x1100u);
            EXPECT_EQ(all[0].args[1], 0x1200u);
        }
        // The discovery record repeats the config's project ID, engine version and data path, with
        // the same log settings as initialisation.
        standin_info info = last_discovery();
        EXPECT_EQ(info.sdk_version, 0x15u);
        EXPECT_EQ(info.feature_id, 1u);
        EXPECT_EQ(info.identifier_type, 1u);
        EXPECT_STREQ(info.project_id, "my-project");
        EXPECT_EQ(info.engine_type, 0u);
        EXPECT_STREQ(info.engine_version, "3.1");
        EXPECT_EQ(wide(info.app_data_path), u"C:\\appdata");
        EXPECT_EQ(info.path_list_null, 1u);
        EXPECT_EQ(info.has_log_callback, 1u);
        EXPECT_EQ(info.minimum_level, 2u);
        EXPECT_EQ(info.disable_other_sinks, 1u);
    }
}

TEST_F(Requirements, NgxMayLogDuringAQuery) {
    // NGX may log while answering a query made without any context, and the log callback in the
    // record must still deliver these lines.
    standin_log_during(STANDIN_OP_REQUIREMENTS, 1, "[NGX] probing");
    standin_log_during(STANDIN_OP_INSTANCE_EXTENSIONS, 1, "[NGX] listing");
    LogCapture log;
    log.install(1);
    uint32_t supported = 0;
    uint32_t needed = 0;
    qel_ngx_config config = default_config(1);
    EXPECT_EQ(qel_ngx_dx12_requirements(&config, fake<IDXGIAdapter>(0x1400), &supported, nullptr),
              QEL_NGX_SUCCESS);
    // A size-only instance extension query: null buffer and capacity 0.
    EXPECT_EQ(qel_ngx_vk_instance_extensions(&config, nullptr, 0, &needed), QEL_NGX_SUCCESS);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"[NGX] probing", "[NGX] listing"}));
}

class Extensions : public BridgeTest {
  protected:
    uint32_t query(bool device, char* buffer, uint32_t capacity, uint32_t* needed) {
        qel_ngx_config config = default_config();
        return device
                   ? qel_ngx_vk_device_extensions(&config, fake<VkInstance_T>(0x1100),
                                                  fake<VkPhysicalDevice_T>(0x1200), buffer, capacity, needed)
                   : qel_ngx_vk_instance_extensions(&config, buffer, capacity, needed);
    }
};

TEST_F(Extensions, NamesAreJoinedByLineFeeds) {
    const std::string long_name(300, 'n'); // fills the 256-byte field without a NUL
    struct Case {
        std::vector<const char*> names;
        bool null_array;
        std::string text;
    };
    // Names are joined by line feeds with none trailing. An empty list, or a null array even with
    // a count of 3, gives "". The invalid UTF-8 byte 0xFF becomes U+FFFD, encoded as EF BF BD. A
    // name that fills the 256-byte field is cut at 256 characters.
    const Case cases[] = {
        {{"A", "B"}, false, "A\nB"},
        {{"VK_KHR_push_descriptor", "VK_NVX_binary_import", "VK_NVX_image_view_handle"},
         false,
         "VK_KHR_push_descriptor\nVK_NVX_binary_import\nVK_NVX_image_view_handle"},
        {{}, false, ""},
        {{"x", "y", "z"}, true, ""},
        {{"VK_\xFF"}, false, "VK_\xEF\xBF\xBD"},
        {{long_name.c_str(), "B"}, false, std::string(256, 'n') + "\nB"},
    };
    for (const Case& c : cases) {
        for (bool device : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.text << (device ? " device" : " instance"));
            standin_reset();
            standin_set_extensions(device ? 1 : 0, c.null_array ? nullptr : c.names.data(),
                                   static_cast<uint32_t>(c.names.size()));
            uint32_t needed = 0;
            EXPECT_EQ(query(device, nullptr, 0, &needed), QEL_NGX_SUCCESS);
            // needed counts the text plus its NUL, for example 4 for "A\nB".
            EXPECT_EQ(needed, c.text.size() + 1);

            // Exactly needed bytes, pre-filled with '#', so the comparison proves the NUL is
            // written and no '#' is left behind.
            std::vector<char> buffer(needed, '#');
            needed = 0;
            EXPECT_EQ(query(device, buffer.data(), static_cast<uint32_t>(buffer.size()), &needed),
                      QEL_NGX_SUCCESS);
            EXPECT_EQ(needed, c.text.size() + 1);
            EXPECT_EQ(std::string(buffer.data(), buffer.size()), c.text + '\0');
        }
    }
}

TEST_F(Extensions, ASmallBufferIsLeftUntouched) {
    const char* names[] = {"A", "B"};
    standin_set_extensions(0, names, 2);
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t needed = 0;
    // Capacity 3 is one short of the 4 needed: the call returns an error, reports needed and
    // leaves the buffer untouched.
    EXPECT_EQ(query(false, buffer, 3, &needed), QEL_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 4u);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "########");
    EXPECT_EQ(query(false, buffer, 4, &needed), QEL_NGX_SUCCESS);
    // With 4 bytes the text and its NUL fit, and the fifth byte stays '#'.
    EXPECT_EQ(std::string(buffer, 5), std::string("A\nB\0#", 5));
}

TEST_F(Extensions, AFailedQueryNeedsNothing) {
    for (bool device : {false, true}) {
        SCOPED_TRACE(device ? "device" : "instance");
        standin_reset();
        standin_script(device ? STANDIN_OP_DEVICE_EXTENSIONS : STANDIN_OP_INSTANCE_EXTENSIONS, 0xBAD00007u);
        char buffer[8];
        std::memset(buffer, '#', sizeof buffer);
        // Starts at 99 to show that needed is reset to 0 on failure.
        uint32_t needed = 99;
        EXPECT_EQ(query(device, buffer, sizeof buffer, &needed), 0xBAD00007u);
        EXPECT_EQ(needed, 0u);
        EXPECT_EQ(std::string(buffer, sizeof buffer), "########");
    }
}

TEST_F(Extensions, TheDeviceQueryNamesTheDevice) {
    uint32_t needed = 0;
    ASSERT_EQ(query(true, nullptr, 0, &needed), QEL_NGX_SUCCESS);
    std::vector<Event> all = calls();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].op, uint32_t(STANDIN_OP_DEVICE_EXTENSIONS));
    // The device query names the instance and the physical device, and its discovery record
    // carries the same feature ID as the requirement query.
    EXPECT_EQ(all[0].args[0], 0x1100u);
    EXPECT_EQ(all[0].args[1], 0x1200u);
    EXPECT_EQ(last_discovery().feature_id, 1u);
}

} // namespace
