// The NGX stand-in. Every entry records itself first, then answers from the
// script. The state lock is never held while a log line goes to the bridge,
// since the bridge's callback may call back into NGX through an export.
#define NGX_STANDIN_BUILDING
#if defined(_WIN32)
// Defined before standin.h is included, so the entry points below are declared with the export
// attribute of this build.
#define NVSDK_NGX_API __declspec(dllexport)
#else
#define NVSDK_NGX_API __attribute__((visibility("default")))
#endif
#include "standin.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

// A parameter object is a map from name to a typed value. The value keeps a type tag and 64 raw
// bits: floats and 32-bit integers sit in the low 32 bits, and pointers are widened to 64.
struct NVSDK_NGX_Parameter {
    struct Value {
        uint32_t type;
        uint64_t bits;
    };
    std::map<std::string, Value> values;
};

// A feature handle records only which API created it.
struct NVSDK_NGX_Handle {
    uint32_t api;
};

namespace {

using Value = NVSDK_NGX_Parameter::Value;

using Lock = std::mutex;
using Held = std::lock_guard<std::mutex>;

// A log line queued for delivery, with the level that emit compares against the bridge's minimum
// level.
struct Line {
    uint32_t level;
    std::string text;
};

// The scripted reply to one extension query. count is reported as set, apart from records.size(),
// so with null_array a count of 3 comes back with a null array.
struct Extensions {
    std::vector<NVSDK_NGX_VkExtensionProperties> records;
    bool null_array = false;
    uint32_t count = 0;
};

// Owns at most one background thread, which delivers log lines through the callback registered at
// init from a thread other than the caller's.
class Thread {
  public:
    void start(std::vector<Line> lines);
    void join();

  private:
    static void run(const std::vector<Line>& lines);
    std::thread thread_;
};

// Every scripted answer and every observation, all guarded by lock; the per-operation arrays are
// indexed by STANDIN_OP_ values.
struct State {
    Lock lock;
    std::vector<standin_event> events;
    uint32_t results[STANDIN_OP_COUNT];
    // When set for an operation, a successful call still hands out no object and leaves the
    // caller's out-pointer untouched.
    bool null_object[STANDIN_OP_COUNT];
    uint32_t requirement_supported = 0;
    uint32_t requirement_arch = 0;
    // Index 0 answers the instance query and index 1 answers the device query.
    Extensions extensions[2];
    std::map<std::string, Value> caps_values;
    bool optimal_present = false;
    std::map<std::string, Value> optimal_out;
    std::vector<Line> during[STANDIN_OP_COUNT];
    // The bridge's common info from the last successful init. Shutdown clears it. Logging outside
    // init, create and the background thread goes through it.
    const NVSDK_NGX_FeatureCommonInfo* init_common = nullptr;
    standin_info last_init{};
    standin_info last_discovery{};
    // The last Vulkan evaluate's Color, Output, Depth and MotionVectors records, in that order.
    standin_vk_seen vk_seen[4]{};
    // Objects handed out and not yet destroyed. Destroy and release free only pointers found here,
    // so an unknown or repeated pointer is recorded but never freed twice.
    std::set<NVSDK_NGX_Parameter*> live_params;
    std::set<NVSDK_NGX_Handle*> live_handles;
    // Successful inits minus shutdowns, held at zero so that extra shutdowns don't wrap it.
    uint32_t live_inits = 0;
    Thread thread;

    State() { reset_script(); }

    // Resets only the per-operation script: every result back to success, with no null objects and
    // no queued lines. standin_reset clears the rest.
    void reset_script() {
        for (int op = 0; op < STANDIN_OP_COUNT; ++op) {
            results[op] = NVSDK_NGX_Result_Success;
            null_object[op] = false;
            during[op].clear();
        }
    }
};

// Allocated once and never deleted, so calls made while static objects are being destroyed still
// find the state.
State& state() {
    static State* s = new State;
    return *s;
}

// The same failure test as the bridge's QEL_NGX_FAILED.
bool failed(uint32_t result) {
    return (result & 0xFFF00000u) == 0xBAD00000u;
}

uint64_t as_bits(const void* pointer) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

template <class Function>
uint64_t function_bits(Function function) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(function));
}

// Keeps the float's bit pattern in the low 32 bits, e.g. 1.0f gives 0x3F800000.
uint64_t float_bits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Reads only the low 32 bits, so it undoes float_bits exactly.
float bits_float(uint64_t bits) {
    uint32_t low = static_cast<uint32_t>(bits);
    float value = 0;
    std::memcpy(&value, &low, sizeof value);
    return value;
}

// Records a call; the caller holds the lock. Returns the scripted result.
uint32_t record_call(State& s, uint32_t op, uint32_t api, std::initializer_list<uint64_t> args) {
    // Arguments fill args from index 0 in the order given. The result is copied from the script at
    // call time, so a later standin_script does not change an event already recorded.
    standin_event event{};
    event.kind = STANDIN_EVENT_CALL;
    event.op = op;
    event.api = api;
    event.result = s.results[op];
    size_t i = 0;
    for (uint64_t arg : args) {
        event.args[i++] = arg;
    }
    s.events.push_back(event);
    return event.result;
}

// Patches the newest event, used to add an object created after record_call. It is correct only
// while the lock is still held, because another call could otherwise push a newer event.
void set_event_arg(State& s, size_t arg, uint64_t value) {
    s.events.back().args[arg] = value;
}

// Sends lines as NGX does: only through a callback, only up to its level.
// Called without the lock; `common` belongs to the bridge.
void emit(const NVSDK_NGX_FeatureCommonInfo* common, const std::vector<Line>& lines) {
    // With no common info or no callback, nothing is delivered.
    if (common == nullptr || common->logging.callback == nullptr) {
        return;
    }
    for (const Line& line : lines) {
        // A line is delivered when its level is at most the minimum: at minimum 1, lines of level
        // 0 and 1 go out and level 2 is dropped.
        if (line.level <= common->logging.minimum_level) {
            common->logging.callback(line.text.c_str(), line.level, NVSDK_NGX_Feature_SuperSampling);
        }
    }
}

// Create receives no common info, so its lines use the callback registered at the last successful
// init. There is none after shutdown or before any init.
void emit_during_init_lines(uint32_t op) {
    State& s = state();
    const NVSDK_NGX_FeatureCommonInfo* common = nullptr;
    std::vector<Line> lines;
    {
        Held held(s.lock);
        common = s.init_common;
        // The lines are copied under the lock and delivered after it is released, because the
        // callback may re-enter an export that takes the lock.
        lines = s.during[op];
    }
    emit(common, lines);
}

void emit_during(uint32_t op, const NVSDK_NGX_FeatureCommonInfo* common) {
    State& s = state();
    std::vector<Line> lines;
    {
        Held held(s.lock);
        lines = s.during[op];
    }
    emit(common, lines);
}

template <size_t N>
void copy_text(char (&to)[N], const char* from) {
    // Zero-fills first and copies at most N-1 characters, so the result always ends in NUL. Longer
    // text is cut, and a null source gives an empty string.
    std::memset(to, 0, N);
    if (from != nullptr) {
        std::strncpy(to, from, N - 1);
    }
}

template <size_t N>
void copy_wide(uint16_t (&to)[N], const NVSDK_NGX_WChar* from) {
    std::memset(to, 0, sizeof to);
    // Copies unit by unit until the terminator or N-1 units, leaving at least one zero at the end.
    for (size_t i = 0; from != nullptr && i + 1 < N && from[i] != 0; ++i) {
        to[i] = static_cast<uint16_t>(from[i]);
    }
}

// Records what the bridge passed in its common info. Only the first search path is copied, and a
// null common leaves every field zero.
void capture_common(standin_info& info, const NVSDK_NGX_FeatureCommonInfo* common) {
    if (common == nullptr) {
        return;
    }
    info.path_list_null = common->path_list.paths == nullptr ? 1 : 0;
    info.path_count = common->path_list.count;
    if (common->path_list.paths != nullptr && common->path_list.count > 0) {
        copy_wide(info.first_path, common->path_list.paths[0]);
    }
    info.internal_data_null = common->internal_data == nullptr ? 1 : 0;
    info.has_log_callback = common->logging.callback != nullptr ? 1 : 0;
    info.minimum_level = common->logging.minimum_level;
    info.disable_other_sinks = common->logging.disable_other_sinks;
}

standin_info capture_init(const char* project_id, uint32_t engine_type, const char* engine_version,
                          const NVSDK_NGX_WChar* app_data_path, const NVSDK_NGX_FeatureCommonInfo* common,
                          uint32_t sdk_version) {
    standin_info info{};
    // present marks that a call was captured, since every other field may legitimately be zero.
    info.present = 1;
    info.sdk_version = sdk_version;
    info.engine_type = engine_type;
    copy_text(info.project_id, project_id);
    copy_text(info.engine_version, engine_version);
    copy_wide(info.app_data_path, app_data_path);
    capture_common(info, common);
    return info;
}

// discovery is dereferenced without a check; its project fields go through the same capture as
// init.
standin_info capture_discovery(const NVSDK_NGX_FeatureDiscoveryInfo* discovery) {
    standin_info info = capture_init(discovery->project.project_id, discovery->project.engine_type,
                                     discovery->project.engine_version, discovery->app_data_path,
                                     discovery->common_info, discovery->sdk_version);
    info.feature_id = discovery->feature_id;
    info.identifier_type = discovery->identifier_type;
    return info;
}

// Reached through the pointer placed in capability parameters. On success it copies every scripted
// output value into the parameters it is given, overwriting values of the same name; on a scripted
// failure it writes nothing.
NVSDK_NGX_Result optimal_settings_callback(NVSDK_NGX_Parameter* params) {
    State& s = state();
    Held held(s.lock);
    uint32_t result = record_call(s, STANDIN_OP_OPTIMAL, STANDIN_API_NONE, {as_bits(params)});
    if (!failed(result)) {
        for (const auto& [name, value] : s.optimal_out) {
            params->values[name] = value;
        }
    }
    return result;
}

// Capability parameters start as a copy of the scripted values, plus the callback pointer when
// optimal settings are switched on. Allocated parameters start empty. Both are tracked so that
// destroy and reset can free them.
NVSDK_NGX_Parameter* new_parameters(State& s, bool with_caps) {
    auto* params = new NVSDK_NGX_Parameter;
    if (with_caps) {
        params->values = s.caps_values;
        if (s.optimal_present) {
            params->values["DLSSOptimalSettingsCallback"] =
                Value{STANDIN_VALUE_PTR, function_bits(&optimal_settings_callback)};
        }
    }
    s.live_params.insert(params);
    return params;
}

// The init details are captured even on a scripted failure, but the common info is kept and the
// init counted only on success.
NVSDK_NGX_Result init(uint32_t api, const char* project_id, uint32_t engine_type, const char* engine_version,
                      const NVSDK_NGX_WChar* app_data_path, std::initializer_list<uint64_t> args,
                      const NVSDK_NGX_FeatureCommonInfo* common, uint32_t sdk_version) {
    State& s = state();
    uint32_t result = 0;
    {
        Held held(s.lock);
        result = record_call(s, STANDIN_OP_INIT, api, args);
        s.last_init =
            capture_init(project_id, engine_type, engine_version, app_data_path, common, sdk_version);
        if (!failed(result)) {
            s.init_common = common;
            ++s.live_inits;
        }
    }
    // The lines go through the common info passed to this call, so a failed init still delivers
    // them.
    emit_during(STANDIN_OP_INIT, common);
    return result;
}

// The common info is cleared whatever the result is and however many inits remain, so later
// logging outside a call is silent.
NVSDK_NGX_Result shutdown(uint32_t api, const void* device) {
    State& s = state();
    Held held(s.lock);
    uint32_t result = record_call(s, STANDIN_OP_SHUTDOWN, api, {as_bits(device)});
    s.init_common = nullptr;
    if (s.live_inits > 0) {
        --s.live_inits;
    }
    return result;
}

// The object is handed out only when the result succeeds, no null object is scripted and out is
// non-null. Slot 0 of the event, empty until then, records it.
NVSDK_NGX_Result hand_out_parameters(uint32_t op, uint32_t api, NVSDK_NGX_Parameter** out) {
    State& s = state();
    Held held(s.lock);
    uint32_t result = record_call(s, op, api, {});
    if (!failed(result) && !s.null_object[op] && out != nullptr) {
        *out = new_parameters(s, op == STANDIN_OP_GET_CAPS);
        set_event_arg(s, 0, as_bits(*out));
    }
    return result;
}

// Every call is recorded, but only a tracked pointer is deleted, so a second destroy of the same
// object is logged and frees nothing.
NVSDK_NGX_Result destroy_parameters(uint32_t api, NVSDK_NGX_Parameter* params) {
    State& s = state();
    Held held(s.lock);
    uint32_t result = record_call(s, STANDIN_OP_DESTROY, api, {as_bits(params)});
    if (s.live_params.erase(params) > 0) {
        delete params;
    }
    return result;
}

// The requirement fields are written even when the scripted result is a failure.
NVSDK_NGX_Result requirements(uint32_t api, std::initializer_list<uint64_t> args,
                              const NVSDK_NGX_FeatureDiscoveryInfo* discovery,
                              NVSDK_NGX_FeatureRequirement* requirement) {
    State& s = state();
    uint32_t result = 0;
    {
        Held held(s.lock);
        result = record_call(s, STANDIN_OP_REQUIREMENTS, api, args);
        s.last_discovery = capture_discovery(discovery);
        requirement->feature_supported = s.requirement_supported;
        requirement->min_hw_architecture = s.requirement_arch;
    }
    emit_during(STANDIN_OP_REQUIREMENTS, discovery->common_info);
    return result;
}

// On success the caller gets the scripted count and a pointer into State's own records. That
// pointer stays valid until the next standin_set_extensions or standin_reset. On failure both
// outputs are left as they were.
NVSDK_NGX_Result extensions(uint32_t op, std::initializer_list<uint64_t> args,
                            const NVSDK_NGX_FeatureDiscoveryInfo* discovery, uint32_t* count,
                            NVSDK_NGX_VkExtensionProperties** properties) {
    State& s = state();
    uint32_t result = 0;
    {
        Held held(s.lock);
        result = record_call(s, op, STANDIN_API_VULKAN, args);
        s.last_discovery = capture_discovery(discovery);
        if (!failed(result)) {
            Extensions& list = s.extensions[op == STANDIN_OP_DEVICE_EXTENSIONS ? 1 : 0];
            *count = list.count;
            *properties = list.null_array ? nullptr : list.records.data();
        }
    }
    emit_during(op, discovery->common_info);
    return result;
}

// The queued lines are delivered before the lock is taken. The event keeps command list, feature,
// params, device (0 for Direct3D 12) and, in slot 4, the new handle.
NVSDK_NGX_Result create(uint32_t api, std::initializer_list<uint64_t> args, NVSDK_NGX_Handle** out_handle) {
    State& s = state();
    emit_during_init_lines(STANDIN_OP_CREATE);
    Held held(s.lock);
    uint32_t result = record_call(s, STANDIN_OP_CREATE, api, args);
    if (!failed(result) && !s.null_object[STANDIN_OP_CREATE]) {
        auto* handle = new NVSDK_NGX_Handle{api};
        s.live_handles.insert(handle);
        *out_handle = handle;
        set_event_arg(s, 4, as_bits(handle));
    }
    return result;
}

// Every call is recorded. For Vulkan, whatever the scripted result, the four resource records that
// params point to are copied now, so they only need to live for the call. A missing name or a zero
// pointer leaves that slot marked absent.
NVSDK_NGX_Result evaluate(uint32_t api, const void* command_list, const NVSDK_NGX_Handle* handle,
                          const NVSDK_NGX_Parameter* params, NVSDK_NGX_ProgressCallback progress) {
    State& s = state();
    Held held(s.lock);
    uint32_t result =
        record_call(s, STANDIN_OP_EVALUATE, api,
                    {as_bits(command_list), as_bits(handle), as_bits(params), function_bits(progress)});
    if (api == STANDIN_API_VULKAN) {
        static const char* const names[4] = {"Color", "Output", "Depth", "MotionVectors"};
        for (int i = 0; i < 4; ++i) {
            s.vk_seen[i] = standin_vk_seen{};
            auto found = params->values.find(names[i]);
            if (found != params->values.end() && found->second.bits != 0) {
                s.vk_seen[i].present = 1;
                std::memcpy(&s.vk_seen[i].resource,
                            reinterpret_cast<const void*>(static_cast<uintptr_t>(found->second.bits)),
                            sizeof(NVSDK_NGX_Resource_VK));
            }
        }
    }
    return result;
}

NVSDK_NGX_Result release(uint32_t api, NVSDK_NGX_Handle* handle) {
    State& s = state();
    Held held(s.lock);
    uint32_t result = record_call(s, STANDIN_OP_RELEASE, api, {as_bits(handle)});
    if (s.live_handles.erase(handle) > 0) {
        delete handle;
    }
    return result;
}

// Each set is logged as a SET event with the object, the name (cut to the event's field), the type
// and the bits. It then overwrites any earlier value of that name.
void set_value(NVSDK_NGX_Parameter* p, const char* name, uint32_t type, uint64_t bits) {
    State& s = state();
    Held held(s.lock);
    standin_event event{};
    event.kind = STANDIN_EVENT_SET;
    event.object = as_bits(p);
    copy_text(event.name, name);
    event.type = type;
    event.bits = bits;
    s.events.push_back(event);
    p->values[name] = Value{type, bits};
}

// Reads a value as NGX would: numbers convert between the number types,
// pointers read only as pointers.
template <class T>
NVSDK_NGX_Result get_value(NVSDK_NGX_Parameter* p, const char* name, T* out) {
    // A missing name returns NVSDK_NGX_Result_Fail. Reading a pointer as a number, or a number as
    // a pointer, returns the other failure code.
    State& s = state();
    Held held(s.lock);
    auto found = p->values.find(name);
    if (found == p->values.end()) {
        return NVSDK_NGX_Result_Fail;
    }
    const Value& v = found->second;
    const bool pointer = v.type == STANDIN_VALUE_PTR || v.type == STANDIN_VALUE_D3D12_RESOURCE;
    if constexpr (std::is_same_v<T, void*>) {
        if (!pointer) {
            return 0xBAD00005u;
        }
        *out = reinterpret_cast<void*>(static_cast<uintptr_t>(v.bits));
    } else {
        if (pointer) {
            return 0xBAD00005u;
        }
        uint32_t raw = static_cast<uint32_t>(v.bits);
        if (v.type == STANDIN_VALUE_F) {
            *out = static_cast<T>(bits_float(v.bits));
        } else if (v.type == STANDIN_VALUE_I) {
            *out = static_cast<T>(static_cast<int32_t>(raw));
        } else {
            *out = static_cast<T>(raw);
        }
    }
    return NVSDK_NGX_Result_Success;
}

// The common info is read when the thread runs, so its lines reach whichever callback is
// registered at that moment, or none.
void Thread::run(const std::vector<Line>& lines) {
    State& s = state();
    const NVSDK_NGX_FeatureCommonInfo* common = nullptr;
    {
        Held held(s.lock);
        common = s.init_common;
    }
    emit(common, lines);
}

// Any earlier thread is joined first, so only one thread exists at a time; the lines move into the
// thread.
void Thread::start(std::vector<Line> lines) {
    join();
    thread_ = std::thread([lines = std::move(lines)] { run(lines); });
}

// Safe to call repeatedly: a thread that has finished or never started is skipped.
void Thread::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

} // namespace

extern "C" {

// Parameter objects.

NVSDK_NGX_API void NVSDK_NGX_Parameter_SetUI(NVSDK_NGX_Parameter* p, const char* name, uint32_t value) {
    set_value(p, name, STANDIN_VALUE_UI, value);
}

NVSDK_NGX_API void NVSDK_NGX_Parameter_SetI(NVSDK_NGX_Parameter* p, const char* name, int32_t value) {
    // The 32-bit pattern is stored with type I, so -1 is kept as 0xFFFFFFFF and GetI gives back
    // -1.
    set_value(p, name, STANDIN_VALUE_I, static_cast<uint32_t>(value));
}

NVSDK_NGX_API void NVSDK_NGX_Parameter_SetF(NVSDK_NGX_Parameter* p, const char* name, float value) {
    set_value(p, name, STANDIN_VALUE_F, float_bits(value));
}

NVSDK_NGX_API void NVSDK_NGX_Parameter_SetVoidPointer(NVSDK_NGX_Parameter* p, const char* name, void* value) {
    set_value(p, name, STANDIN_VALUE_PTR, as_bits(value));
}

NVSDK_NGX_API void NVSDK_NGX_Parameter_SetD3d12Resource(NVSDK_NGX_Parameter* p, const char* name,
                                                        ID3D12Resource* value) {
    // Tagged with its own type, yet GetVoidPointer still reads it because get_value counts it as a
    // pointer.
    set_value(p, name, STANDIN_VALUE_D3D12_RESOURCE, as_bits(value));
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_Parameter_GetUI(NVSDK_NGX_Parameter* p, const char* name,
                                                         uint32_t* value) {
    return get_value(p, name, value);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_Parameter_GetI(NVSDK_NGX_Parameter* p, const char* name,
                                                        int32_t* value) {
    return get_value(p, name, value);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_Parameter_GetF(NVSDK_NGX_Parameter* p, const char* name,
                                                        float* value) {
    return get_value(p, name, value);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_Parameter_GetVoidPointer(NVSDK_NGX_Parameter* p, const char* name,
                                                                  void** value) {
    return get_value(p, name, value);
}

// Direct3D 12.

NVSDK_NGX_API NVSDK_NGX_Result
NVSDK_NGX_D3D12_Init_with_ProjectID(const char* project_id, uint32_t engine_type, const char* engine_version,
                                    const NVSDK_NGX_WChar* app_data_path, ID3D12Device* device,
                                    const NVSDK_NGX_FeatureCommonInfo* common_info, uint32_t sdk_version) {
    // The device goes to slot 0, the same slot the Vulkan init uses for its device.
    return init(STANDIN_API_D3D12, project_id, engine_type, engine_version, app_data_path, {as_bits(device)},
                common_info, sdk_version);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_D3D12_Shutdown1(ID3D12Device* device) {
    return shutdown(STANDIN_API_D3D12, device);
}

// Only capability parameters carry the scripted caps values and the optimal-settings callback.
NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_D3D12_GetCapabilityParameters(NVSDK_NGX_Parameter** out) {
    return hand_out_parameters(STANDIN_OP_GET_CAPS, STANDIN_API_D3D12, out);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_D3D12_AllocateParameters(NVSDK_NGX_Parameter** out) {
    return hand_out_parameters(STANDIN_OP_ALLOCATE, STANDIN_API_D3D12, out);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_D3D12_DestroyParameters(NVSDK_NGX_Parameter* params) {
    return destroy_parameters(STANDIN_API_D3D12, params);
}

NVSDK_NGX_API NVSDK_NGX_Result
NVSDK_NGX_D3D12_GetFeatureRequirements(IDXGIAdapter* adapter, const NVSDK_NGX_FeatureDiscoveryInfo* discovery,
                                       NVSDK_NGX_FeatureRequirement* requirement) {
    return requirements(STANDIN_API_D3D12, {as_bits(adapter)}, discovery, requirement);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_D3D12_CreateFeature(ID3D12GraphicsCommandList* command_list,
                                                             uint32_t feature, NVSDK_NGX_Parameter* params,
                                                             NVSDK_NGX_Handle** out_handle) {
    // Slot 3 (device) is 0 for Direct3D 12, and slot 4 is filled with the handle on success.
    return create(STANDIN_API_D3D12, {as_bits(command_list), feature, as_bits(params), 0, 0}, out_handle);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_D3D12_EvaluateFeature(ID3D12GraphicsCommandList* command_list,
                                                               const NVSDK_NGX_Handle* handle,
                                                               const NVSDK_NGX_Parameter* params,
                                                               NVSDK_NGX_ProgressCallback progress) {
    return evaluate(STANDIN_API_D3D12, command_list, handle, params, progress);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_D3D12_ReleaseFeature(NVSDK_NGX_Handle* handle) {
    return release(STANDIN_API_D3D12, handle);
}

// Vulkan.

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_Init_with_ProjectID(
    const char* project_id, uint32_t engine_type, const char* engine_version,
    const NVSDK_NGX_WChar* app_data_path, VkInstance_T* instance, VkPhysicalDevice_T* physical_device,
    VkDevice_T* device, NVSDK_NGX_PFN_vkGetInstanceProcAddr get_instance_proc_addr,
    NVSDK_NGX_PFN_vkGetDeviceProcAddr get_device_proc_addr, const NVSDK_NGX_FeatureCommonInfo* common_info,
    uint32_t sdk_version) {
    // Device first, then instance, physical device and the two loader functions.
    return init(STANDIN_API_VULKAN, project_id, engine_type, engine_version, app_data_path,
                {as_bits(device), as_bits(instance), as_bits(physical_device),
                 function_bits(get_instance_proc_addr), function_bits(get_device_proc_addr)},
                common_info, sdk_version);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_Shutdown1(VkDevice_T* device) {
    return shutdown(STANDIN_API_VULKAN, device);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetCapabilityParameters(NVSDK_NGX_Parameter** out) {
    return hand_out_parameters(STANDIN_OP_GET_CAPS, STANDIN_API_VULKAN, out);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_AllocateParameters(NVSDK_NGX_Parameter** out) {
    return hand_out_parameters(STANDIN_OP_ALLOCATE, STANDIN_API_VULKAN, out);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_DestroyParameters(NVSDK_NGX_Parameter* params) {
    return destroy_parameters(STANDIN_API_VULKAN, params);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetFeatureRequirements(
    VkInstance_T* instance, VkPhysicalDevice_T* physical_device,
    const NVSDK_NGX_FeatureDiscoveryInfo* discovery, NVSDK_NGX_FeatureRequirement* requirement) {
    return requirements(STANDIN_API_VULKAN, {as_bits(instance), as_bits(physical_device)}, discovery,
                        requirement);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetFeatureInstanceExtensionRequirements(
    const NVSDK_NGX_FeatureDiscoveryInfo* discovery, uint32_t* count,
    NVSDK_NGX_VkExtensionProperties** properties) {
    // The instance query takes no handles, so its event has no arguments.
    return extensions(STANDIN_OP_INSTANCE_EXTENSIONS, {}, discovery, count, properties);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_GetFeatureDeviceExtensionRequirements(
    VkInstance_T* instance, VkPhysicalDevice_T* physical_device,
    const NVSDK_NGX_FeatureDiscoveryInfo* discovery, uint32_t* count,
    NVSDK_NGX_VkExtensionProperties** properties) {
    return extensions(STANDIN_OP_DEVICE_EXTENSIONS, {as_bits(instance), as_bits(physical_device)}, discovery,
                      count, properties);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_CreateFeature1(VkDevice_T* device,
                                                               VkCommandBuffer_T* command_buffer,
                                                               uint32_t feature, NVSDK_NGX_Parameter* params,
                                                               NVSDK_NGX_Handle** out_handle) {
    return create(STANDIN_API_VULKAN, {as_bits(command_buffer), feature, as_bits(params), as_bits(device), 0},
                  out_handle);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_EvaluateFeature(VkCommandBuffer_T* command_buffer,
                                                                const NVSDK_NGX_Handle* handle,
                                                                const NVSDK_NGX_Parameter* params,
                                                                NVSDK_NGX_ProgressCallback progress) {
    return evaluate(STANDIN_API_VULKAN, command_buffer, handle, params, progress);
}

NVSDK_NGX_API NVSDK_NGX_Result NVSDK_NGX_VULKAN_ReleaseFeature(NVSDK_NGX_Handle* handle) {
    return release(STANDIN_API_VULKAN, handle);
}

// Control.

STANDIN_API void standin_reset(void) {
    // The thread is joined before the lock is taken, because it takes the lock itself. Every
    // tracked object is freed, so any pointer the bridge still holds is dead afterwards.
    State& s = state();
    s.thread.join();
    Held held(s.lock);
    s.events.clear();
    s.reset_script();
    s.requirement_supported = 0;
    s.requirement_arch = 0;
    s.extensions[0] = Extensions{};
    s.extensions[1] = Extensions{};
    s.caps_values.clear();
    s.optimal_present = false;
    s.optimal_out.clear();
    s.init_common = nullptr;
    s.last_init = standin_info{};
    s.last_discovery = standin_info{};
    for (standin_vk_seen& seen : s.vk_seen) {
        seen = standin_vk_seen{};
    }
    for (NVSDK_NGX_Parameter* params : s.live_params) {
        delete params;
    }
    s.live_params.clear();
    for (NVSDK_NGX_Handle* handle : s.live_handles) {
        delete handle;
    }
    s.live_handles.clear();
    s.live_inits = 0;
}

STANDIN_API void standin_script(uint32_t op, uint32_t result) {
    State& s = state();
    Held held(s.lock);
    // Out-of-range operations are ignored silently, both here and in the other per-operation
    // controls.
    if (op < STANDIN_OP_COUNT) {
        s.results[op] = result;
    }
}

STANDIN_API void standin_script_null(uint32_t op, int null_object) {
    State& s = state();
    Held held(s.lock);
    if (op < STANDIN_OP_COUNT) {
        s.null_object[op] = null_object != 0;
    }
}

STANDIN_API void standin_set_requirement(uint32_t feature_supported, uint32_t min_hw_architecture) {
    State& s = state();
    Held held(s.lock);
    s.requirement_supported = feature_supported;
    s.requirement_arch = min_hw_architecture;
}

STANDIN_API void standin_set_extensions(int device_query, const char* const* names, uint32_t count) {
    State& s = state();
    Held held(s.lock);
    Extensions& list = s.extensions[device_query != 0 ? 1 : 0];
    list = Extensions{};
    list.count = count;
    list.null_array = names == nullptr;
    // Names are copied into zeroed records, each cut to the record's name field. spec_version
    // counts from 1, so the third name gets 3. With null names, count is kept but no records are
    // made.
    for (uint32_t i = 0; names != nullptr && i < count; ++i) {
        NVSDK_NGX_VkExtensionProperties record{};
        std::memcpy(record.name, names[i], std::min(std::strlen(names[i]), sizeof record.name));
        record.spec_version = i + 1;
        list.records.push_back(record);
    }
}

STANDIN_API void standin_caps_ui(const char* name, uint32_t value) {
    State& s = state();
    Held held(s.lock);
    // Setting a name again replaces its value; each new capability parameter object gets a copy of
    // these values.
    s.caps_values[name] = Value{STANDIN_VALUE_UI, value};
}

STANDIN_API void standin_caps_i(const char* name, int32_t value) {
    State& s = state();
    Held held(s.lock);
    s.caps_values[name] = Value{STANDIN_VALUE_I, static_cast<uint32_t>(value)};
}

STANDIN_API void standin_caps_f(const char* name, float value) {
    State& s = state();
    Held held(s.lock);
    s.caps_values[name] = Value{STANDIN_VALUE_F, float_bits(value)};
}

STANDIN_API void standin_optimal_present(int present) {
    State& s = state();
    Held held(s.lock);
    // Read only when capability parameters are created, so objects created earlier keep their
    // previous state.
    s.optimal_present = present != 0;
}

STANDIN_API void standin_optimal_out_ui(const char* name, uint32_t value) {
    State& s = state();
    Held held(s.lock);
    s.optimal_out[name] = Value{STANDIN_VALUE_UI, value};
}

STANDIN_API void standin_optimal_out_f(const char* name, float value) {
    State& s = state();
    Held held(s.lock);
    s.optimal_out[name] = Value{STANDIN_VALUE_F, float_bits(value)};
}

STANDIN_API void standin_log_during(uint32_t op, uint32_t level, const char* line) {
    State& s = state();
    Held held(s.lock);
    if (op < STANDIN_OP_COUNT) {
        // Lines accumulate and are delivered in order every time the operation runs, until
        // standin_reset.
        s.during[op].push_back(Line{level, line});
    }
}

// Delivers at once on the caller's thread through the callback from the last successful init.
STANDIN_API void standin_log_now(uint32_t level, const char* line) {
    State& s = state();
    const NVSDK_NGX_FeatureCommonInfo* common = nullptr;
    {
        Held held(s.lock);
        common = s.init_common;
    }
    emit(common, {Line{level, line}});
}

STANDIN_API void standin_thread_start(uint32_t level, const char* line, uint32_t count) {
    // count copies of the same line, delivered by one background thread.
    std::vector<Line> lines(count, Line{level, line});
    state().thread.start(std::move(lines));
}

STANDIN_API void standin_thread_join(void) {
    state().thread.join();
}

STANDIN_API uint32_t standin_event_count(void) {
    State& s = state();
    Held held(s.lock);
    return static_cast<uint32_t>(s.events.size());
}

// Returns 0 and leaves *out untouched when index is past the end.
STANDIN_API int standin_event_at(uint32_t index, standin_event* out) {
    State& s = state();
    Held held(s.lock);
    if (index >= s.events.size()) {
        return 0;
    }
    *out = s.events[index];
    return 1;
}

STANDIN_API void standin_last_init(standin_info* out) {
    State& s = state();
    Held held(s.lock);
    *out = s.last_init;
}

STANDIN_API void standin_last_discovery(standin_info* out) {
    State& s = state();
    Held held(s.lock);
    *out = s.last_discovery;
}

// Each slot is marked absent when the last Vulkan evaluate found no resource for it; Direct3D 12
// evaluates leave the slots unchanged.
STANDIN_API void standin_last_vk_resources(standin_vk_seen out[4]) {
    State& s = state();
    Held held(s.lock);
    for (int i = 0; i < 4; ++i) {
        out[i] = s.vk_seen[i];
    }
}

STANDIN_API int standin_param_value(uint64_t object, const char* name, uint32_t* type, uint64_t* bits) {
    State& s = state();
    Held held(s.lock);
    auto* params = reinterpret_cast<NVSDK_NGX_Parameter*>(static_cast<uintptr_t>(object));
    // Only tracked objects are looked up, so a destroyed or unknown address returns 0 without
    // being dereferenced.
    if (s.live_params.count(params) == 0) {
        return 0;
    }
    auto found = params->values.find(name);
    if (found == params->values.end()) {
        return 0;
    }
    *type = found->second.type;
    *bits = found->second.bits;
    return 1;
}

// Parameter objects handed out and not yet destroyed.
STANDIN_API uint32_t standin_live_parameters(void) {
    State& s = state();
    Held held(s.lock);
    return static_cast<uint32_t>(s.live_params.size());
}

STANDIN_API uint32_t standin_live_features(void) {
    State& s = state();
    Held held(s.lock);
    return static_cast<uint32_t>(s.live_handles.size());
}

STANDIN_API uint32_t standin_live_inits(void) {
    State& s = state();
    Held held(s.lock);
    return s.live_inits;
}

} // extern "C"
