// The cost of poses from a script, as ratios of medians measured in the same
// run:
// - a frame that turns a joint of ten mobys (vesk.pose.set), against a frame
//   that makes the same ten calls of an empty native function of the script
//   table (vesk.unwound), the floor of any call from a script;
// - the message for an unknown joint name of a megabyte (ASCII, and
//   three-byte scalars, which are within reach of every known name),
//   against string.upper of the same name, one pass that makes a megabyte
//   string as the message does;
// - an empty frame after a frame that described 100000 mobys, against an
//   empty frame.
// Allocations per frame are printed beside them.
#include "allocation_counter.hpp"
#include "mod_folder.hpp"
#include "ratio_report.hpp"
#include "test_host.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const char* kBinding = R"json({"game": "toy", "skeletons": {"hero": {
    "joint_count": 16,
    "names": {"hip": 0, "spine": 1, "chest": 2, "neck": 3, "head": 4, "jaw": 5, "l_arm": 6, "r_arm": 7,
              "l_hand": 8, "r_hand": 9, "l_leg": 10, "r_leg": 11, "l_foot": 12, "r_foot": 13, "tail": 14,
              "tail_tip": 15}}}})json";

// A port that takes every override and describes every moby as 16 joints
// without a mirror table, recording nothing: what the port spends is not
// counted against the runtime.
int32_t take_overrides(void*, uint32_t, const VeskPoseOverride* ops, uint32_t) {
    benchmark::DoNotOptimize(ops);
    return 0;
}

int32_t describe_16_joints(void*, uint32_t, uint16_t*, uint16_t*, uint32_t) {
    return 16;
}

// One frame handler that runs `body` each tick, after `setup` in the first run.
class PoseFrames {
  public:
    explicit PoseFrames(const std::string& body, const std::string& setup = "") {
        host_.host.set_pose_overrides = take_overrides;
        host_.host.describe_moby = describe_16_joints;
        mods_.script_mod("bench",
                         {{"main.luau", setup + "\nvesk.on_frame(function()\n" + body + "\nend)\n"}});
        VeskLimits limits{};
        limits.size = sizeof limits;
        limits.tick_budget_us = 10000000;
        limits.call_limit_us = 100000000;
        ok_ = vesk_create(kBinding, &host_.host, &limits, loader_.out()) == VESK_OK &&
              vesk_load(loader_.get(), mods_.path(), test::plugins_json({"bench"}).c_str()) == VESK_OK;
    }
    bool ok() const { return ok_; }
    void tick() { vesk_tick(loader_.get()); }

  private:
    test::TestHost host_;
    test::ModsFolder mods_;
    test::Loader loader_;
    bool ok_ = false;
};

void run_frames(benchmark::State& state, const std::string& body, const std::string& setup = "") {
    PoseFrames frames(body, setup);
    if (!frames.ok()) {
        state.SkipWithError("the mod did not load");
        return;
    }
    frames.tick(); // caches and buffers grow to their steady size here
    uint64_t allocations = bench::allocations();
    for (auto _ : state) frames.tick();
    state.counters["allocations_per_frame"] =
        static_cast<double>(bench::allocations() - allocations) / static_cast<double>(state.iterations());
}

void BM_frame_10_pose_sets(benchmark::State& state) {
    run_frames(state, "for moby = 1, 10 do vesk.pose.set(moby * 4096, 'head', {yaw = 30}) end",
               "local options = {blend = 0.2}");
}
BENCHMARK(BM_frame_10_pose_sets);

void BM_frame_10_empty_calls(benchmark::State& state) {
    run_frames(state, "for moby = 1, 10 do vesk.unwound(moby * 4096, 'head', {yaw = 30}) end");
}
BENCHMARK(BM_frame_10_empty_calls);

const std::string kAsciiName = "local name = string.rep('A-b', 2^20 // 3)";
const std::string kWideName = "local name = string.rep('\\u{20AC}', 2^20 // 3)";

void BM_unknown_ascii_megabyte(benchmark::State& state) {
    run_frames(state, "pcall(vesk.pose.partner, 4096, name)", kAsciiName);
}
BENCHMARK(BM_unknown_ascii_megabyte)
    ->Unit(benchmark::kMicrosecond);

void BM_upper_ascii_megabyte(benchmark::State& state) {
    run_frames(state, "string.upper(name)", kAsciiName);
}
BENCHMARK(BM_upper_ascii_megabyte)->Unit(benchmark::kMicrosecond);

void BM_unknown_wide_megabyte(benchmark::State& state) {
    run_frames(state, "pcall(vesk.pose.partner, 4096, name)", kWideName);
}
BENCHMARK(BM_unknown_wide_megabyte)
    ->Unit(benchmark::kMicrosecond);

void BM_upper_wide_megabyte(benchmark::State& state) {
    run_frames(state, "string.upper(name)", kWideName);
}
BENCHMARK(BM_upper_wide_megabyte)->Unit(benchmark::kMicrosecond);

// A frame that does nothing, after one frame that described 100000 mobys
// (a port that describes any address), against the same empty frame
// without that past: the tick's caches must not keep the cost of their
// largest tick.
void BM_empty_frame_after_many_bodies(benchmark::State& state) {
    run_frames(state,
               "if not done then done = true for moby = 1, 100000 do vesk.pose.names(moby * 16) end end",
               "local done = false");
}
BENCHMARK(BM_empty_frame_after_many_bodies);

void BM_empty_frame(benchmark::State& state) {
    run_frames(state, "if not done then done = true end", "local done = false");
}
BENCHMARK(BM_empty_frame);

} // namespace

int main(int argc, char** argv) {
    return bench::run_and_report(
        argc, argv,
        {{"BM_frame_10_pose_sets", "BM_frame_10_empty_calls"},
         {"BM_unknown_ascii_megabyte", "BM_upper_ascii_megabyte"},
         {"BM_unknown_wide_megabyte", "BM_upper_wide_megabyte"},
         {"BM_empty_frame_after_many_bodies", "BM_empty_frame"}});
}
