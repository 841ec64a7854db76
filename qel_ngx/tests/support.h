// Shared test scaffolding: readable views of what the NGX stand-in recorded,
// a host log callback that collects lines, and a fixture that starts every
// test from a clean stand-in and a silent log sink.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "qel_ngx.h"
#include "standin.h"

namespace qel_test {

// Turns a bare number into a pointer of type T, so a test can hand the bridge a handle and later
// match it against the recorded bits, which bits_of gives back as the same number.
template <class T>
T* fake(uintptr_t address) {
    return reinterpret_cast<T*>(address);
}

inline uint64_t bits_of(const void* pointer) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Copies the float's four bytes instead of casting, so an f32 set compares by exact bit pattern:
// 1.0f gives 0x3F800000.
inline uint64_t float_bits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

struct Event {
    uint32_t kind;
    uint32_t op;
    uint32_t api;
    uint32_t result;
    uint64_t args[5];
    uint64_t object;
    std::string name;
    uint32_t type;
    uint64_t bits;
};

inline std::vector<Event> events() {
    std::vector<Event> all;
    standin_event raw{};
    for (uint32_t i = 0; standin_event_at(i, &raw) != 0; ++i) {
        // args starts empty in the braces and is filled on the next line, because an array cannot
        // be copied inside an initializer.
        Event e{raw.kind, raw.op, raw.api, raw.result, {}, raw.object, raw.name, raw.type, raw.bits};
        std::memcpy(e.args, raw.args, sizeof e.args);
        all.push_back(e);
    }
    return all;
}

inline std::vector<Event> calls() {
    std::vector<Event> out;
    for (const Event& e : events()) {
        if (e.kind == STANDIN_EVENT_CALL) {
            out.push_back(e);
        }
    }
    return out;
}

inline std::vector<uint32_t> call_ops() {
    std::vector<uint32_t> out;
    for (const Event& e : calls()) {
        out.push_back(e.op);
    }
    return out;
}

inline size_t count_calls(uint32_t op) {
    size_t n = 0;
    for (const Event& e : calls()) {
        n += e.op == op ? 1 : 0;
    }
    return n;
}

// Keeps overwriting found, so it returns the latest matching call, or nullptr when there is none.
// The pointer points into `all`, which must outlive it.
inline const Event* last_call(const std::vector<Event>& all, uint32_t op) {
    const Event* found = nullptr;
    for (const Event& e : all) {
        if (e.kind == STANDIN_EVENT_CALL && e.op == op) {
            found = &e;
        }
    }
    return found;
}

// A parameter set as the tests spell it.
struct Set {
    std::string name;
    uint32_t type;
    uint64_t bits;

    bool operator==(const Set&) const = default;
};

inline Set ui(const char* name, uint32_t v) {
    return {name, STANDIN_VALUE_UI, v};
}
// The value is kept as its 32-bit two's complement pattern and then widened without sign: -1
// becomes 0xFFFFFFFF.
inline Set si(const char* name, int32_t v) {
    return {name, STANDIN_VALUE_I, static_cast<uint32_t>(v)};
}
inline Set f32(const char* name, float v) {
    return {name, STANDIN_VALUE_F, float_bits(v)};
}
inline Set ptr(const char* name, const void* v) {
    return {name, STANDIN_VALUE_PTR, bits_of(v)};
}
inline Set d3d12(const char* name, const void* v) {
    return {name, STANDIN_VALUE_D3D12_RESOURCE, bits_of(v)};
}

// Lets gtest print a Set in a failure message. The stream is switched back to decimal afterwards.
inline void PrintTo(const Set& s, std::ostream* os) {
    *os << s.name << " type " << s.type << " bits 0x" << std::hex << s.bits << std::dec;
}

// The parameter sets in events [from, to) of `all`.
inline std::vector<Set> sets_between(const std::vector<Event>& all, size_t from, size_t to) {
    std::vector<Set> out;
    // A `to` past the end is clipped to the end, and from >= to gives an empty list. Call events
    // inside the range are skipped.
    for (size_t i = from; i < to && i < all.size(); ++i) {
        if (all[i].kind == STANDIN_EVENT_SET) {
            out.push_back({all[i].name, all[i].type, all[i].bits});
        }
    }
    return out;
}

// Gives all.size() when nothing matches, which as the `to` of sets_between means "to the end".
// Passing a previous index + 1 as `from` finds the next call.
inline size_t index_of_call(const std::vector<Event>& all, uint32_t op, size_t from = 0) {
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i].kind == STANDIN_EVENT_CALL && all[i].op == op) {
            return i;
        }
    }
    return all.size();
}

struct LogLine {
    uint32_t level;
    std::string text;

    bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& l, std::ostream* os) {
    *os << "[" << l.level << "] \"" << l.text << "\"";
}

// Collects the lines the bridge hands the host, from any thread.
class LogCapture {
  public:
    // `user` is the capture that install registered. The mutex serialises lines coming from
    // several threads, and the message is copied at once, so the bridge's pointer only has to stay
    // valid during the call.
    static void callback(void* user, uint32_t level, const char* message) {
        auto* self = static_cast<LogCapture*>(user);
        std::lock_guard<std::mutex> held(self->mutex_);
        self->lines_.push_back({level, message});
    }

    LogCapture() = default;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // The sink must not outlive the capture it points at.
    ~LogCapture() {
        // Only a capture that was installed resets the sink to null at level 1.
        if (installed_) {
            qel_ngx_set_log(nullptr, nullptr, 1);
        }
    }

    // The flag is set before the call, so the destructor resets the sink even if the bridge
    // refuses the install. Whatever qel_ngx_set_log returns is passed through.
    uint32_t install(uint32_t level) {
        installed_ = true;
        return qel_ngx_set_log(&LogCapture::callback, this, level);
    }

    // Returns a copy taken under the lock, so the caller can read it while callbacks keep
    // appending.
    std::vector<LogLine> lines() {
        std::lock_guard<std::mutex> held(mutex_);
        return lines_;
    }

    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const LogLine& line : lines()) {
            out.push_back(line.text);
        }
        return out;
    }

    void clear() {
        std::lock_guard<std::mutex> held(mutex_);
        lines_.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<LogLine> lines_;
    bool installed_ = false;
};

// A zero-initialised config with only log_level set, to 2 unless the caller picks another level.
inline qel_ngx_config default_config(uint32_t log_level = 2) {
    qel_ngx_config config{};
    config.log_level = log_level;
    return config;
}

// A function-local static, so the returned reference stays valid for the whole run. The last two
// members are null.
inline const qel_ngx_vk_init& fake_vk_init() {
    static const qel_ngx_vk_init init{fake<VkInstance_T>(0x1100), fake<VkPhysicalDevice_T>(0x1200),
                                      fake<VkDevice_T>(0x1300), nullptr, nullptr};
    return init;
}

inline ID3D12Device* fake_d3d12_device() {
    return fake<ID3D12Device>(0x1000);
}

// Clean stand-in and a silent log sink around every test; whatever the test
// left open is closed through the exports.
class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        standin_reset();
        qel_ngx_set_log(nullptr, nullptr, 1);
    }

    void TearDown() override {
        standin_thread_join();
        for (auto& [ctx, feature] : features_) {
            qel_ngx_release(ctx, feature);
        }
        for (qel_ngx_context* ctx : contexts_) {
            qel_ngx_shutdown(ctx);
        }
        qel_ngx_set_log(nullptr, nullptr, 1);
        standin_reset();
    }

    // EXPECT instead of ASSERT lets a failed init return nullptr to the test. Only non-null
    // contexts are kept for TearDown.
    qel_ngx_context* init_d3d12(const qel_ngx_config& config = default_config()) {
        qel_ngx_context* ctx = nullptr;
        EXPECT_EQ(qel_ngx_init_dx12(&config, fake_d3d12_device(), &ctx), QEL_NGX_SUCCESS);
        EXPECT_NE(ctx, nullptr);
        if (ctx != nullptr) {
            contexts_.push_back(ctx);
        }
        return ctx;
    }

    qel_ngx_context* init_vulkan(const qel_ngx_config& config = default_config()) {
        qel_ngx_context* ctx = nullptr;
        EXPECT_EQ(qel_ngx_init_vk(&config, &fake_vk_init(), &ctx), QEL_NGX_SUCCESS);
        EXPECT_NE(ctx, nullptr);
        if (ctx != nullptr) {
            contexts_.push_back(ctx);
        }
        return ctx;
    }

    // Fixed create params (1280, 720, 2560, 1440), with only perf_quality varying and the last
    // three fields 0.
    qel_ngx_feature* create(qel_ngx_context* ctx, int32_t perf_quality = 2) {
        qel_ngx_create_params params{1280, 720, 2560, 1440, perf_quality, 0, 0, 0};
        return create(ctx, params);
    }

    qel_ngx_feature* create(qel_ngx_context* ctx, const qel_ngx_create_params& params) {
        qel_ngx_feature* feature = nullptr;
        EXPECT_EQ(qel_ngx_create(ctx, fake<void>(0x2000), &params, &feature), QEL_NGX_SUCCESS);
        EXPECT_NE(feature, nullptr);
        if (feature != nullptr) {
            features_.push_back({ctx, feature});
        }
        return feature;
    }

    // For tests that shut down or release themselves.
    void forget(qel_ngx_context* ctx) { std::erase(contexts_, ctx); }
    // Removes entries from TearDown's lists, so that handles a test already released or shut down
    // are not closed a second time.
    void forget(qel_ngx_feature* feature) {
        std::erase_if(features_, [&](const auto& entry) { return entry.second == feature; });
    }

    std::vector<qel_ngx_context*> contexts_;
    std::vector<std::pair<qel_ngx_context*, qel_ngx_feature*>> features_;
};

// The descriptor is filled with 0xAB bytes first, so any field that qel_ngx_feature_info leaves
// unwritten shows up as 0xAB rather than as a zero that might pass a check.
inline qel_ngx_feature_desc info_of(qel_ngx_context* ctx, qel_ngx_feature* feature) {
    qel_ngx_feature_desc desc;
    std::memset(&desc, 0xAB, sizeof desc);
    EXPECT_EQ(qel_ngx_feature_info(ctx, feature, &desc), QEL_NGX_SUCCESS);
    return desc;
}

} // namespace qel_test
