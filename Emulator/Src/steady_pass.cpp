#include "emulator/steady_pass.h"

#include <algorithm>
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
                          std::uint64_t memory_ops, std::size_t record) {
    anchored_ = true;
    quiet_ = true;
    pc_ = pc;
    begun_ = begun;
    changes_ = changes;
    stores_ = stores;
    memory_ops_ = memory_ops;
    board_stores_ = board_loads_ = 0;
    last_write_ = last_read_ = 0;
    pass_count_ = 0;
    pass_told_ = true;
    record_ = record;
}

void SteadyPasses::after_access(bool quiet, bool write, std::uint64_t begun, std::uint32_t address, unsigned size,
                                std::uint32_t value) {
    quiet_ = quiet_ && quiet;
    if (write && begun != last_write_) {
        last_write_ = begun;
        ++board_stores_;
    }
    if (!write && begun != last_read_) {
        last_read_ = begun;
        ++board_loads_;
    }
    if (done_ || !anchored_) return;
    if (size == 0 || pass_count_ == kPassAccesses) pass_told_ = false;
    else pass_[pass_count_++] = PassAccess{begun - begun_, address, value, size, write};
}

// Every access of the pass as it was when remembered, asked of the board now:
// all quiet with the same answers, so the pass makes them again, and with
// the same registers goes the same way.
bool SteadyPasses::holds_now(const Remembered& r) {
    for (std::size_t k = 0; k < r.count; ++k) {
        const PassAccess& a = r.accesses[k];
        std::uint32_t v = a.value;
        if (!board_->quiet_now(a.address, a.size, a.write, v) || v != a.value) return false;
    }
    return true;
}

SteadyPasses::Skip SteadyPasses::recall(std::uint32_t pc, std::uint64_t room, bool& state_read) {
    for (std::size_t k = 0; k < remembered_count_; ++k) {
        const Remembered& r = remembered_[k];
        if (r.pc != pc || room < r.length) continue;
        if (!state_read) {
            state_.read(core_);
            state_read = true;
        }
        if (r.state != state_ || !holds_now(r)) continue;
        ++recalled_;
        return {room / r.length, r.length, 0, 0, r.accesses.data(), r.count};
    }
    return {};
}

// The pass just found steady, from the anchor: kept when nothing it did
// depends on more than the registers at its start and the board's answers.
void SteadyPasses::remember(std::uint64_t length) {
    if (!board_ || !pass_told_ || pass_count_ == 0) return;
    for (std::size_t k = 0; k < remembered_count_; ++k) {
        const Remembered& r = remembered_[k];
        if (r.pc == pc_ && r.length == length && r.state == state_ && r.count == pass_count_ &&
            std::equal(pass_.begin(), pass_.begin() + static_cast<std::ptrdiff_t>(pass_count_), r.accesses.begin(),
                       [](const PassAccess& a, const PassAccess& b) {
                           return a.offset == b.offset && a.address == b.address && a.value == b.value &&
                                  a.size == b.size && a.write == b.write;
                       }))
            return;
    }
    Remembered& slot = remembered_[next_slot_];
    next_slot_ = (next_slot_ + 1) % kRemembered;
    remembered_count_ = std::min(remembered_count_ + 1, kRemembered);
    slot = Remembered{pc_, length, state_, pass_, pass_count_};
}

SteadyPasses::Skip SteadyPasses::before_access(std::uint32_t pc, std::uint64_t begun, std::uint64_t room,
                                               std::uint64_t changes, std::size_t record, std::uint64_t stores,
                                               std::uint64_t memory_ops) {
    if (done_) return {};
    if (!anchored_) {
        bool state_read = false;
        if (board_) {
            const Skip s = recall(pc, room, state_read);
            if (s.passes != 0) {
                done_ = true;
                return s;
            }
        }
        if (!state_read && room < kWorthPasses * last_length_) {
            done_ = true;
            return {};
        }
        if (!state_read) state_.read(core_);
        anchor(pc, begun, changes, stores, memory_ops, record);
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
        // Its loads and stores all went to the board: it read no RAM, which a
        // handler may change before it comes again, nor stored to it (a store
        // of what RAM held then may change it then).
        if (memory_ops - memory_ops_ == board_loads_ + board_stores_) remember(length);
        done_ = true;   // what is left of the run holds no whole pass more
        const std::uint64_t passes = room / length;
        if (passes == 0) return {};
        return {passes, length, record_, record};
    }
    state_ = now_;
    anchor(pc, begun, changes, stores, memory_ops, record);
    return {};
}

}  // namespace emulator
