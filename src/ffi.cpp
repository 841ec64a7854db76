#include "vesk/vesk.h"

extern "C" {
VESK_API const char* vesk_version(void) { return "0.1.0"; }
VESK_API uint32_t vesk_abi_version(void) { return 1; }
VESK_API uint32_t vesk_abi_minor(void) { return 6; }
}
