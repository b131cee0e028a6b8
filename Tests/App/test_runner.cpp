// The host runner's own short cuts: the board sees the same accesses, with
// the same values at the same ticks, as when every one of them asks it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bench.h"

namespace {

struct RunnerSeen {
    std::vector<board::Access> accesses;
    std::vector<board::LineByte> sent;
    std::uint64_t made;
};

// From reset through samples, a nudge of an overrun flag by a debugger
// while the main loop polls, a condition that reads the converter's data
// (its end-of-conversion flag clears) between two accesses of the loop, and
// part of a dump under a condition looked at after every access.
RunnerSeen run_with(bool reuse) {
    host::RunnerConfig c;
    c.reuse_quiet_answers = reuse;
    bench::Bench b({}, c);
    b.board.record_accesses(true);
    b.boot_until_sampling();
    b.runner.run_for(5 * b.sample_period());
    b.set_reg(0xE000E180u, 1u << 18);   // NVIC ICER0: ADC's interrupt off, so overruns come
    b.runner.run_for(3 * b.sample_period());
    const board::Tick read_at = b.board.now() + b.sample_period() / 2;
    bool read = false;
    EXPECT_FALSE(b.runner.run_until(
        [&] {
            if (!read && b.board.now() >= read_at) {
                b.board.read(0x4001204Cu, 4);   // ADC1 DR
                read = true;
            }
            return false;
        },
        b.board.now() + b.sample_period()));
    b.set_reg(0xE000E100u, 1u << 18);   // ISER0: on again
    b.runner.run_for(2 * b.sample_period());
    b.send('b');
    const std::size_t bytes = 200;
    EXPECT_TRUE(b.runner.run_until([&] { return b.sent().size() >= bytes; }, b.board.now() + 2 * bytes * b.byte_time()));
    return {b.board.accesses(), b.sent(), b.runner.accesses()};
}

TEST(QuietAnswers, ReusedOrAskedAgainLeaveEveryAccessAtItsTickWithItsValue) {
    const RunnerSeen reused = run_with(true), asked = run_with(false);
    ASSERT_GT(asked.sent.size(), 100u) << "no dump to compare";
    EXPECT_EQ(reused.made, asked.made);
    ASSERT_EQ(reused.sent.size(), asked.sent.size());
    for (std::size_t k = 0; k < asked.sent.size(); ++k)
        ASSERT_TRUE(reused.sent[k].value == asked.sent[k].value && reused.sent[k].start == asked.sent[k].start)
            << "byte " << k;
    ASSERT_EQ(reused.accesses.size(), asked.accesses.size());
    for (std::size_t k = 0; k < asked.accesses.size(); ++k) {
        const board::Access &a = reused.accesses[k], &b = asked.accesses[k];
        ASSERT_TRUE(a.at == b.at && a.address == b.address && a.size == b.size && a.value == b.value &&
                    a.write == b.write)
            << "access " << k << " at tick " << b.at << " to 0x" << std::hex << b.address;
    }
}

}  // namespace
