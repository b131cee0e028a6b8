#include "emulator/engine.h"

#include "emulator/countdown.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace emulator {
namespace {

// Ignored while exits are enabled (see the constructor).
constexpr std::uint64_t kNoUntil = 1;

constexpr std::uint16_t kWfi = 0xBF30, kWfiWide[2] = {0xF3AF, 0x8003};

// Where a branch to an EXC_RETURN value leaves PC.
constexpr std::uint32_t kExcReturnSpace = 0xF0000000u;

using board::kBusFault;
using board::kSvCall;
using board::kUsageFault;

// The engine's number of each register the model names.
int engine_reg(CoreReg r) {
    static constexpr int kMap[] = {
        UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,   UC_ARM_REG_R3,   UC_ARM_REG_R4,      UC_ARM_REG_R5,
        UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,   UC_ARM_REG_R9,   UC_ARM_REG_R10,     UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,   UC_ARM_REG_PC,   UC_ARM_REG_XPSR,    UC_ARM_REG_CONTROL,
        UC_ARM_REG_PRIMASK, UC_ARM_REG_MSP,
        UC_ARM_REG_S0,  UC_ARM_REG_S1,  UC_ARM_REG_S2,   UC_ARM_REG_S3,   UC_ARM_REG_S4,      UC_ARM_REG_S5,
        UC_ARM_REG_S6,  UC_ARM_REG_S7,  UC_ARM_REG_S8,   UC_ARM_REG_S9,   UC_ARM_REG_S10,     UC_ARM_REG_S11,
        UC_ARM_REG_S12, UC_ARM_REG_S13, UC_ARM_REG_S14,  UC_ARM_REG_S15,  UC_ARM_REG_FPSCR,
        UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK,
        UC_ARM_REG_S16, UC_ARM_REG_S17, UC_ARM_REG_S18,  UC_ARM_REG_S19,  UC_ARM_REG_S20,    UC_ARM_REG_S21,
        UC_ARM_REG_S22, UC_ARM_REG_S23, UC_ARM_REG_S24,  UC_ARM_REG_S25,  UC_ARM_REG_S26,    UC_ARM_REG_S27,
        UC_ARM_REG_S28, UC_ARM_REG_S29, UC_ARM_REG_S30,  UC_ARM_REG_S31,
        UC_ARM_REG_PSP};
    static_assert(sizeof kMap / sizeof kMap[0] == static_cast<std::size_t>(CoreReg::count));
    return kMap[static_cast<std::size_t>(r)];
}

// Where an address lies in flash, through either of its two windows.
std::optional<std::uint32_t> flash_offset(std::uint32_t address) {
    if (address - kFlash.base < kFlash.size) return address - kFlash.base;
    if (address - kBootAlias.base < kBootAlias.size) return address - kBootAlias.base;
    return std::nullopt;
}

// The engine's numbers, as the adapter names them.
static_assert(Engine::Ending::kOk == UC_ERR_OK && Engine::Ending::kNoMemory == UC_ERR_NOMEM &&
              Engine::Ending::kReadUnmapped == UC_ERR_READ_UNMAPPED &&
              Engine::Ending::kWriteUnmapped == UC_ERR_WRITE_UNMAPPED &&
              Engine::Ending::kFetchUnmapped == UC_ERR_FETCH_UNMAPPED &&
              Engine::Ending::kInvalidInstruction == UC_ERR_INSN_INVALID &&
              Engine::Ending::kWriteProt == UC_ERR_WRITE_PROT && Engine::Ending::kReadProt == UC_ERR_READ_PROT &&
              Engine::Ending::kFetchProt == UC_ERR_FETCH_PROT && Engine::Ending::kEngineException == UC_ERR_EXCEPTION);

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

struct Engine::Hooks {
    static void on_code(uc_engine* uc, std::uint64_t address, std::uint32_t, void* user) {
        Engine& e = *static_cast<Engine*>(user);
        e.last_hooked_ = static_cast<std::uint32_t>(address);
        ++e.counter_;
        if (e.last_hooked_ == e.watch_pc_ || (e.counter_ > e.budget_ && !e.bus_.carry_on())) {
            e.stopping_ = true;
            uc_emu_stop(uc);
            return;
        }
        // The common case, inline: an instruction from flash known to start
        // no countdown and to carry no breakpoint.
        const std::uint32_t at = e.last_hooked_ - kFlash.base;
        if (at < kFlash.size) {
            const CodeKind k = e.code_.known(at);
            if (k == CodeKind::other) return;
            if (k == CodeKind::load) {
                ++e.loads_;
                return;
            }
            if (k == CodeKind::store) {
                ++e.stores_;
                return;
            }
            if (k == CodeKind::special) {
                ++e.specials_;
                return;
            }
        }
        if (e.look_closer(e.last_hooked_)) uc_emu_stop(uc);
    }

    static void on_watched(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user) {
        Engine& e = *static_cast<Engine*>(user);
        if (e.watcher_)
            e.watcher_->watched(type == UC_MEM_WRITE, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size));
    }

    // Before the store: a store of what the memory holds changes nothing.
    static void on_ram_store(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value, void* user) {
        Engine& e = *static_cast<Engine*>(user);
        const auto n = static_cast<std::uint32_t>(size);
        const std::uint8_t* at = e.memory_.host(static_cast<std::uint32_t>(address), n);
        const auto v = static_cast<std::uint64_t>(value);
        if (!at) return;
        for (std::uint32_t k = 0; k < n; ++k)
            if (at[k] != static_cast<std::uint8_t>(v >> (8 * k))) {
                ++e.ram_changes_;
                return;
            }
    }

    static void on_sram_block(uc_engine*, std::uint64_t, std::uint32_t, void* user) {
        static_cast<Engine*>(user)->code_in_sram_ = true;
    }

    static void on_interrupt(uc_engine* uc, std::uint32_t intno, void* user) {
        Engine& e = *static_cast<Engine*>(user);
        const auto n = static_cast<int>(intno);
        // A branch to EXC_RETURN: the bus may return from the exception here
        // and have the run go on (a write of PC resumes the engine there).
        if (n == Ending::kExceptionExit || n == Ending::kPrefetchAbort) {
            const std::uint32_t pc = e.pc();
            if (pc >= kExcReturnSpace) {
                const Bus::Return r = e.bus_.exception_return(pc | 1u);
                if (r == Bus::Return::done) return;
                if (r == Bus::Return::done_stop) {
                    e.stopping_ = true;
                    uc_emu_stop(uc);
                    return;
                }
            }
        }
        e.engine_exception_ = n;
        uc_emu_stop(uc);
    }

    static bool on_bad_access(uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t, void* user) {
        static_cast<Engine*>(user)->bad_address_ = static_cast<std::uint32_t>(address);
        return false;
    }

    static std::uint64_t on_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
        const Window& w = *static_cast<Window*>(user);
        return w.engine->bus_.read(w.base + static_cast<std::uint32_t>(offset), size);
    }

    static void on_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
        const Window& w = *static_cast<Window*>(user);
        w.engine->bus_.write(w.base + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
    }
};

Engine::Engine(Memory& memory, Bus& bus)
    : memory_(memory), bus_(bus), code_(memory.flash) {
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "unicorn");
    try {
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "Cortex-M4 model");
        // Runs end on counts, never at an address. With an empty exit list the
        // engine also skips dropping the code at the "until" address after
        // every run, which costs a search of its translations each time.
        check(uc_ctl_exits_enable(uc_), "exits");
        const int rx = UC_PROT_READ | UC_PROT_EXEC;
        check(uc_mem_map_ptr(uc_, kFlash.base, kFlash.size, rx, memory.flash.data()), "flash");
        check(uc_mem_map_ptr(uc_, kBootAlias.base, kBootAlias.size, rx, memory.flash.data()), "boot alias");
        check(uc_mem_map_ptr(uc_, kSram.base, kSram.size, UC_PROT_ALL, memory.sram.data()), "SRAM");
        // The core-coupled RAM sits on the data bus only: no code runs there.
        check(uc_mem_map_ptr(uc_, kCcm.base, kCcm.size, UC_PROT_READ | UC_PROT_WRITE, memory.ccm.data()), "CCM RAM");
        // The engine maps whole pages; the board faults what falls outside a window.
        constexpr std::uint32_t kPage = 0x1000;
        for (std::size_t k = 0; k < std::size(kRegisterWindows); ++k) {
            const Region& r = kRegisterWindows[k];
            const std::uint32_t begin = r.base & ~(kPage - 1), end = (r.base + r.size + kPage - 1) & ~(kPage - 1);
            windows_[k] = {this, begin};
            check(uc_mmio_map(uc_, begin, end - begin, Hooks::on_read, &windows_[k], Hooks::on_write, &windows_[k]),
                  "register window");
        }

        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::on_code), this, 1, 0), "code hook");
        // Bounded to SRAM, so code from flash never calls it.
        check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(Hooks::on_sram_block), this, kSram.base,
                          kSram.base + kSram.size - 1),
              "SRAM code hook");
        check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(Hooks::on_interrupt), this, 1, 0),
              "interrupt hook");
        check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                          reinterpret_cast<void*>(Hooks::on_bad_access), this, 1, 0),
              "memory hook");
    } catch (...) {
        uc_close(uc_);
        throw;
    }
}

Engine::~Engine() { uc_close(uc_); }

void Engine::read(const CoreReg* regs, std::uint32_t* values, std::size_t n) const {
    int ids[static_cast<std::size_t>(CoreReg::count)];
    void* to[static_cast<std::size_t>(CoreReg::count)];
    if (n > static_cast<std::size_t>(CoreReg::count)) throw std::invalid_argument("too many registers at once");
    for (std::size_t k = 0; k < n; ++k) {
        ids[k] = engine_reg(regs[k]);
        values[k] = 0;
        to[k] = &values[k];
    }
    uc_reg_read_batch(uc_, ids, to, static_cast<int>(n));
}

void Engine::write(const CoreReg* regs, const std::uint32_t* values, std::size_t n) {
    int ids[static_cast<std::size_t>(CoreReg::count)];
    void* from[static_cast<std::size_t>(CoreReg::count)];
    if (n > static_cast<std::size_t>(CoreReg::count)) throw std::invalid_argument("too many registers at once");
    for (std::size_t k = 0; k < n; ++k) {
        ids[k] = engine_reg(regs[k]);
        from[k] = const_cast<std::uint32_t*>(&values[k]);
    }
    uc_reg_write_batch(uc_, ids, from, static_cast<int>(n));
}

bool Engine::load(std::uint32_t address, void* to, std::uint32_t n) const { return memory_.read(address, to, n); }

// Frames go straight into the host buffers while no code has run from RAM:
// the engine then holds no translation that the write could make stale, and
// going through it costs a search for such translations. CCM RAM never
// holds code.
bool Engine::store(std::uint32_t address, const void* from, std::uint32_t n) {
    if (kCcm.contains(address, n) || (!code_in_sram_ && kSram.contains(address, n))) {
        std::memcpy(memory_.host(address, n), from, n);
        return true;
    }
    return kSram.contains(address, n) && write_memory(address, from, n);
}

bool Engine::write_memory(std::uint32_t address, const void* from, std::uint32_t n) {
    if (!memory_.host(address, n) || uc_mem_write(uc_, address, from, n) != UC_ERR_OK) return false;
    code_changed(address, std::uint64_t{address} + n);
    return true;
}

// Flash code in or near [begin, end) is looked at afresh. Breakpoints stay.
void Engine::code_changed(std::uint32_t begin, std::uint64_t end) {
    for (const Region& r : {kFlash, kBootAlias}) {
        const std::uint64_t from = std::max<std::uint64_t>(begin, r.base), to = std::min<std::uint64_t>(end, std::uint64_t{r.base} + r.size);
        if (from < to) {
            code_.changed(static_cast<std::uint32_t>(from - r.base), static_cast<std::uint32_t>(to - r.base));
            ++flash_changes_;
        }
    }
}

bool Engine::maybe_in_it_block() const {
    const std::optional<std::uint32_t> at = flash_offset(last_hooked_);
    return !at || code_.in_it_reach(*at);
}

// An instruction the table does not settle at once: true when the run ends
// before it (a breakpoint).
bool Engine::look_closer(std::uint32_t address) {
    const std::optional<std::uint32_t> at = flash_offset(address);
    if (!at) {   // code in SRAM: not looked at, so it may reach anything
        ++specials_;
        return breakpoint_count_ && other_breakpoints_.count(address) && hit_breakpoint(address);
    }
    switch (code_.kind(*at)) {
        case CodeKind::breakpoint: return hit_breakpoint(address);   // its loop runs pass by pass
        case CodeKind::special: ++specials_; break;
        case CodeKind::store: ++stores_; break;
        case CodeKind::load: ++loads_; break;
        case CodeKind::countdown:
            if (skip_countdowns_) skip_countdown(address, *at);
            break;
        default: break;
    }
    return false;
}

// The SUBS about to run is counted already.
void Engine::skip_countdown(std::uint32_t address, std::uint32_t offset) {
    std::uint16_t code[2];
    std::memcpy(code, memory_.flash.data() + offset, 4);   // a countdown's BNE follows its SUBS in flash
    const std::optional<Countdown> loop = decode_countdown(code[0], code[1]);
    if (!loop) return;
    // Nothing to skip; or a watch or a debugger's breakpoint on the BNE,
    // which sees every pass (one on the SUBS left its kind above).
    const std::uint64_t available = budget_ - counter_ + 1;   // instructions, this SUBS included
    const std::uint32_t bne = address + 2;
    if (available < 4 || watch_pc_ == bne || (breakpoint_count_ && breakpoint_at(bne))) return;
    const int rd = engine_reg(r_reg(loop->rd));
    std::uint32_t value = 0;
    uc_reg_read(uc_, rd, &value);
    const CountdownRun r = run_countdown(*loop, value, available / 2);
    if (r.passes < 2) return;
    // All passes but the last are skipped: Rd as before the last one, which
    // the engine then runs, so it leaves the flags and the branch as the
    // passes would.
    counter_ += 2 * (r.passes - 1);
    skipped_ += 2 * (r.passes - 1);
    value = r.value + loop->step;
    uc_reg_write(uc_, rd, &value);
}

std::uint64_t Engine::run(std::uint64_t budget) {
    budget_ = budget;
    counter_ = 0;
    stopping_ = false;
    engine_exception_ = -1;
    bad_address_ = 0;
    breakpoint_hit_ = kNoWatch;
    if (pc() != skip_breakpoint_) skip_breakpoint_ = kNoWatch;
    err_ = uc_emu_start(uc_, pc() | 1u, kNoUntil, 0, 0);
    skip_breakpoint_ = kNoWatch;
    end_pc_ = pc();
    // The instruction the run stopped at was hooked but did not execute.
    return counter_ - ((counter_ > 0 && last_hooked_ == end_pc_) ? 1 : 0);
}

// The engine also returns on WFE and YIELD; only WFI sleeps here.
bool Engine::after_wfi(std::uint32_t pc) const {
    std::uint16_t h[2] = {};
    if (!memory_.read(pc - 4, h, 4)) return false;
    return h[1] == kWfi || (h[0] == kWfiWide[0] && h[1] == kWfiWide[1]);
}

Engine::Stop Engine::translate(const Ending& e) {
    using Kind = Stop::Kind;
    if (e.engine_exception < 0 && e.error == Ending::kOk)
        return {(!e.stopped && e.after_wfi) ? Kind::sleep : Kind::none};

    auto fault = [](Fault f, std::uint32_t pc = 0) { return Stop{Kind::fault, f, 0, pc}; };
    // A branch to EXC_RETURN in handler mode: the engine either flags the
    // return or fails to fetch there (execute-never space).
    if ((e.engine_exception == Ending::kExceptionExit || e.engine_exception == Ending::kPrefetchAbort) &&
        e.end_pc >= kExcReturnSpace && e.handler_mode)
        return {Kind::exception_return, {}, e.end_pc | 1u};   // the engine leaves bit 0 off
    switch (e.engine_exception) {
        case Ending::kSvc: return fault({kSvCall, 0, 0, false, 0});   // PC is past the SVC already
        case Ending::kBkpt: return fault({board::kNoException, 0, kHfsrDebugEvt, false, 0});
        case Ending::kNoCp: return fault({kUsageFault, kNoCp, 0, false, 0});
        case Ending::kInvState: return fault({kUsageFault, kInvState, 0, false, 0});
        case Ending::kUnaligned: return fault({kUsageFault, kUnaligned, 0, false, 0});
        case Ending::kPrefetchAbort: return fault({kBusFault, kIbusErr, 0, false, 0});
        case Ending::kDataAbort: return fault({kBusFault, kPreciseErr, 0, false, 0});
        default: break;
    }
    switch (e.error) {
        case Ending::kReadUnmapped:
        case Ending::kWriteUnmapped:
        case Ending::kReadProt:
        case Ending::kWriteProt:   // flash is written only through its interface
            return fault({kBusFault, kPreciseErr, 0, true, e.bad_address});
        case Ending::kFetchUnmapped:
        case Ending::kFetchProt:
            return fault({kBusFault, kIbusErr, 0, false, 0}, e.bad_address | 1u);
        case Ending::kInvalidInstruction:   // or a branch that left Thumb state
            return fault({kUsageFault, e.thumb ? kUndefInstr : kInvState, 0, false, 0});
        default:
            throw std::runtime_error(std::string("the engine stopped: ") + uc_strerror(static_cast<uc_err>(e.error)) +
                                     (e.engine_exception >= 0 ? " (exception " + std::to_string(e.engine_exception) + ")"
                                                              : ""));
    }
}

Engine::Stop Engine::stop(bool handler_mode) {
    Ending e;
    e.engine_exception = engine_exception_;
    e.error = err_;
    e.stopped = stopping_;
    e.end_pc = end_pc_;
    e.bad_address = bad_address_;
    e.handler_mode = handler_mode;
    // Read only where they matter: a read of the engine costs.
    if (engine_exception_ < 0 && err_ == UC_ERR_OK && !stopping_) e.after_wfi = after_wfi(end_pc_);
    if (err_ == UC_ERR_INSN_INVALID) e.thumb = (get(CoreReg::xpsr) & kThumb) != 0;
    const Stop s = translate(e);
    if (s.pc) set_pc(s.pc);
    return s;
}

bool Engine::add_breakpoint(std::uint32_t address) {
    if (!memory_.host(address, 2)) return false;
    if (const std::optional<std::uint32_t> at = flash_offset(address)) {
        if (code_.mark_breakpoint(*at)) ++breakpoint_count_;
    } else if (other_breakpoints_.insert(address).second) {
        ++breakpoint_count_;
    }
    return true;
}

void Engine::remove_breakpoint(std::uint32_t address) {
    if (const std::optional<std::uint32_t> at = flash_offset(address)) {
        if (code_.clear_breakpoint(*at)) --breakpoint_count_;
    } else if (other_breakpoints_.erase(address)) {
        --breakpoint_count_;
    }
}

void Engine::remove_all_breakpoints() {
    code_.clear_breakpoints();
    other_breakpoints_.clear();
    breakpoint_count_ = 0;
}

bool Engine::breakpoint_at(std::uint32_t address) const {
    if (const std::optional<std::uint32_t> at = flash_offset(address)) return code_.known(*at) == CodeKind::breakpoint;
    return other_breakpoints_.count(address) != 0;
}

// At the hook of the instruction at a breakpoint: true when the run ends
// before it.
bool Engine::hit_breakpoint(std::uint32_t address) {
    if (ignore_breakpoints_) return false;
    if (address == skip_breakpoint_) {   // the run's first instruction, once
        skip_breakpoint_ = kNoWatch;
        return false;
    }
    breakpoint_hit_ = address;
    stopping_ = true;
    return true;
}

std::uint64_t Engine::add_memory_watch(std::uint32_t begin, std::uint32_t end, bool reads, bool writes,
                                       Watcher& watcher) {
    watcher_ = &watcher;
    const int type = (reads ? UC_HOOK_MEM_READ : 0) | (writes ? UC_HOOK_MEM_WRITE : 0);
    uc_hook h = 0;
    if (type == 0 || uc_hook_add(uc_, &h, type, reinterpret_cast<void*>(Hooks::on_watched), this, begin, end - 1) !=
                         UC_ERR_OK)
        return 0;
    retranslate_all();
    return h;
}

void Engine::remove_memory_watch(std::uint64_t id) {
    uc_hook_del(uc_, static_cast<uc_hook>(id));
    retranslate_all();
}

// A store hook is compiled into every store of the translated code, where it
// costs about a tenth of a RAM store in 2.0.1: only once a loop needs it.
void Engine::watch_ram_stores() {
    if (ram_watched_) return;
    uc_hook h;
    for (const Region& r : {kSram, kCcm})
        check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(Hooks::on_ram_store), this, r.base,
                          r.base + r.size - 1),
              "RAM store hook");
    retranslate_all();
    ram_watched_ = true;
}

// Memory hooks are compiled into the translated code, so every block the
// core can run from is translated anew. Not with uc_ctl_flush_tlb: in 2.0.1
// it leaves about a gigabyte of the process's memory touched for good.
void Engine::retranslate_all() {
    for (const Region r : {kFlash, kBootAlias, kSram}) uc_ctl_remove_cache(uc_, r.base, std::uint64_t{r.base} + r.size);
}

void Engine::reset_core() {
    CoreReg regs[static_cast<std::size_t>(CoreReg::count)];
    std::uint32_t values[std::size(regs)] = {};
    std::size_t n = 0;
    for (int k = 0; k <= 12; ++k) regs[n++] = r_reg(k);
    regs[n] = CoreReg::lr;
    values[n++] = 0xFFFFFFFF;
    for (const CoreReg r : {CoreReg::psp, CoreReg::primask, CoreReg::basepri, CoreReg::faultmask, CoreReg::fpscr})
        regs[n++] = r;
    for (int k = 0; k < 32; ++k) regs[n++] = s_reg(k);
    write(regs, values, n);
}

void Engine::drop_code(std::uint32_t begin, std::uint64_t end) {
    uc_ctl_remove_cache(uc_, begin, end);
    code_changed(begin, end);
}

}  // namespace emulator
