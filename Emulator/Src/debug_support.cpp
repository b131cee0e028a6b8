/*
 * Stands between a debugger and the run loop. step() polls the debugger, halts for it where asked,
 * then runs a single instruction or one step of the run loop. A watchpoint, breakpoint, fault,
 * lock-up or finished step is left in hit_, and step() hands it to the debugger once the engine
 * has returned. Flash changes go straight to the memory, so flash_programmed() must follow them
 * before the core runs the new code.
 */
#include "debug_support.h"

#include <algorithm>
#include <cstring>

#include "board/exceptions.h"

namespace emulator {

void DebugSupport::step(board::Tick horizon) {
    if (!halt_wanted_ && board_.now() >= next_poll_) {
        next_poll_ = board_.now() + poll_interval();
        halt_wanted_ = debugger_->poll();
    }
    if (halt_wanted_) {
        // Cleared before the halt: an attach() made while the debugger holds the core sets it
        // anew, and that request must last.
        halt_wanted_ = false;
        halt({});
    }
    if (stepping_) single_step(horizon);
    else loop_.step_core(horizon);
    // The debugger may have left meanwhile.
    if (debugger_ && model_.locked() && !lock_reported_) {
        // The core stays locked, so without this flag each later step would halt for the same
        // lock-up.
        lock_reported_ = true;
        hit_ = DebugStop{DebugStop::Kind::lockup, WatchKind::write, engine_.pc(), 0};
    }
    if (debugger_ && hit_) {
        const DebugStop s = *hit_;
        hit_.reset();
        halt(s);
    }
}

// The debugger holds the core here; the board does not move meanwhile.
void DebugSupport::halt(const DebugStop& s) {
    stepping_ = false;
    Debugger* d = debugger_;
    const Debugger::Resume r = d->stopped(s);
    stepping_ = r == Debugger::Resume::step;
    engine_.skip_breakpoint_once(engine_.pc());   // resuming from a breakpoint runs its instruction
    next_poll_ = board_.now() + poll_interval();
}

// How often a debugger is polled while the core runs: a millisecond of
// device time at the clock in force, so Ctrl-C halts the board at once as
// a person sees it.
board::Tick DebugSupport::poll_interval() const { return board_.clocks().hclk_hz / 1000; }

// One instruction; or, with an interrupt pending, its entry: the core halts
// at the handler's first instruction, as a Cortex-M does when stepped with
// interrupts unmasked.
void DebugSupport::single_step(board::Tick horizon) {
    board::Exceptions& ex = board_.exceptions();
    const DebugStop done{DebugStop::Kind::step, WatchKind::write, 0, 0};
    // take_pending() may find nothing it can take; a higher count afterwards shows that an
    // exception was entered.
    const std::uint64_t entered = entries();
    if (!model_.locked()) model_.take_pending();
    if (model_.locked() || entries() != entered) {
        // A stop already recorded, such as a watchpoint, tells more than a finished step and is
        // kept.
        if (!hit_) hit_ = done;
        return;
    }
    if (model_.asleep()) {   // WFI: the step ends when an interrupt wakes the core
        if (ex.next_to_take(false) != board::kNoException) {
            model_.wake();
            model_.take_pending();
            if (!hit_) hit_ = done;
        } else {
            // Still asleep: time moves to the next event or the horizon, whichever is nearer, and
            // no stop is recorded, so the next step() polls again and carries on with this same
            // step.
            board_.advance_to(std::max(board_.now(), std::min(board_.next_event(), horizon)));
            stepping_ = true;
        }
        return;
    }
    // Otherwise a breakpoint at the PC could end the run before its one instruction.
    engine_.ignore_breakpoints(true);
    loop_.run_once(horizon, 1);
    engine_.ignore_breakpoints(false);
    if (!hit_) hit_ = done;
}

std::uint64_t DebugSupport::entries() const {
    std::uint64_t n = 0;
    for (int e = 0; e < board::kExceptionCount; ++e) n += model_.stats(e).entries;
    return n;
}

void DebugSupport::watched(bool write, std::uint32_t address, std::uint32_t size) {
    if (hit_) return;
    for (const Watch& w : watches_) {
        const bool kind = w.kind == WatchKind::access || (w.kind == WatchKind::write) == write;
        // Both ranges exclude their end. A word access at 0x20000000 meets a watch on 0x20000002
        // to 0x20000004, and the address reported is 0x20000002, the first watched byte touched.
        if (!kind || address >= w.end || address + size <= w.begin) continue;
        hit_ = DebugStop{DebugStop::Kind::watchpoint, w.kind, std::max(address, w.begin), 0};
        // A budget equal to the instructions already begun lets the current one finish and starts
        // no other.
        engine_.limit(engine_.begun());
        return;
    }
}

void DebugSupport::fault_taken() {
    // Replaces a stop recorded earlier in the step; a lock-up is left for step() to report.
    if (debugger_ && !model_.locked() && is_fault(model_.ipsr()))
        hit_ = DebugStop{DebugStop::Kind::fault, WatchKind::write, engine_.pc(), model_.ipsr()};
}

// The debugger, its breakpoints and watchpoints and a halt already wanted all outlast this.
void DebugSupport::reset() {
    hit_.reset();
    stepping_ = false;
    lock_reported_ = false;
}

void DebugSupport::attach(Debugger* debugger) {
    debugger_ = debugger;
    // The first step() after attaching thus halts before the core runs anything.
    halt_wanted_ = debugger != nullptr;
    stepping_ = false;
    hit_.reset();
    lock_reported_ = model_.locked();   // a lock-up from before shows at the first halt
    if (!debugger) clear_points();
}

bool DebugSupport::set_breakpoint(std::uint32_t address, bool on) {
    // Bit 0 marks Thumb code in a function address: 0x08000101 means the instruction at
    // 0x08000100.
    address &= ~1u;
    if (!on) {
        engine_.remove_breakpoint(address);
        return true;
    }
    return engine_.add_breakpoint(address);
}

bool DebugSupport::set_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length, bool on) {
    // Refuses an empty range and one that wraps: 0xFFFFFFFC with length 8 has its last byte at 3.
    if (length == 0 || address + (length - 1) < address) return false;
    const std::uint32_t end = address + length;
    if (!on) {
        // Kind and both ends must match, and one entry goes per call, since setting the same
        // watchpoint twice stores two. Finding none still counts as success.
        for (auto it = watches_.begin(); it != watches_.end(); ++it)
            if (it->kind == kind && it->begin == address && it->end == end) {
                if (it->hook) engine_.remove_memory_watch(it->hook);
                watches_.erase(it);
                break;
            }
    } else {
        const bool ram = kSram.contains(address, length) || kCcm.contains(address, length);
        const bool registers = in_register_window(address, length);
        if (!ram && !registers) return false;
        Watch w{kind, address, end, 0};
        if (ram) {
            w.hook = engine_.add_memory_watch(address, end, kind != WatchKind::write, kind != WatchKind::read, *this);
            // A hook of 0 stands for a bus watch, so a RAM watch the engine refused must not be
            // stored.
            if (!w.hook) return false;
        }
        watches_.push_back(w);
    }
    // Worked out afresh, as a removal may have taken the last bus watch or left others.
    bus_watches_ = false;
    for (const Watch& w : watches_) bus_watches_ |= w.hook == 0;
    return true;
}

void DebugSupport::clear_points() {
    // The list alone holds the hooks, so they are given back before it is cleared.
    for (const Watch& w : watches_)
        if (w.hook) engine_.remove_memory_watch(w.hook);
    watches_.clear();
    bus_watches_ = false;
    engine_.remove_all_breakpoints();
}

namespace {
// Register accesses of a debugger: words where aligned, else halves and bytes.
template <typename Access>
bool by_registers(std::uint32_t address, std::uint32_t n, Access access) {
    // Seven bytes from 0x40000002 become a half at 02, a word at 04 and a byte at 08. The first
    // refused access ends the walk, with the earlier ones already made.
    for (std::uint32_t k = 0; k < n;) {
        const std::uint32_t a = address + k;
        const unsigned size = (a % 4 == 0 && n - k >= 4) ? 4 : (a % 2 == 0 && n - k >= 2) ? 2 : 1;
        if (!access(a, size, k)) return false;
        k += size;
    }
    return true;
}
}  // namespace

bool DebugSupport::read(std::uint32_t address, std::span<std::uint8_t> to) {
    const auto n = static_cast<std::uint32_t>(to.size());
    if (n == 0 || memory_.read(address, to.data(), n)) return true;
    if (!in_register_window(address, n)) return false;
    board_.report_unmodelled(false);   // the debugger's own, not the firmware's
    const bool ok = by_registers(address, n, [&](std::uint32_t a, unsigned size, std::uint32_t k) {
        const board::BusResult r = board_.read(a, size);
        // Low byte first: 0x11223344 puts 0x44 at to[k].
        for (unsigned b = 0; b < size; ++b) to[k + b] = static_cast<std::uint8_t>(r.value >> (8 * b));
        return r.ok;
    });
    board_.report_unmodelled(true);
    return ok;
}

bool DebugSupport::write(std::uint32_t address, std::span<const std::uint8_t> from) {
    const auto n = static_cast<std::uint32_t>(from.size());
    if (n == 0) return true;
    if (kSram.contains(address, n) || kCcm.contains(address, n)) return engine_.write_memory(address, from.data(), n);
    if (!in_register_window(address, n)) return false;
    board_.report_unmodelled(false);
    const bool ok = by_registers(address, n, [&](std::uint32_t a, unsigned size, std::uint32_t k) {
        std::uint32_t v = 0;
        for (unsigned b = 0; b < size; ++b) v |= std::uint32_t{from[k + b]} << (8 * b);
        return board_.write(a, size, v);
    });
    board_.report_unmodelled(true);
    return ok;
}

bool DebugSupport::erase_flash(std::uint32_t address, std::uint32_t length) {
    if (!kFlash.contains(address, length)) return false;
    // Erased bytes are all ones, so the AND in program_flash() then yields exactly the data.
    std::memset(memory_.host(address, length), 0xFF, length);
    return true;
}

bool DebugSupport::program_flash(std::uint32_t address, std::span<const std::uint8_t> data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    if (!kFlash.contains(address, n)) return false;
    std::uint8_t* to = memory_.host(address, n);
    // Over a byte not erased, old zeros stay: 0xF0 onto 0x3C leaves 0x30.
    for (std::uint32_t k = 0; k < n; ++k) to[k] &= data[k];   // programming only clears bits
    return true;
}

void DebugSupport::flash_programmed() {
    // The engine may hold code under either base, so both ranges are dropped whole.
    for (const Region& r : {kFlash, kBootAlias}) engine_.drop_code(r.base, std::uint64_t{r.base} + r.size);
}

}  // namespace emulator
