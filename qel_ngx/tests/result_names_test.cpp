/*
 * Checks the result-code naming of the public header: qel_ngx_result_name gives each known code
 * its name, and unknown codes a fallback chosen by whether they fall in the failure range.
 * QEL_NGX_FAILED must agree with those names, the returned texts must be the same pointer on every
 * call, and the ABI version must be 1 when read from C++ and through the header compiled as C.
 */
#include <gtest/gtest.h>

#include <string>

#include "qel_ngx.h"

namespace {

struct NameCase {
    uint32_t code;
    const char* name;
};

// The failure range runs from 0xBAD00000 to 0xBADFFFFF. For example, 0xBAD00013 is "FAIL_unknown",
// while its neighbours just outside, 0xBACFFFFF and 0xBAE00000, are "ok_unknown", as are 0 and 2.
const NameCase kNameCases[] = {
    {0x00000001u, "Success"},
    {0xBAD00000u, "FAIL"},
    {0xBAD00001u, "FAIL_FeatureNotSupported"},
    {0xBAD00002u, "FAIL_PlatformError"},
    {0xBAD00003u, "FAIL_FeatureAlreadyExists"},
    {0xBAD00004u, "FAIL_FeatureNotFound"},
    {0xBAD00005u, "FAIL_InvalidParameter"},
    {0xBAD00006u, "FAIL_ScratchBufferTooSmall"},
    {0xBAD00007u, "FAIL_NotInitialized"},
    {0xBAD00008u, "FAIL_UnsupportedInputFormat"},
    {0xBAD00009u, "FAIL_RWFlagMissing"},
    {0xBAD0000Au, "FAIL_MissingInput"},
    {0xBAD0000Bu, "FAIL_UnableToInitializeFeature"},
    {0xBAD0000Cu, "FAIL_OutOfDate"},
    {0xBAD0000Du, "FAIL_OutOfGPUMemory"},
    {0xBAD0000Eu, "FAIL_UnsupportedFormat"},
    {0xBAD0000Fu, "FAIL_UnableToWriteToAppDataPath"},
    {0xBAD00010u, "FAIL_UnsupportedParameter"},
    {0xBAD00011u, "FAIL_Denied"},
    {0xBAD00012u, "FAIL_NotImplemented"},
    {0xBAD0F001u, "QEL_NULL_ARG"},
    {0xBAD0F002u, "QEL_BUFFER_TOO_SMALL"},
    {0xBAD0F003u, "QEL_WRONG_API"},
    {0xBAD0F004u, "QEL_PANIC"},
    // Unnamed codes: the failure range decides.
    {0x00000000u, "ok_unknown"},
    {0x00000002u, "ok_unknown"},
    {0xBAE00000u, "ok_unknown"},
    {0xBACFFFFFu, "ok_unknown"},
    {0xFFFFFFFFu, "ok_unknown"},
    {0xBAD00013u, "FAIL_unknown"},
    {0xBAD0F000u, "FAIL_unknown"},
    {0xBAD0F005u, "FAIL_unknown"},
    {0xBADFFFFFu, "FAIL_unknown"},
};

TEST(ResultNames, EveryCodeHasItsName) {
    for (const NameCase& c : kNameCases) {
        const char* name = qel_ngx_result_name(c.code);
        ASSERT_NE(name, nullptr) << std::hex << c.code;
        EXPECT_STREQ(name, c.name) << std::hex << c.code;
        // The header's failure test agrees with the names.
        bool named_failure =
            std::string(c.name).rfind("FAIL", 0) == 0 || std::string(c.name).rfind("QEL_", 0) == 0;
        EXPECT_EQ(QEL_NGX_FAILED(c.code), named_failure) << std::hex << c.code;
    }
}

TEST(ResultNames, NamesAreStaticTexts) {
    // Comparing pointers, not contents, shows that the same text is returned each time. The two
    // unknown success codes 7 and 9 share the single "ok_unknown" text.
    EXPECT_EQ(qel_ngx_result_name(0xBAD0000Au), qel_ngx_result_name(0xBAD0000Au));
    EXPECT_EQ(qel_ngx_result_name(7), qel_ngx_result_name(9));
}

// Defined in a separate translation unit compiled as C, to check the header from a C compiler.
extern "C" uint32_t qel_ngx_c_abi_version(void);

TEST(AbiVersion, IsOneBeforeAnyInitialisation) {
    EXPECT_EQ(qel_ngx_abi_version(), 1u);
    EXPECT_EQ(qel_ngx_c_abi_version(), 1u) << "through the header compiled as C";
}

} // namespace
