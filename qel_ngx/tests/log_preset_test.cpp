// Log forwarding and preset capture, with lines that the NGX stand-in sends
// through the callback the bridge handed it at initialisation.
#include <string>

#include "support.h"

namespace {

using namespace qel_test;

class LogAndPresets : public BridgeTest {
  protected:
    // NGX itself reports up to level 2 on this context.
    qel_ngx_context* ctx() {
        if (ctx_ == nullptr) {
            ctx_ = init_d3d12(default_config(2));
        }
        return ctx_;
    }

    // The letter and text a fresh feature of this quality reports for one
    // line logged after its creation.
    qel_ngx_feature_desc preset_after(const std::string& line, int32_t perf_quality) {
        // The line is logged after creation because creating a feature empties the preset list,
        // which would otherwise discard it.
        qel_ngx_feature* feature = create(ctx(), perf_quality);
        standin_log_now(1, line.c_str());
        return info_of(ctx(), feature);
    }

    qel_ngx_context* ctx_ = nullptr;
};

struct LevelCase {
    uint32_t sink_level;
    uint32_t line_level;
    // A line is delivered when its level is at most the sink level and the sink level is non-zero.
    // For example, sink 1 with a level-2 line delivers nothing, while sink 7 takes both levels.
    bool delivered;
};

TEST_F(LogAndPresets, NgxLinesReachTheHostUpToTheSinkLevel) {
    const LevelCase cases[] = {
        {0, 1, false}, {0, 2, false}, {1, 1, true}, {1, 2, false}, {2, 2, true}, {7, 1, true}, {7, 2, true},
    };
    // Initialising before any capture is installed keeps the bridge's own level-1 initialisation
    // line out of every case's expected lines.
    ctx();
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "sink " << c.sink_level << " line " << c.line_level);
        LogCapture log;
        ASSERT_EQ(log.install(c.sink_level), QEL_NGX_SUCCESS);
        standin_log_now(c.line_level, "[NGX] a line");
        std::vector<LogLine> expected;
        if (c.delivered) {
            expected.push_back({c.line_level, "[NGX] a line"});
        }
        EXPECT_EQ(log.lines(), expected);
    }
}

TEST_F(LogAndPresets, NothingIsDeliveredWithoutACallback) {
    ctx();
    LogCapture log;
    // A user pointer without a callback turns forwarding off as well.
    ASSERT_EQ(qel_ngx_set_log(nullptr, &log, 7), QEL_NGX_SUCCESS);
    standin_log_now(1, "[NGX] unheard");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(LogAndPresets, BridgeLinesAreLevelOneWithThePrefix) {
    for (uint32_t sink_level : {0u, 1u, 7u}) {
        SCOPED_TRACE(sink_level);
        LogCapture log;
        log.install(sink_level);
        qel_ngx_context* dx = init_d3d12(default_config(1));
        forget(dx);
        EXPECT_EQ(qel_ngx_shutdown(dx), QEL_NGX_SUCCESS);
        std::vector<LogLine> expected;
        // Both bridge lines are level 1, so sink 0 sees neither, and sinks 1 and 7 see both,
        // prefixed "qel_ngx: " and showing each call's result code.
        if (sink_level > 0) {
            expected = {
                {1, "qel_ngx: D3D12_Init_with_ProjectID -> 0x00000001 (log level 1)"},
                {1, "qel_ngx: Shutdown1 -> 0x00000001 (DestroyParameters(caps) 0x00000001)"},
            };
        }
        EXPECT_EQ(log.lines(), expected);
    }
}

struct TextCase {
    const char* sent;
    const char* delivered;
};

TEST_F(LogAndPresets, LinesArriveWithoutTrailingBreaksAndAsValidUtf8) {
    // Any trailing run of CR and LF in any order is removed, while inner breaks and trailing
    // spaces stay. Invalid UTF-8 becomes U+FFFD (EF BF BD): a lone FF gives one, the cut E2 82
    // gives one, the overlong C0 AF gives two, and the surrogate ED A0 80 gives three. Valid
    // sequences such as the euro sign pass through unchanged.
    const TextCase cases[] = {
        {"plain", "plain"},
        {"two pairs\r\n\r\n", "two pairs"},
        {"mixed\n\r\n\r", "mixed"},
        {"\r\n", ""},
        {"\n\n\n", ""},
        {"inner\rbreak\nkept\r\n", "inner\rbreak\nkept"},
        {"trailing blank \r\n", "trailing blank "},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"euro \xE2\x82\xAC ok", "euro \xE2\x82\xAC ok"},
    };
    ctx();
    LogCapture log;
    log.install(2);
    for (const TextCase& c : cases) {
        // One sink at level 2 serves every case; clearing it first leaves exactly one line per
        // case to compare.
        log.clear();
        standin_log_now(2, c.sent);
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{{2, c.delivered}})) << c.sent;
    }
}

struct PresetCase {
    const char* line;
    int32_t perf_quality;
    char letter; // 0: no capture
    const char* text;
};

TEST_F(LogAndPresets, PresetLettersAreTakenFromTheLastPresetWord) {
    // The letter comes from the last "Preset" word, after spaces, ':', '=' or '_'. It must be a
    // single uppercase letter not followed by a letter or digit, so "H-1" and "G" followed by é
    // capture, but "AB", "A1", "c" and "0x0F" do not. Lowercase "preset" is not matched, and any
    // line mentioning RayReconstruction is rejected. The text is the line without its leading
    // bracketed tags and trailing breaks.
    const PresetCase cases[] = {
        {"[DLSS] Preset: D (UltraPerf)", 3, 'D', "Preset: D (UltraPerf)"},
        {"Preset: C (Quality)", 2, 'C', "Preset: C (Quality)"},
        {"Preset=K", 2, 'K', "Preset=K"},
        {"Preset_B", 2, 'B', "Preset_B"},
        {"Preset K, Preset A", 2, 'A', "Preset K, Preset A"},
        {"[a] [b] Preset :=_ E", 2, 'E', "Preset :=_ E"},
        {"Preset F [tag] ", 2, 'F', ""},
        {"Preset: Q\r\n", 2, 'Q', "Preset: Q"},
        {"Preset: G\xC3\xA9", 2, 'G', "Preset: G\xC3\xA9"},
        {"Preset: H-1", 2, 'H', "Preset: H-1"},
        {"Preset_Default", 2, 0, ""},
        {"Preset: 0x0F", 2, 0, ""},
        {"Preset: c", 2, 0, ""},
        {"Preset AB", 2, 0, ""},
        {"Preset A1", 2, 0, ""},
        {"Preset:", 2, 0, ""},
        {"Preset: ", 2, 0, ""},
        {"preset: A", 2, 0, ""},
        {"RayReconstruction Preset: A", 2, 0, ""},
        {"Preset: A (RayReconstruction)", 2, 0, ""},
        {"Preset A then Preset", 2, 0, ""},
    };
    for (const PresetCase& c : cases) {
        SCOPED_TRACE(c.line);
        qel_ngx_feature_desc desc = preset_after(c.line, c.perf_quality);
        // The letter goes through unsigned char so that 0 stays 0 and no byte is sign-extended
        // before widening to uint32_t.
        EXPECT_EQ(desc.preset_letter, static_cast<uint32_t>(static_cast<unsigned char>(c.letter)));
        EXPECT_STREQ(desc.preset_text, c.text);
        // Every description returned must leave reserved at zero.
        EXPECT_EQ(desc.reserved, 0u);
    }
}

TEST_F(LogAndPresets, PresetsAreCapturedWithoutAHostCallback) {
    // Turning forwarding off does not stop preset capture.
    qel_ngx_set_log(nullptr, nullptr, 0);
    qel_ngx_feature_desc desc = preset_after("[DLSS] Preset: D (UltraPerf)", 3);
    EXPECT_EQ(desc.preset_letter, uint32_t('D'));
    EXPECT_STREQ(desc.preset_text, "Preset: D (UltraPerf)");
}

TEST_F(LogAndPresets, LinesLoggedDuringCreationGiveTheNewFeatureItsPreset) {
    standin_log_during(STANDIN_OP_CREATE, 2, "[DLSS] verbose Preset: L (Quality)");
    standin_log_during(STANDIN_OP_CREATE, 1, "[DLSS] Preset: M (Balanced)");
    ctx();
    // Logged after initialisation but before creation, so the creation removes it from the list.
    standin_log_now(1, "[DLSS] Preset: Z (Quality)"); // before creation: emptied
    LogCapture log;
    log.install(1);
    qel_ngx_feature* feature = create(ctx(), 2);
    // Found by its label, though the Balanced line is newer.
    qel_ngx_feature_desc desc = info_of(ctx(), feature);
    // Quality 2 looks for the "(Quality)" label, so L wins over the newer Balanced line M. L was
    // captured even though its level 2 line was not forwarded to a level-1 host.
    EXPECT_EQ(desc.preset_letter, uint32_t('L'));
    EXPECT_STREQ(desc.preset_text, "verbose Preset: L (Quality)");
    // The verbose line was captured though the host's level filtered it out.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "[DLSS] Preset: M (Balanced)",
                               "qel_ngx: CreateFeature 1280x720 -> 2560x1440 quality 2 preset 0 "
                               "flags 0x0 -> 0x00000001",
                           }));
}

TEST_F(LogAndPresets, LinesBeforeACreationAreForgotten) {
    ctx();
    standin_log_now(1, "[DLSS] Preset: Z (Quality)");
    qel_ngx_feature* feature = create(ctx(), 2);
    qel_ngx_feature_desc desc = info_of(ctx(), feature);
    EXPECT_EQ(desc.preset_letter, 0u);
    EXPECT_STREQ(desc.preset_text, "");
}

// Two Quality lines exist, and D, the newer one, wins for quality 2. For the other qualities, no
// line carries their label, so C, the newest line, decides.
TEST_F(LogAndPresets, LookupPrefersTheQualityLabelThenTheNewestLine) {
    struct Lookup {
        int32_t perf_quality;
        char letter;
    };
    const Lookup lookups[] = {{2, 'D'}, {0, 'C'}, {5, 'C'}, {-1, 'C'}, {6, 'C'}, {1, 'C'}};
    std::vector<qel_ngx_feature*> features;
    for (const Lookup& l : lookups) {
        features.push_back(create(ctx(), l.perf_quality));
    }
    // Logged after every creation, so no creation empties them.
    standin_log_now(1, "[DLSS] Preset: B (Quality)");
    standin_log_now(1, "[DLSS] Preset: D (Quality)");
    standin_log_now(1, "[DLSS] Preset: C (Perf)");
    for (size_t i = 0; i < features.size(); ++i) {
        SCOPED_TRACE(lookups[i].perf_quality);
        EXPECT_EQ(info_of(ctx(), features[i]).preset_letter, uint32_t(lookups[i].letter));
    }
}

TEST_F(LogAndPresets, UnknownQualitiesLookForTheQuestionMarkLabel) {
    // Quality 9 has no named label and looks for "(?)", so R wins though S is newer.
    qel_ngx_feature* unknown = create(ctx(), 9);
    standin_log_now(1, "[DLSS] Preset: R (?)");
    standin_log_now(1, "[DLSS] Preset: S (Perf)");
    EXPECT_EQ(info_of(ctx(), unknown).preset_letter, uint32_t('R'));
}

TEST_F(LogAndPresets, TheListKeeps64LinesAfterACreation) {
    qel_ngx_feature* perf = create(ctx(), 0);
    qel_ngx_feature* balanced = create(ctx(), 1);
    LogCapture log;
    log.install(1);
    // 63 lines plus B fill the 64 slots. C is still forwarded, giving 65 delivered lines, but it
    // never enters the list, so B is the newest kept line for both features.
    for (int i = 0; i < 63; ++i) {
        standin_log_now(1, "[DLSS] Preset: A (Other)");
    }
    standin_log_now(1, "[DLSS] Preset: B (Perf)"); // the 64th stays
    standin_log_now(1, "[DLSS] Preset: C (Perf)"); // the 65th is dropped
    EXPECT_EQ(log.lines().size(), 65u) << "a dropped line is still forwarded";
    EXPECT_EQ(info_of(ctx(), perf).preset_letter, uint32_t('B'));
    EXPECT_EQ(info_of(ctx(), balanced).preset_letter, uint32_t('B'));
}

TEST_F(LogAndPresets, PresetTextIsCutBytewiseTo191Bytes) {
    // "Preset: H " is 10 bytes and the pairs add 200, making 210 in all. The cut keeps 191 bytes:
    // 10 plus 181, which is 90 whole pairs and one lone C3 lead byte, so it does not stop at a
    // character boundary.
    std::string tail = "Preset: H ";
    for (int i = 0; i < 100; ++i) {
        tail += "\xC3\xA9"; // two bytes each
    }
    qel_ngx_feature_desc desc = preset_after("[t] " + tail, 2);
    EXPECT_EQ(desc.preset_letter, uint32_t('H'));
    EXPECT_EQ(std::string(desc.preset_text), tail.substr(0, 191));
    EXPECT_EQ(std::strlen(desc.preset_text), 191u);
}

TEST_F(LogAndPresets, ALetterOnceFoundIsKept) {
    qel_ngx_feature* feature = create(ctx(), 2);
    EXPECT_EQ(info_of(ctx(), feature).preset_letter, 0u);
    standin_log_now(1, "[DLSS] Preset: J (Quality)");
    EXPECT_EQ(info_of(ctx(), feature).preset_letter, uint32_t('J'));
    // Once a feature has a letter, it is kept: the newer Quality line K changes neither the letter
    // nor the text.
    standin_log_now(1, "[DLSS] Preset: K (Quality)");
    qel_ngx_feature_desc desc = info_of(ctx(), feature);
    EXPECT_EQ(desc.preset_letter, uint32_t('J'));
    EXPECT_STREQ(desc.preset_text, "Preset: J (Quality)");
}

TEST_F(LogAndPresets, LinesFromAnotherThreadAreCapturedAndForwarded) {
    qel_ngx_feature* feature = create(ctx(), 2);
    LogCapture log;
    log.install(1);
    standin_thread_start(1, "[DLSS] Preset: N (Quality)", 1);
    standin_thread_join();
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{1, "[DLSS] Preset: N (Quality)"}}));
    EXPECT_EQ(info_of(ctx(), feature).preset_letter, uint32_t('N'));
}

TEST_F(LogAndPresets, SettingTheSinkWhileAnotherThreadLogsLosesNoLine) {
    ctx();
    LogCapture first;
    LogCapture second;
    first.install(1);
    const uint32_t kLines = 2000;
    standin_thread_start(1, "[NGX] busy", kLines);
    for (int i = 0; i < 500; ++i) {
        // Switches the sink between the two captures 500 times while the thread logs. The sum
        // check at the end shows that each of the 2000 lines reached exactly one capture, with
        // none lost or doubled.
        ASSERT_EQ(qel_ngx_set_log(&LogCapture::callback, i % 2 == 0 ? &second : &first, 1), QEL_NGX_SUCCESS);
    }
    standin_thread_join();
    EXPECT_EQ(first.lines().size() + second.lines().size(), kLines);
}

// Re-enters the bridge from inside a delivery.
struct Reentrant {
    LogCapture capture;
    // Re-registers itself at level 7 from inside each delivery before recording the line, so
    // set_log is called while a line is being delivered.
    static void callback(void* user, uint32_t level, const char* message) {
        auto* self = static_cast<Reentrant*>(user);
        EXPECT_EQ(qel_ngx_set_log(&Reentrant::callback, self, 7), QEL_NGX_SUCCESS);
        LogCapture::callback(&self->capture, level, message);
    }
};

TEST_F(LogAndPresets, TheHostCallbackMayCallSetLog) {
    standin_log_during(STANDIN_OP_CREATE, 1, "[DLSS] Preset: P (Quality)");
    ctx();
    Reentrant host;
    // Installed at level 1. The first delivery raises the level to 7 from inside the callback, and
    // the bridge must not deadlock or drop a line while doing so.
    qel_ngx_set_log(&Reentrant::callback, &host, 1);
    standin_log_now(1, "[NGX] outside any export");
    qel_ngx_feature* feature = create(ctx(), 2); // a line arrives inside the export
    // Turns forwarding off so that no further line reaches host.capture before it is checked.
    qel_ngx_set_log(nullptr, nullptr, 1);
    EXPECT_EQ(host.capture.texts(),
              (std::vector<std::string>{"[NGX] outside any export", "[DLSS] Preset: P (Quality)",
                                        "qel_ngx: CreateFeature 1280x720 -> 2560x1440 quality 2 "
                                        "preset 0 flags 0x0 -> 0x00000001"}));
    EXPECT_EQ(info_of(ctx(), feature).preset_letter, uint32_t('P'));
}

} // namespace
