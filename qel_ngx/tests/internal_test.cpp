// What no export can reach on purpose: the fault trap, and what the log sink
// and the preset list do once a fault has broken their lock. Linked against
// the bridge's objects, with instances of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault.h"
#include "log_sink.h"
#include "message.h"
#include "preset_log.h"
#include "process_lock.h"

namespace {

using qel::Fault;
using qel::ProcessLock;

// Holds a guard, throws a Fault and catches it only outside the guard's scope, so the guard is
// destroyed while a Fault unwinds through it. The tests below use this to put a lock, or the lock
// of a sink or list, into its broken state.
void break_lock(ProcessLock& lock) {
    try {
        ProcessLock::Guard guard(lock);
        throw Fault("fault while holding the lock");
    } catch (const Fault&) {
    }
}

TEST(Trap, AFaultBecomesPanicAndIsReported) {
    bool undone = false;
    testing::internal::CaptureStderr();
    // check(false, ...) makes trap return QEL_PANIC instead of the closure's 1, run the OnFault
    // action, and write a stderr report naming both the first argument and the message. Stderr is
    // captured before the call so the report can be searched.
    uint32_t result = qel::trap("qel_ngx_example", [&]() -> uint32_t {
        qel::OnFault undo([&] { undone = true; });
        qel::check(false, "a broken expectation");
        return 1;
    });
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, QEL_PANIC);
    EXPECT_TRUE(undone) << "what the call had built is given back";
    EXPECT_NE(report.find("qel_ngx_example"), std::string::npos) << report;
    EXPECT_NE(report.find("a broken expectation"), std::string::npos) << report;
}

TEST(Trap, WorkWithoutAFaultKeepsItsResult) {
    bool undone = false;
    // With no fault, the closure's value passes through unchanged even when it is itself a failure
    // code, and the OnFault action stays unrun.
    uint32_t result = qel::trap("qel_ngx_example", [&]() -> uint32_t {
        qel::OnFault undo([&] { undone = true; });
        return 0xBAD00007u;
    });
    EXPECT_EQ(result, 0xBAD00007u);
    EXPECT_FALSE(undone);
}

TEST(ProcessLock, OnlyAFaultWhileHeldBreaksIt) {
    ProcessLock lock;
    {
        ProcessLock::Guard guard(lock);
        EXPECT_FALSE(guard.broken());
    }
    // A fault caught inside the holder's own section does not unwind it.
    {
        ProcessLock::Guard guard(lock);
        try {
            throw Fault("handled");
        } catch (const Fault&) {
        }
    }
    // The temporary guard is released at the end of this statement, so break_lock can take the
    // lock next.
    EXPECT_FALSE(ProcessLock::Guard(lock).broken());
    break_lock(lock);
    // After a break a new guard still acquires the lock; broken() only reports the earlier fault.
    ProcessLock::Guard again(lock); // still excludes, still usable
    EXPECT_TRUE(again.broken());
}

struct Collected {
    std::vector<std::string> lines;
    // Casts the user pointer back to the Collected passed to set and records the text; the level
    // is ignored.
    static void callback(void* user, uint32_t, const char* message) {
        static_cast<Collected*>(user)->lines.push_back(message);
    }
};

TEST(LogSink, ABrokenSinkRefusesChangesAndDeliversNothing) {
    qel::LogSink sink;
    Collected host;
    ASSERT_TRUE(sink.set(&Collected::callback, &host, 1));
    sink.forward(1, "before");
    break_lock(sink.lock());
    // Once the lock is broken, set returns false, and forward drops "after" without calling the
    // callback.
    EXPECT_FALSE(sink.set(nullptr, nullptr, 0));
    sink.forward(1, "after");
    EXPECT_EQ(host.lines, std::vector<std::string>{"before"});
}

TEST(PresetLog, ABrokenListCapturesAndFindsNothing) {
    qel::PresetLog log;
    log.capture('A', "[DLSS] Preset: A (Quality)");
    ASSERT_TRUE(log.lookup(2).has_value());
    // Before the break, lookup(2) finds the Quality line; after it, lookup finds nothing, and
    // clear followed by a new capture does not bring lookups back.
    break_lock(log.lock());
    EXPECT_FALSE(log.lookup(2).has_value());
    log.clear();
    log.capture('B', "[DLSS] Preset: B (Quality)");
    EXPECT_FALSE(log.lookup(2).has_value());
}

TEST(Message, TemplatesTakeTheirValuesInOrder) {
    // {} is decimal, {:X} is uppercase hex without padding (0 gives "0x0"), and {:08X} pads to
    // eight digits. Too few or too many values, or the lowercase {:x}, throws Fault.
    EXPECT_EQ(qel::format_line("{}x{} 0x{:X} 0x{:08X}", {640, 480, 0xFFFFFFFFu, 1}),
              "640x480 0xFFFFFFFF 0x00000001");
    EXPECT_EQ(qel::format_line("0x{:X}", {0}), "0x0");
    EXPECT_THROW(qel::format_line("{} {}", {1}), Fault);
    EXPECT_THROW(qel::format_line("{}", {1, 2}), Fault);
    EXPECT_THROW(qel::format_line("{:x}", {1}), Fault);
}

} // namespace
