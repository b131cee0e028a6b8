#include "emulator/steady_pass.h"

#include <iterator>

namespace emulator {
namespace {

constexpr CoreReg kWords[] = {CoreReg::r0, CoreReg::r1, CoreReg::r2,  CoreReg::r3,  CoreReg::r4,  CoreReg::r5,
                              CoreReg::r6, CoreReg::r7, CoreReg::r8,  CoreReg::r9,  CoreReg::r10, CoreReg::r11,
                              CoreReg::r12, CoreReg::sp, CoreReg::lr, CoreReg::xpsr};
static_assert(std::size(kWords) == std::tuple_size_v<decltype(CoreState::words)>);

// Reading the core costs about as much as a few passes of a short loop; a
// run whose room holds fewer than this many of its passes runs them.
constexpr std::uint64_t kWorthPasses = 4;

}  // namespace

void CoreState::read(const RegisterFile& core) { core.read(kWords, words.data(), words.size()); }

void SteadyPasses::restart() {
    done_ = false;
    anchored_ = false;
}

void SteadyPasses::anchor(std::uint32_t pc, std::uint64_t begun, std::uint64_t changes, std::uint64_t stores,
                          std::size_t record) {
    anchored_ = true;
    quiet_ = true;
    pc_ = pc;
    begun_ = begun;
    changes_ = changes;
    stores_ = stores;
    board_stores_ = 0;
    last_write_ = 0;
    record_ = record;
}

SteadyPasses::Skip SteadyPasses::before_access(std::uint32_t pc, std::uint64_t begun, std::uint64_t room,
                                               std::uint64_t changes, std::size_t record, std::uint64_t stores) {
    if (done_) return {};
    if (!anchored_) {
        if (room < kWorthPasses * last_length_) {
            done_ = true;
            return {};
        }
        state_.read(core_);
        anchor(pc, begun, changes, stores, record);
        return {};
    }
    // The same instruction's next access (a load multiple makes several) is
    // inside the pass, as is any other instruction's.
    if (pc != pc_ || begun == begun_) return {};
    const std::uint64_t length = begun - begun_;
    last_length_ = length;
    const bool candidate = quiet_ && changes == changes_;
    // Store instructions besides those that wrote a register may have
    // changed RAM. Both counts leave out one end of the pass: the counts of
    // the instructions start after the anchor's, the writes with it.
    const bool ram_stores = stores - stores_ > board_stores_;
    now_.read(core_);
    if (candidate && now_ == state_ && ram_stores) wants_ram_watch_ = true;
    if (candidate && now_ == state_ && !ram_stores) {
        done_ = true;   // what is left of the run holds no whole pass more
        const std::uint64_t passes = room / length;
        if (passes == 0) return {};
        return {passes, length, record_, record};
    }
    state_ = now_;
    anchor(pc, begun, changes, stores, record);
    return {};
}

}  // namespace emulator
