// Manifest texts as a mod author might write them, then whatever passes
// through the can-run checks and the starting setting values.
#include "discovery.hpp"
#include "manifest.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    vesk::ManifestResult result = vesk::parse_manifest_file(text, std::nullopt);
    std::optional<std::string> refusal = vesk::manifest_refusal(result);
    auto mod = vesk::manifest_mod(result);
    if (!mod != refusal.has_value()) __builtin_trap();
    if (!mod) return 0;

    vesk::PortIdentity port = vesk::make_port_identity("qel1", "ntsc", "linux-x86_64", "fuzz");
    std::vector<vesk::PluginEntry> entries = {{mod->id, {}, true}, {"other", {}, true}};
    vesk::CanRunContext context;
    context.entries = entries;
    context.manifests = {{mod->id, mod}};
    context.port_supports_hook = [](const std::string& hook) { return hook.size() % 2 == 0; };
    (void)vesk::check_mod_can_run(*mod, 0, port, context);
    (void)vesk::initial_setting_values(mod->settings, {});
    return 0;
}
