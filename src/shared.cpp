/*
 * Builds a Runtime from a binding, a host and limits: it copies each limit, takes the host's
 * identity, and makes one empty chain list per binding hook.
 */
#include "shared.hpp"

namespace vesk {

Runtime::Runtime(Binding binding_in, std::shared_ptr<const Host> host_in, const RuntimeLimits& limits)
    : binding(std::move(binding_in)), identity(host_in->identity()), tick_budget(limits.tick_budget),
      stop_limit(limits.stop_limit), call_limit(limits.call_limit), host(std::move(host_in)),
      memory_limit(limits.memory_limit), chains(binding.hooks.size()), status_path(limits.status_path) {}

} // namespace vesk
