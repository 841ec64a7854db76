// A script call against its time limit, through the shared library: a call
// that ran past its limit inside one long library call fails when it
// returns, as any call over its limit does.
#include "mods_fixture.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

class CallEnd : public test::ModsFixture {
  protected:
    CallEnd() : ModsFixture(R"({"game": "toy"})") {}
};

// The frame handler's one library call fills 128 MiB, which takes far longer
// than the 1 ms limit on any machine, and the handler returns before the
// interrupt reads the clock again: the call fails as it returns, in that
// first frame.
TEST_F(CallEnd, ACallThatRanPastItsLimitFailsWhenItReturns) {
    mods.script_mod("filler", {{"main.luau", "vesk.on_frame(function() local s = string.rep('x', 2^27) end)\n"}});
    VeskLimits limits{};
    limits.size = sizeof limits;
    limits.call_limit_us = 1000;
    limits.tick_budget_us = 1000000;
    limits.memory_limit = uint64_t{512} << 20;
    load({"filler"}, &limits);
    vesk_tick(loader.get());
    std::string now = status();
    EXPECT_NE(now.find("\"state\": \"failed\""), std::string::npos) << now;
    EXPECT_NE(now.find("the script ran over its 1 ms limit (a loop that never ends?)"), std::string::npos) << now;
}

} // namespace
