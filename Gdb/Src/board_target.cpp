/*
 * Joins a debugger's server to the emulator in both directions: the server's register, memory,
 * flash and breakpoint requests become emulator calls, and the emulator's stops become stops the
 * server can report. When the core stops, stopped() translates the reason and stays in
 * Server::halted(), which calls back into the target methods here until the debugger resumes the
 * core or the run ends. While the core runs, poll() looks at the sockets and leaves in interrupt_
 * what the next translate() needs to name a halt. A run that ends leaves stopped() as a Killed
 * exception.
 */
#include "gdb/board_target.h"

#include <chrono>
#include <cstdio>

#include "board/board.h"
#include "board/exceptions.h"
#include "board/scb.h"
#include "emulator/memory_map.h"

namespace gdb {
namespace {

// Bounds on what one debugger can make the emulator hold.
constexpr unsigned kMostBreakpoints = 1024, kMostWatchpoints = 64;
// 1 MiB; insert() still takes a watch of exactly this length and refuses one byte more.
constexpr std::uint32_t kLongestWatch = 1u << 20;

using emulator::kIpsrMask;
using emulator::kSpsel;
using emulator::kThumb;

using emulator::CoreReg;

// GDB's numbers (target.h) to the core's registers; D0-D15 are read and
// written as their pairs of S registers.
std::optional<CoreReg> core_register(int n) {
    // R0 to R12 have the same numbers on both sides; from 13 on each register is named, as the two
    // numberings need not agree.
    if (n >= kR0 && n <= 12) return emulator::r_reg(n);
    switch (n) {
        case kSp: return CoreReg::sp;
        case kLr: return CoreReg::lr;
        case kPc: return CoreReg::pc;
        case kXpsr: return CoreReg::xpsr;
        case kMsp: return CoreReg::msp;
        case kPsp: return CoreReg::psp;
        case kPrimask: return CoreReg::primask;
        case kBasepri: return CoreReg::basepri;
        case kFaultmask: return CoreReg::faultmask;
        case kControl: return CoreReg::control;
        case kFpscr: return CoreReg::fpscr;
        // D0-D15 end here too, so callers must try is_d_register() first.
        default: return std::nullopt;
    }
}

bool is_d_register(int n) { return n >= kD0 && n < kD0 + 16; }

const char* exception_name(int e) {
    switch (e) {
        case board::kNmi: return "NMI";
        case board::kHardFault: return "HardFault";
        case board::kMemManage: return "MemManage fault";
        case board::kBusFault: return "BusFault";
        case board::kUsageFault: return "UsageFault";
        default: return "exception";
    }
}

// Whatever is neither write nor read counts as access, so the breakpoint kinds must be sorted out
// before the call, as insert() and remove() do.
emulator::WatchKind watch_kind(BreakKind k) {
    return k == BreakKind::write ? emulator::WatchKind::write
           : k == BreakKind::read ? emulator::WatchKind::read
                                  : emulator::WatchKind::access;
}

}  // namespace

// The server opens its port in the initializer list and may throw; attach() comes after it, so a
// failed start leaves the emulator with no pointer to this object.
BoardTarget::BoardTarget(emulator::Emulator& emulator, std::uint16_t port, const std::string& address, std::FILE* log)
    : emulator_(emulator), server_(*this, port, address, log) {
    emulator_.attach(this);
}

// The emulator must outlive this object, and is told to forget it here so that no later stop or
// poll calls into a destroyed one.
BoardTarget::~BoardTarget() { emulator_.attach(nullptr); }

std::optional<std::uint64_t> BoardTarget::read_register(int n) {
    if (is_d_register(n)) {
        // Each D register is two S registers, the lower-numbered one holding the low word: number
        // 24 is kD0 + 1, so k is 2 and D1 is S2 with S3 above it.
        const int k = 2 * (n - kD0);
        // The high word is widened before the shift, since a 32-bit value cannot be shifted by 32.
        return emulator_.reg(emulator::s_reg(k)) | std::uint64_t{emulator_.reg(emulator::s_reg(k + 1))} << 32;
    }
    const std::optional<CoreReg> r = core_register(n);
    if (!r) return std::nullopt;
    return emulator_.reg(*r);
}

bool BoardTarget::write_register(int n, std::uint64_t value) {
    if (is_d_register(n)) {
        const int k = 2 * (n - kD0);
        emulator_.set_reg(emulator::s_reg(k), static_cast<std::uint32_t>(value));
        emulator_.set_reg(emulator::s_reg(k + 1), static_cast<std::uint32_t>(value >> 32));
        return true;
    }
    const std::optional<CoreReg> r = core_register(n);
    if (!r) return false;
    const auto v = static_cast<std::uint32_t>(value);
    // Values the model cannot honour return false before anything is stored, so a refused write
    // leaves the register as it was.
    switch (n) {
        case kXpsr:
            // The exception number is the controller's and the core runs
            // Thumb code only: those bits stay as they are.
            value = (v & ~(kIpsrMask | kThumb)) | kThumb | static_cast<std::uint32_t>(emulator_.ipsr());
            break;
        case kControl:
            if (v & kSpsel) return false;   // the process stack is not modelled
            break;
        // Zero is accepted, so a debugger can write back an unset mask without an error.
        case kBasepri:
        case kFaultmask:
            if (v != 0) return false;   // nor are these masks: refused rather than ignored
            break;
        default: break;
    }
    // Takes `value` rather than `v`, because the xPSR case has put its merged word there.
    emulator_.set_reg(*r, static_cast<std::uint32_t>(value));
    return true;
}

bool BoardTarget::read_memory(std::uint32_t address, std::span<std::uint8_t> to) {
    return emulator_.debug_read(address, to);
}

bool BoardTarget::write_memory(std::uint32_t address, std::span<const std::uint8_t> from) {
    return emulator_.debug_write(address, from);
}

std::vector<MemoryRegion> BoardTarget::memory_map() const {
    using T = MemoryRegion::Type;
    using emulator::kFlash;
    // GDB by default treats addresses outside the map as inaccessible, so the peripherals and
    // system registers must be listed as well, as ram, to be readable and writable.
    std::vector<MemoryRegion> map = {
        {T::rom, emulator::kBootAlias.base, emulator::kBootAlias.size, 0},   // flash again
        {T::ram, emulator::kCcm.base, emulator::kCcm.size, 0},
    };
    // One region for each run of equal sectors, as a region has a single erase block size: four
    // sectors of 0x4000 bytes give a length of 0x10000 and a block of 0x4000.
    for (const chip::SectorRun& r : chip::kFlashSectors) map.push_back({T::flash, kFlash.base + r.offset, r.size * r.count, r.size});
    for (const emulator::Region& r : {emulator::kSram, emulator::kPeripherals, emulator::kSystem, emulator::kDebugUnit})
        map.push_back({T::ram, r.base, r.size, 0});
    map.push_back({T::rom, emulator::kDeviceId.base, emulator::kDeviceId.size, 0});   // in system memory
    return map;
}

bool BoardTarget::erase_flash(std::uint32_t address, std::uint32_t length) {
    return emulator_.erase_flash(address, length);
}

bool BoardTarget::program_flash(std::uint32_t address, std::span<const std::uint8_t> data) {
    return emulator_.program_flash(address, data);
}

void BoardTarget::flash_done() { emulator_.flash_programmed(); }

bool BoardTarget::insert(BreakKind kind, std::uint32_t address, std::uint32_t length) {
    // Software and hardware breakpoints are the same thing here, and the length plays no part;
    // removing one kind at an address also clears the other.
    if (kind == BreakKind::software || kind == BreakKind::hardware)
        return emulator_.breakpoint_count() < kMostBreakpoints && emulator_.set_breakpoint(address, true);
    return emulator_.watchpoint_count() < kMostWatchpoints && length <= kLongestWatch &&
           emulator_.set_watchpoint(watch_kind(kind), address, length, true);
}

bool BoardTarget::remove(BreakKind kind, std::uint32_t address, std::uint32_t length) {
    if (kind == BreakKind::software || kind == BreakKind::hardware) emulator_.set_breakpoint(address, false);
    else emulator_.set_watchpoint(watch_kind(kind), address, length, false);
    // Success is reported even if nothing was set there, so removing a point twice is no error.
    return true;
}

// The server calls this as it drops a debugger, so that a board running on does not stop at points
// nobody holds any more.
void BoardTarget::remove_all() { emulator_.clear_debug_points(); }

void BoardTarget::power_on_reset() { emulator_.power_on_reset(); }

std::string BoardTarget::describe_state() {
    char text[160];
    const int e = emulator_.ipsr();
    // An exception number of 0 means thread mode; 3 gives "handler mode, exception 3". The
    // temporary string behind c_str() lives until the end of this statement, so it must stay
    // inside the call.
    std::snprintf(text, sizeof text, "pc 0x%08x, sp 0x%08x, %s%s", emulator_.pc(), emulator_.reg(CoreReg::sp),
                  e ? "handler mode, exception " : "thread mode", e ? std::to_string(e).c_str() : "");
    return text;
}

std::string BoardTarget::unmodelled() {
    const std::vector<emulator::Report>& reports = emulator_.reports();
    if (reports.empty()) return "nothing the board model does not cover has been met, and no fault\n";
    std::string text;
    // Only gaps in the model get a prefix; other reports go out with their text alone.
    for (const emulator::Report& r : reports)
        text += (r.kind == emulator::Report::Kind::unmodelled ? "unmodelled: " : "") + r.text + "\n";
    return text;
}

// Each register on a line: its value, then each field by name; a field the
// model stores but does not act on is starred.
std::optional<std::string> BoardTarget::peripheral(std::string_view name) {
    const std::optional<board::PeripheralView> v = emulator_.board().peripheral(name);
    if (!v) return std::nullopt;
    char line[96];
    std::snprintf(line, sizeof line, "%s at 0x%08x%s\n", v->name.c_str(), v->base,
                  v->clocked ? "" : " (its clock is off: the bus reads 0, these are the values it holds)");
    std::string text = line;
    bool starred = false;
    for (const board::PeripheralView::Entry& e : v->registers) {
        // The one buffer serves header, registers and fields in turn, so each piece is appended to
        // `text` before the next overwrites it.
        std::snprintf(line, sizeof line, "  %-9s 0x%08x", e.reg.name.c_str(), e.value);
        text += line;
        for (const board::Field& f : e.reg.fields) {
            const std::uint32_t x = f.of(e.value);
            // Single bits print as 0 or 1, wider fields in hex: a two-bit field holding 2 prints
            // as =0x2.
            if (f.width == 1) std::snprintf(line, sizeof line, " %s=%u", f.name, x);
            else std::snprintf(line, sizeof line, " %s=0x%x", f.name, x);
            text += line;
            if (!f.modelled) text += "*";
            starred |= !f.modelled;
        }
        text += "\n";
    }
    if (starred) text += "  (* stored by the model, which does nothing with it)\n";
    return text;
}

std::string BoardTarget::peripheral_hint(std::string_view name) {
    // Starts with its own punctuation, as it is appended straight after the peripheral's name.
    std::string text = board::Board::lacks(name) ? ": the chip has it, the board model does not" : "";
    text += "; the model has";
    for (const std::string& n : board::Board::peripheral_names()) text += " " + n;
    return text;
}

Stop BoardTarget::translate(const emulator::DebugStop& s) {
    using K = emulator::DebugStop::Kind;
    Stop out;
    out.address = s.address;
    switch (s.kind) {
        // The emulator has one kind for both, so interrupt_ tells a halt asked for through an
        // attached debugger from a power-up, a reset or a newcomer's arrival.
        case K::halted: out.kind = interrupt_ ? Stop::Kind::interrupted : Stop::Kind::halted; break;
        case K::breakpoint: out.kind = Stop::Kind::breakpoint; break;
        case K::step: out.kind = Stop::Kind::step; break;
        case K::watchpoint:
            out.kind = Stop::Kind::watchpoint;
            out.watch = s.watch == emulator::WatchKind::write  ? BreakKind::write
                        : s.watch == emulator::WatchKind::read ? BreakKind::read
                                                               : BreakKind::access;
            break;
        case K::fault: {
            out.kind = Stop::Kind::fault;
            board::Board& b = emulator_.board();
            auto scb = [&](std::uint32_t offset) { return b.read(board::Scb::kBase + offset, 4).value; };
            std::uint32_t stacked_pc = 0;
            std::uint8_t raw[4];
            // On exception entry the core pushes R0-R3, R12, LR, PC and xPSR, so the PC is the
            // seventh word, 24 bytes above the stack pointer. If the stack cannot be read, the
            // note shows 0.
            if (emulator_.debug_read(emulator_.reg(CoreReg::sp) + 24, raw))
                stacked_pc = raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<std::uint32_t>(raw[3]) << 24;
            char text[200];
            std::snprintf(text, sizeof text, "%s: the core took it at 0x%08x (CFSR 0x%08x, HFSR 0x%08x, BFAR 0x%08x)",
                          exception_name(s.exception), stacked_pc, scb(board::Scb::kCfsr), scb(board::Scb::kHfsr),
                          scb(board::Scb::kBfar));
            out.note = text;
            break;
        }
        case K::lockup:
            out.kind = Stop::Kind::lockup;
            out.note = "lock-up: the core met a fault it could not take (in HardFault or NMI) and stopped; "
                       "monitor reset starts it again";
            break;
    }
    return out;
}

emulator::Debugger::Resume BoardTarget::stopped(const emulator::DebugStop& stop) {
    // Without a debugger there is nobody to hold the core for, except at
    // power-up, where it waits for the first one.
    if (!server_.attached() && stop.kind != emulator::DebugStop::Kind::halted) return Resume::run;
    const Stop s = translate(stop);
    // Cleared only after translate() has read it, so that a later halt is not taken for this
    // Ctrl-C.
    interrupt_ = false;
    const auto t0 = std::chrono::steady_clock::now();
    const Server::Resume r = server_.halted(s);
    // Added before the switch, so the time spent halted is counted even when a case below throws.
    halted_wall_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    switch (r) {
        case Server::Resume::run: return Resume::run;
        case Server::Resume::step: return Resume::step;
        case Server::Resume::kill: throw Killed(Killed::By::debugger, "the debugger ended the run");
        case Server::Resume::stop: throw Killed(Killed::By::signal, "no debugger was attached");
        case Server::Resume::cut_off: throw Killed(Killed::By::signal, "the debugger that held the core was cut off");
        case Server::Resume::gone: throw Killed(Killed::By::signal, "the debugger that held the core had gone away");
    }
    return Resume::run;
}

bool BoardTarget::poll() {
    // Read before the server polls, because that call may itself attach a debugger; with none
    // attached before, its arrival is then reported as a plain halt, not as Ctrl-C.
    const bool had_client = server_.attached();
    const bool halt = server_.poll();
    interrupt_ = halt && had_client;
    return halt;
}

}  // namespace gdb
