#include "emulator/steady_pass.h"

#include <iterator>

namespace emulator {
namespace {

constexpr CoreReg kWords[] = {CoreReg::r0,   CoreReg::r1,      CoreReg::r2,      CoreReg::r3,      CoreReg::r4,
                              CoreReg::r5,   CoreReg::r6,      CoreReg::r7,      CoreReg::r8,      CoreReg::r9,
                              CoreReg::r10,  CoreReg::r11,     CoreReg::r12,     CoreReg::sp,      CoreReg::lr,
                              CoreReg::xpsr, CoreReg::control, CoreReg::primask, CoreReg::basepri, CoreReg::faultmask,
                              CoreReg::fpscr};
static_assert(std::size(kWords) == std::tuple_size_v<decltype(CoreState::words)>);
constexpr std::size_t kControl = 16;

constexpr auto kFp = [] {
    std::array<CoreReg, 32> s{};
    for (int k = 0; k < 32; ++k) s[static_cast<std::size_t>(k)] = s_reg(k);
    return s;
}();

}  // namespace

void CoreState::read(const RegisterFile& core) {
    core.read(kWords, words.data(), words.size());
    if (words[kControl] & kFpca) core.read(kFp.data(), fp.data(), fp.size());
    else fp.fill(0);
}

void SteadyPasses::restart() {
    done_ = false;
    anchored_ = false;
}

void SteadyPasses::anchor(std::uint32_t pc, std::uint64_t begun, std::uint64_t ram_changes, std::size_t record) {
    anchored_ = true;
    quiet_ = true;
    pc_ = pc;
    begun_ = begun;
    ram_changes_ = ram_changes;
    record_ = record;
}

SteadyPasses::Skip SteadyPasses::before_access(std::uint32_t pc, std::uint64_t begun, std::uint64_t room,
                                               std::uint64_t ram_changes, std::size_t record) {
    if (done_) return {};
    if (!anchored_) {
        state_.read(core_);
        anchor(pc, begun, ram_changes, record);
        return {};
    }
    // The same instruction's next access (a load multiple makes several) is
    // inside the pass, as is any other instruction's.
    if (pc != pc_ || begun == begun_) return {};
    const bool candidate = quiet_ && ram_changes == ram_changes_;
    now_.read(core_);
    if (candidate && now_ == state_) {
        done_ = true;   // what is left of the run holds no whole pass more
        const std::uint64_t length = begun - begun_;
        const std::uint64_t passes = room / length;
        if (passes == 0) return {};
        return {passes, length, record_, record};
    }
    state_ = now_;
    anchor(pc, begun, ram_changes, record);
    return {};
}

}  // namespace emulator
