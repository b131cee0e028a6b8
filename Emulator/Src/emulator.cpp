#include "emulator/emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "board/exceptions.h"
#include "board/scb.h"

namespace emulator {
namespace {

struct Region {
    std::uint32_t base;
    std::uint32_t size;
};
constexpr Region kFlash{0x08000000, 1u << 20};
constexpr Region kBootAlias{0x00000000, 1u << 20};   // flash again, BOOT0 low
constexpr Region kSram{0x20000000, 128u << 10};
constexpr Region kCcm{0x10000000, 64u << 10};
constexpr Region kPeripherals{board::kPeripheralBase, board::kPeripheralSize};
constexpr Region kSystem{board::kSystemBase, board::kSystemSize};

bool inside(const Region& r, std::uint32_t address, std::uint32_t n) {
    return address >= r.base && n <= r.size && address - r.base <= r.size - n;
}

// Ignored while exits are enabled (see the constructor); odd besides, so no
// Thumb PC ever matches it.
constexpr std::uint64_t kNoUntil = 1;
constexpr std::uint32_t kNoWatch = 1;

using board::kBusFault;
using board::kSvCall;
using board::kUsageFault;

// Fault status bits (CFSR, HFSR).
constexpr std::uint32_t kIbusErr = 1u << 8, kPreciseErr = 1u << 9,
                        kUndefInstr = 1u << 16, kInvState = 1u << 17, kInvPc = 1u << 18,
                        kNoCp = 1u << 19, kUnaligned = 1u << 24;
constexpr std::uint32_t kHfsrForced = 1u << 30, kHfsrDebugEvt = 1u << 31;

constexpr std::uint32_t kThumb = 1u << 24, kRealigned = 1u << 9, kIpsrMask = 0x1FF,
                        kApsrKept = 0xF80F0000;   // NZCVQ and GE survive entry
constexpr std::uint32_t kFpca = 1u << 2, kSpsel = 1u << 1;
constexpr std::uint32_t kExcReturnBasicFrame = 1u << 4, kExcReturnThread = 1u << 3,
                        kExcReturnProcess = 1u << 2;
constexpr std::uint32_t kBasicFrame = 0x20, kExtendedFrame = 0x68;   // with S0-S15, FPSCR
constexpr std::uint16_t kWfi = 0xBF30, kWfiWide[2] = {0xF3AF, 0x8003};

// Exceptions the engine raises (QEMU's numbering).
constexpr int kEngineSvc = 2, kEnginePrefetchAbort = 3, kEngineDataAbort = 4, kEngineBkpt = 7,
              kEngineExceptionExit = 8, kEngineNoCp = 17, kEngineInvState = 18, kEngineUnaligned = 22;

struct Fault {
    int exception;
    std::uint32_t cfsr;
    std::uint32_t hfsr;
    bool bus_address;   // BFAR holds `address`
    std::uint32_t address;
};

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

struct Emulator::Core {
    Core(image::ElfImage elf, EmulatorConfig c)
        : config(std::move(c)), image(std::move(elf)), board(config.board) {
        if (config.cycles_per_instruction == 0) throw std::invalid_argument("cycles per instruction of 0");
        flash.assign(kFlash.size, 0xFF);   // erased
        sram.assign(kSram.size, config.ram_fill);
        ccm.assign(kCcm.size, config.ram_fill);
        load_segments();

        check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "unicorn");
        engine.reset(uc);
        check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4), "Cortex-M4 model");
        // Runs end on counts, never at an address. With an empty exit list the
        // engine also skips dropping the code at the "until" address after
        // every run, which costs a search of its translations each time.
        check(uc_ctl_exits_enable(uc), "exits");
        const int rx = UC_PROT_READ | UC_PROT_EXEC;
        check(uc_mem_map_ptr(uc, kFlash.base, kFlash.size, rx, flash.data()), "flash");
        check(uc_mem_map_ptr(uc, kBootAlias.base, kBootAlias.size, rx, flash.data()), "boot alias");
        check(uc_mem_map_ptr(uc, kSram.base, kSram.size, UC_PROT_ALL, sram.data()), "SRAM");
        // The core-coupled RAM sits on the data bus only: no code runs there.
        check(uc_mem_map_ptr(uc, kCcm.base, kCcm.size, UC_PROT_READ | UC_PROT_WRITE, ccm.data()), "CCM RAM");
        mmio = {{{this, kPeripherals.base}, {this, kSystem.base}}};
        check(uc_mmio_map(uc, kPeripherals.base, kPeripherals.size, on_read, &mmio[0], on_write, &mmio[0]),
              "peripheral space");
        check(uc_mmio_map(uc, kSystem.base, kSystem.size, on_read, &mmio[1], on_write, &mmio[1]), "system space");

        uc_hook h;
        check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, 1, 0), "code hook");
        // Bounded to SRAM, so code from flash never calls it.
        check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_sram_block), this, kSram.base,
                          kSram.base + kSram.size - 1),
              "SRAM code hook");
        check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0), "interrupt hook");
        check(uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                          reinterpret_cast<void*>(on_bad_access), this, 1, 0),
              "memory hook");
        reset();
    }

    // --- memory -------------------------------------------------------------

    std::uint8_t* host(std::uint32_t address, std::uint32_t n) {
        if (inside(kFlash, address, n)) return flash.data() + (address - kFlash.base);
        if (inside(kBootAlias, address, n)) return flash.data() + (address - kBootAlias.base);
        if (inside(kSram, address, n)) return sram.data() + (address - kSram.base);
        if (inside(kCcm, address, n)) return ccm.data() + (address - kCcm.base);
        return nullptr;
    }

    void load_segments() {
        for (const image::Segment& s : image.segments()) {
            if (s.type != image::PT_LOAD || s.file_size == 0) continue;
            std::uint8_t* to = host(s.physical_address, s.file_size);
            if (!to) {
                char msg[96];
                std::snprintf(msg, sizeof msg, "segment at 0x%08X (%u bytes) lies outside flash and RAM",
                              s.physical_address, s.file_size);
                throw std::runtime_error(msg);
            }
            std::memcpy(to, s.bytes.data(), s.file_size);
        }
    }

    bool read_memory(std::uint32_t address, void* to, std::uint32_t n) {
        const std::uint8_t* from = host(address, n);
        if (!from) return false;
        std::memcpy(to, from, n);
        return true;
    }

    bool write_memory(std::uint32_t address, const void* from, std::uint32_t n) {
        // Through the engine, which drops code it translated from there.
        return host(address, n) && uc_mem_write(uc, address, from, n) == UC_ERR_OK;
    }

    // Frames go straight into the host buffers while no code has run from
    // RAM: the engine then holds no translation that the write could make
    // stale, and going through it costs a search for such translations.
    // CCM RAM never holds code.
    bool write_ram(std::uint32_t address, const void* from, std::uint32_t n) {
        if (inside(kCcm, address, n) || (!code_in_sram && inside(kSram, address, n))) {
            std::memcpy(host(address, n), from, n);
            return true;
        }
        return inside(kSram, address, n) && write_memory(address, from, n);
    }

    // --- registers ----------------------------------------------------------

    std::uint32_t get(int r) const {
        std::uint32_t v = 0;
        uc_reg_read(uc, r, &v);
        return v;
    }
    void set(int r, std::uint32_t v) { uc_reg_write(uc, r, &v); }
    // Several at once, in order: one call into the engine instead of many.
    template <std::size_t N>
    void get(const int (&regs)[N], std::uint32_t* values) const {
        void* to[N];
        for (std::size_t k = 0; k < N; ++k) to[k] = &values[k];
        uc_reg_read_batch(uc, const_cast<int*>(regs), to, static_cast<int>(N));
    }
    template <std::size_t N>
    void set(const int (&regs)[N], const std::uint32_t* values) {
        void* from[N];
        for (std::size_t k = 0; k < N; ++k) from[k] = const_cast<std::uint32_t*>(&values[k]);
        uc_reg_write_batch(uc, const_cast<int*>(regs), from, static_cast<int>(N));
    }
    bool primask() const { return get(UC_ARM_REG_PRIMASK) & 1u; }
    std::uint32_t pc() const { return get(UC_ARM_REG_PC); }
    // The engine takes bit 0 of a PC write as the Thumb state, so a plain
    // address would leave the core in ARM state.
    void set_pc(std::uint32_t address) { set(UC_ARM_REG_PC, address | 1u); }

    // --- reset --------------------------------------------------------------

    void reset() {
        std::uint32_t sp0 = 0, pc0 = 0;
        read_memory(kBootAlias.base, &sp0, 4);
        read_memory(kBootAlias.base + 4, &pc0, 4);
        set(UC_ARM_REG_MSP, sp0);
        set(UC_ARM_REG_CONTROL, 0);
        set_pc(pc0);
        set(UC_ARM_REG_XPSR, (pc0 & 1u) ? kThumb : 0u);   // EPSR.T from the vector
        ipsr = 0;
        if (!(pc0 & 1u)) raise({kUsageFault, kInvState, 0, false, 0});
    }

    // --- the engine's callbacks ----------------------------------------------

    static void on_code(uc_engine* uc, std::uint64_t address, std::uint32_t, void* user) {
        Core& c = *static_cast<Core*>(user);
        c.last_hooked = static_cast<std::uint32_t>(address);
        if (++c.counter > c.budget || c.last_hooked == c.watch_pc) {
            c.stopping = true;
            uc_emu_stop(uc);
        }
    }

    static void on_sram_block(uc_engine*, std::uint64_t, std::uint32_t, void* user) {
        static_cast<Core*>(user)->code_in_sram = true;
    }

    static void on_interrupt(uc_engine* uc, std::uint32_t intno, void* user) {
        static_cast<Core*>(user)->engine_exception = static_cast<int>(intno);
        uc_emu_stop(uc);
    }

    static bool on_bad_access(uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t, void* user) {
        static_cast<Core*>(user)->bad_address = static_cast<std::uint32_t>(address);
        return false;
    }

    struct Mmio {
        Core* core;
        std::uint32_t base;
    };

    static std::uint64_t on_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
        const Mmio& m = *static_cast<Mmio*>(user);
        return m.core->bus_read(m.base + static_cast<std::uint32_t>(offset), size);
    }

    static void on_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
        const Mmio& m = *static_cast<Mmio*>(user);
        m.core->bus_write(m.base + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
    }

    // Register accesses happen at the cycle of their instruction. The engine
    // must not be stopped from here (the store would run again), so a reason
    // to stop becomes a budget that ends the run before the next instruction.
    std::uint32_t bus_read(std::uint32_t address, unsigned size) {
        catch_up();
        board::BusResult r = board.read(address, size);
        if (!r.ok) bus_error(address);
        after_access(false);
        return r.value;
    }

    void bus_write(std::uint32_t address, unsigned size, std::uint32_t value) {
        catch_up();
        if (!board.write(address, size, value)) bus_error(address);
        after_access(true);
    }

    void catch_up() {
        const board::Tick t = run_start + (counter > 0 ? counter - 1 : 0) * config.cycles_per_instruction;
        if (t > board.now()) board.advance_to(t);
    }

    void bus_error(std::uint32_t address) {
        if (!access_fault) access_fault = Pending{{kBusFault, kPreciseErr, 0, true, address}, last_hooked};
    }

    // Reads only clear flags and lower interrupt lines; a write can raise a
    // line or plan an event before the end of this run.
    void after_access(bool wrote) {
        if (stop_on_access || access_fault ||
            (wrote && board.exceptions().next_to_take(false) != board::kNoException)) {
            budget = counter;
            return;
        }
        if (!wrote) return;
        const board::Tick next = board.next_event();
        if (next < run_end) {
            run_end = next;
            budget = std::max(counter, instructions_until(next));
        }
    }

    std::uint64_t instructions_until(board::Tick t) const {
        const board::Tick cpi = config.cycles_per_instruction;
        return t > run_start ? (t - run_start + cpi - 1) / cpi : 0;
    }

    // --- running ------------------------------------------------------------

    void step(board::Tick horizon) {
        board::Exceptions& ex = board.exceptions();
        if (!locked) take_pending();
        if (locked || asleep) {
            if (asleep && ex.next_to_take(false) != board::kNoException) {
                asleep = false;   // wakes even when PRIMASK then keeps it from being taken
                return;
            }
            board.advance_to(std::max(board.now(), std::min(board.next_event(), horizon)));
            return;
        }
        if (pc() == watch_pc) return;
        run_once(horizon);
    }

    void run_once(board::Tick horizon) {
        run_start = board.now();
        run_end = std::min(horizon, board.next_event());
        budget = std::clamp<std::uint64_t>(instructions_until(run_end), 1, config.max_run);
        counter = 0;
        stopping = false;
        engine_exception = -1;
        access_fault.reset();
        bad_address = 0;

        const uc_err err = uc_emu_start(uc, pc() | 1u, kNoUntil, 0, 0);
        const std::uint32_t end_pc = pc();
        // The instruction the run stopped at was hooked but did not execute.
        const std::uint64_t executed = counter - ((counter > 0 && last_hooked == end_pc) ? 1 : 0);
        instructions += executed;
        stats[static_cast<std::size_t>(ipsr)].instructions += executed;
        board.advance_to(std::max(board.now(), run_start + executed * config.cycles_per_instruction));

        if (access_fault) {
            set_pc(access_fault->pc);   // precise: the access is the return address
            raise(access_fault->fault);
        } else if (engine_exception >= 0 || err != UC_ERR_OK) {
            ended_by_engine(err, end_pc);
        } else if (!stopping && after_wfi(end_pc)) {
            asleep = true;
        }
    }

    // The engine also returns on WFE and YIELD; only WFI sleeps here.
    bool after_wfi(std::uint32_t pc) {
        std::uint16_t h[2] = {};
        if (!read_memory(pc - 4, h, 4)) return false;
        return h[1] == kWfi || (h[0] == kWfiWide[0] && h[1] == kWfiWide[1]);
    }

    void ended_by_engine(uc_err err, std::uint32_t end_pc) {
        // A branch to EXC_RETURN in handler mode: the engine either flags the
        // return or fails to fetch there (execute-never space).
        if ((engine_exception == kEngineExceptionExit || engine_exception == kEnginePrefetchAbort) &&
            end_pc >= 0xF0000000u && ipsr != 0) {
            exception_return(end_pc | 1u);   // the engine leaves bit 0 off
            return;
        }
        switch (engine_exception) {
            case kEngineSvc: raise({kSvCall, 0, 0, false, 0}); return;   // PC is past the SVC already
            case kEngineBkpt: raise({board::kNoException, 0, kHfsrDebugEvt, false, 0}); return;
            case kEngineNoCp: raise({kUsageFault, kNoCp, 0, false, 0}); return;
            case kEngineInvState: raise({kUsageFault, kInvState, 0, false, 0}); return;
            case kEngineUnaligned: raise({kUsageFault, kUnaligned, 0, false, 0}); return;
            case kEnginePrefetchAbort: raise({kBusFault, kIbusErr, 0, false, 0}); return;
            case kEngineDataAbort: raise({kBusFault, kPreciseErr, 0, false, 0}); return;
            default: break;
        }
        switch (err) {
            case UC_ERR_READ_UNMAPPED:
            case UC_ERR_WRITE_UNMAPPED:
            case UC_ERR_READ_PROT:
            case UC_ERR_WRITE_PROT:   // flash is written only through its interface
                raise({kBusFault, kPreciseErr, 0, true, bad_address});
                return;
            case UC_ERR_FETCH_UNMAPPED:
            case UC_ERR_FETCH_PROT:
                set_pc(bad_address);
                raise({kBusFault, kIbusErr, 0, false, 0});
                return;
            case UC_ERR_INSN_INVALID:   // or a branch that left Thumb state
                raise({kUsageFault, (get(UC_ARM_REG_XPSR) & kThumb) ? kUndefInstr : kInvState, 0, false, 0});
                return;
            default:
                throw std::runtime_error(std::string("the engine stopped: ") + uc_strerror(err) +
                                         (engine_exception >= 0 ? " (exception " + std::to_string(engine_exception) + ")" : ""));
        }
    }

    // --- exceptions -----------------------------------------------------------

    // A synchronous fault or call, taken before the next instruction; the
    // controller decides whether it escalates to HardFault or locks the core.
    void raise(Fault f) {
        const int wanted = f.exception == board::kNoException ? kHardFault : f.exception;
        const int e = board.exceptions().raise_fault(wanted, primask());
        if (wanted != kHardFault && e != wanted) f.hfsr |= kHfsrForced;
        if (f.cfsr || f.hfsr) board.scb().record_fault(f.cfsr, f.hfsr);
        if (f.bus_address) board.scb().record_fault_address(true, f.address);
        if (e == board::kNoException) {
            locked = true;
            return;
        }
        take_pending();
    }

    void take_pending() {
        board::Exceptions& ex = board.exceptions();
        for (;;) {
            const int e = ex.next_to_take(primask());
            if (e == board::kNoException || locked) return;
            asleep = false;
            enter(e);
        }
    }

    // Exception entry as the core does it: a frame on the main stack, 8-byte
    // aligned, extended with S0-S15 and FPSCR when the interrupted code had
    // floating-point state (CONTROL.FPCA). The FP registers are stored at
    // entry rather than lazily: the registers come back the same either way.
    void enter(int e) {
        // The frame's eight words in frame order, then CONTROL and SP.
        static constexpr int kRead[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                        UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR,
                                        UC_ARM_REG_CONTROL, UC_ARM_REG_SP};
        std::uint32_t now[10];
        get(kRead, now);
        const std::uint32_t control = now[8];
        if (ipsr == 0 && (control & kSpsel))
            throw std::runtime_error("thread mode on the process stack is not modelled");
        const bool fp = control & kFpca;
        const std::uint32_t sp = now[9];
        const std::uint32_t size = fp ? kExtendedFrame : kBasicFrame;
        const bool realign = sp & 4u;
        const std::uint32_t frame = (sp - size) & ~(realign ? 4u : 0u);

        std::uint32_t words[kExtendedFrame / 4] = {};
        std::memcpy(words, now, 8 * sizeof(std::uint32_t));
        if (fp) {
            for (int k = 0; k < 16; ++k) words[8 + k] = get(UC_ARM_REG_S0 + k);
            words[24] = get(UC_ARM_REG_FPSCR);
        }
        words[7] = (words[7] & ~kRealigned) | (realign ? kRealigned : 0u);
        if (!write_ram(frame, words, size)) {
            locked = true;   // stacking outside RAM: not modelled further
            return;
        }
        static constexpr int kWrite[] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR};
        const std::uint32_t after[] = {
            frame, 0xFFFFFFE1u | (ipsr == 0 ? kExcReturnThread : 0u) | (fp ? 0u : kExcReturnBasicFrame),
            (words[7] & kApsrKept) | kThumb};
        set(kWrite, after);
        board.advance(config.exception_entry_cycles);
        start_handler(e, ExceptionEvent::Kind::entry);
    }

    void start_handler(int e, ExceptionEvent::Kind kind) {
        board::Exceptions& ex = board.exceptions();
        ex.enter(e);
        ipsr = e;
        ++stats[static_cast<std::size_t>(e)].entries;
        if (config.trace_exceptions) trace.push_back({board.now(), e, kind});

        static constexpr int kRegs[] = {UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL, UC_ARM_REG_PC};
        std::uint32_t values[3];
        get(kRegs, values);
        values[0] = (values[0] & ~kIpsrMask) | static_cast<std::uint32_t>(e);
        values[1] &= ~kFpca;
        std::uint32_t vector = 0;
        const std::uint32_t vtor = board.scb().vtor();
        if (!read_memory(vtor + 4u * static_cast<std::uint32_t>(e), &vector, 4)) {
            static constexpr int kState[] = {UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL};
            set(kState, values);
            locked = true;   // vector fetch outside memory
            return;
        }
        values[2] = vector | 1u;   // see set_pc
        set(kRegs, values);
        if (!(vector & 1u)) {
            set(UC_ARM_REG_XPSR, get(UC_ARM_REG_XPSR) & ~kThumb);
            raise({kUsageFault, kInvState, 0, false, 0});
        }
    }

    void exception_return(std::uint32_t exc_return) {
        board::Exceptions& ex = board.exceptions();
        const std::uint32_t kind = exc_return & 0xF;
        const bool to_thread = exc_return & kExcReturnThread;
        const bool well_formed = (exc_return | 0x1Fu) == 0xFFFFFFFFu && (kind == 0x1 || kind == 0x9 || kind == 0xD);
        if (!well_formed || (exc_return & kExcReturnProcess) || to_thread != (ex.active_count() == 1)) {
            set_pc(last_hooked);
            raise({kUsageFault, kInvPc, 0, false, 0});
            return;
        }
        const int left = ipsr;
        ex.leave(left);
        if (config.trace_exceptions) trace.push_back({board.now(), left, ExceptionEvent::Kind::exit});

        // Tail-chaining: the frame stays for the next handler.
        const int next = ex.next_to_take(primask());
        if (next != board::kNoException) {
            board.advance(config.tail_chain_cycles);
            set(UC_ARM_REG_LR, exc_return);
            start_handler(next, ExceptionEvent::Kind::tail_chain);
            return;
        }

        const bool fp = !(exc_return & kExcReturnBasicFrame);
        static constexpr int kRead[] = {UC_ARM_REG_SP, UC_ARM_REG_CONTROL};
        std::uint32_t now[2];
        get(kRead, now);
        const std::uint32_t sp = now[0];
        std::uint32_t words[kExtendedFrame / 4] = {};
        if (!read_memory(sp, words, fp ? kExtendedFrame : kBasicFrame)) {
            locked = true;   // unstacking outside RAM: not modelled further
            return;
        }
        if (fp) {
            for (int k = 0; k < 16; ++k) set(UC_ARM_REG_S0 + k, words[8 + k]);
            set(UC_ARM_REG_FPSCR, words[24]);
        }
        const std::uint32_t xpsr = words[7];
        ipsr = ex.current();
        // IPSR: the context returned to, as the controller has it.
        static constexpr int kWrite[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,      UC_ARM_REG_R3,
                                         UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_SP,     UC_ARM_REG_CONTROL,
                                         UC_ARM_REG_PC,  UC_ARM_REG_XPSR};
        const std::uint32_t after[] = {
            words[0], words[1], words[2], words[3], words[4], words[5],
            sp + (fp ? kExtendedFrame : kBasicFrame) + ((xpsr & kRealigned) ? 4u : 0u),
            (now[1] & ~kFpca) | (fp ? kFpca : 0u),
            words[6] | 1u,   // see set_pc
            (xpsr & ~(kRealigned | kIpsrMask)) | static_cast<std::uint32_t>(ipsr)};
        set(kWrite, after);
        board.advance(config.exception_return_cycles);
        if (!(xpsr & kThumb)) raise({kUsageFault, kInvState, 0, false, 0});
    }

    // --- state ----------------------------------------------------------------

    struct Pending {
        Fault fault;
        std::uint32_t pc;
    };

    EmulatorConfig config;
    image::ElfImage image;
    board::Board board;
    std::vector<std::uint8_t> flash, sram, ccm;   // the engine runs on these
    struct Close {
        void operator()(uc_engine* e) const { uc_close(e); }
    };
    std::unique_ptr<uc_engine, Close> engine;      // closed before the memories go
    uc_engine* uc = nullptr;
    std::array<Mmio, 2> mmio{};

    // One run of the engine.
    board::Tick run_start = 0, run_end = 0;
    std::uint64_t counter = 0;        // instructions hooked so far
    std::uint64_t budget = 0;         // the run stops at the hook after this many
    std::uint32_t last_hooked = 0;
    std::uint32_t watch_pc = kNoWatch;
    bool stop_on_access = false;
    bool stopping = false;
    int engine_exception = -1;
    std::optional<Pending> access_fault;
    std::uint32_t bad_address = 0;

    int ipsr = 0;
    bool asleep = false;
    bool locked = false;
    bool code_in_sram = false;   // the engine has translated code from SRAM
    std::uint64_t instructions = 0;
    std::array<ContextStats, board::kExceptionCount> stats{};
    std::vector<ExceptionEvent> trace;
};

Emulator::Emulator(const std::string& elf_path, EmulatorConfig config)
    : Emulator(image::ElfImage::load(elf_path), std::move(config)) {}

Emulator::Emulator(image::ElfImage image, EmulatorConfig config)
    : core_(std::make_unique<Core>(std::move(image), std::move(config))) {}

Emulator::~Emulator() = default;

board::Board& Emulator::board() { return core_->board; }
const image::ElfImage& Emulator::image() const { return core_->image; }

void Emulator::run_until(board::Tick t) {
    while (core_->board.now() < t) core_->step(t);
}

void Emulator::run_for(board::Tick cycles) { run_until(core_->board.now() + cycles); }

void Emulator::run_until_seconds(double device_seconds) {
    core_->board.run_until_seconds(device_seconds, [this](board::Tick t) { run_until(t); });
}

void Emulator::run_for_seconds(double seconds) { run_until_seconds(core_->board.seconds() + seconds); }

bool Emulator::run_until_pc(std::uint32_t pc, board::Tick limit) {
    Core& c = *core_;
    c.watch_pc = pc & ~1u;
    auto there = [&] { return !c.locked && !c.asleep && c.pc() == c.watch_pc; };
    while (!there() && c.board.now() < limit) c.step(limit);
    const bool hit = there();
    c.watch_pc = kNoWatch;
    return hit;
}

bool Emulator::run_until(const std::function<bool()>& condition, board::Tick limit) {
    Core& c = *core_;
    c.stop_on_access = true;
    bool met = false;
    while (!(met = condition()) && c.board.now() < limit) c.step(limit);
    c.stop_on_access = false;
    return met;
}

std::uint32_t Emulator::read_word(std::uint32_t address) const {
    std::uint32_t v = 0;
    if (!core_->read_memory(address, &v, 4)) throw std::out_of_range("no memory at that address");
    return v;
}

std::vector<std::uint8_t> Emulator::read_bytes(std::uint32_t address, std::uint32_t n) const {
    std::vector<std::uint8_t> bytes(n);
    if (!core_->read_memory(address, bytes.data(), n)) throw std::out_of_range("no memory at that address");
    return bytes;
}

void Emulator::write_word(std::uint32_t address, std::uint32_t value) {
    if (!core_->write_memory(address, &value, 4)) throw std::out_of_range("no memory at that address");
}

std::uint32_t Emulator::address_of(std::string_view symbol) const {
    const image::Symbol* s = core_->image.symbol(symbol);
    if (!s || !s->defined()) throw std::out_of_range("no symbol " + std::string(symbol) + " in the image");
    return s->type == image::SymbolType::func ? s->value & ~1u : s->value;
}

bool Emulator::pc_in(std::string_view function) const {
    const image::Symbol* s = core_->image.symbol(function);
    if (!s || !s->defined()) throw std::out_of_range("no symbol " + std::string(function) + " in the image");
    const std::uint32_t start = s->value & ~1u;
    const std::uint32_t pc = core_->pc();
    return pc >= start && pc < start + std::max<std::uint32_t>(s->size, 2);
}

std::uint32_t Emulator::reg(int unicorn_register) const { return core_->get(unicorn_register); }
std::uint32_t Emulator::pc() const { return core_->pc(); }
int Emulator::ipsr() const { return core_->ipsr; }
bool Emulator::sleeping() const { return core_->asleep; }
bool Emulator::locked_up() const { return core_->locked; }
std::uint64_t Emulator::instructions() const { return core_->instructions; }

const ContextStats& Emulator::stats(int exception) const {
    return core_->stats.at(static_cast<std::size_t>(exception));
}

const std::vector<ExceptionEvent>& Emulator::exception_trace() const { return core_->trace; }

}  // namespace emulator
