/*
 * Builds a PortIdentity by moving in its four texts, leaving api, memory_size and purity at their
 * defaults, and prints interface versions.
 */
#include "identity.hpp"

#include <utility>

namespace vesk {

PortIdentity make_port_identity(std::string game, std::string disc, std::string platform, std::string port) {
    PortIdentity identity;
    identity.game = std::move(game);
    identity.disc = std::move(disc);
    identity.platform = std::move(platform);
    identity.port = std::move(port);
    return identity;
}

// Example: major 2, minor 10 gives "2.10", with no padding.
std::string display_interface_version(InterfaceVersion version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

} // namespace vesk
