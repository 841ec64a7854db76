/*
 * Turns a result code into a fixed name by a linear search of one table. Codes the table does not
 * list get a name chosen by whether they fall in the failure range.
 */
#include "result_codes.h"

#include <iterator>

namespace qel {

namespace {

struct NamedCode {
    uint32_t code;
    const char* name;
};

// The search returns the first match, so a code listed twice would keep its first name. The
// bridge's four codes sit in the failure range: for example, 0xBAD0F001 masked with 0xFFF00000
// gives 0xBAD00000.
constexpr NamedCode kNames[] = {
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
    {kNullArg, "QEL_NULL_ARG"},
    {kBufferTooSmall, "QEL_BUFFER_TOO_SMALL"},
    {kWrongApi, "QEL_WRONG_API"},
    {kPanic, "QEL_PANIC"},
};

} // namespace

const char* result_name(uint32_t code) {
    for (const NamedCode& named : kNames) {
        if (named.code == code) {
            return named.name;
        }
    }
    // Example: 0xBAD00099 is unlisted but in the failure range, giving "FAIL_unknown"; 0x00000002
    // gives "ok_unknown".
    return is_failure(code) ? "FAIL_unknown" : "ok_unknown";
}

} // namespace qel
