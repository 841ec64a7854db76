// The port as the rest of the runtime sees it: its identity texts and the
// version of the script and plug-in interface it offers.
#pragma once

#include "vesk/vesk.h"

#include <cstdint>
#include <string>

namespace vesk {

struct InterfaceVersion {
    uint32_t major = VESK_INTERFACE_MAJOR;
    uint32_t minor = VESK_INTERFACE_MINOR;
    bool operator==(const InterfaceVersion&) const = default;
};

struct PortIdentity {
    std::string game;
    std::string disc;
    std::string platform;
    std::string port;
    InterfaceVersion api;
    uint32_t memory_size = 33554432;
    bool purity = false;
};

PortIdentity make_port_identity(std::string game, std::string disc, std::string platform, std::string port);

std::string display_interface_version(InterfaceVersion version);

} // namespace vesk
