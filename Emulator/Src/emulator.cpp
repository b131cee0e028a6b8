#include "emulator/emulator.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>

#include "board/exceptions.h"
#include "board/scb.h"
#include "debug_support.h"
#include "emulator/engine.h"
#include "emulator/memory_map.h"
#include "emulator/steady_pass.h"

namespace emulator {
namespace {

// A C++ function by the name its source gives it.
std::string demangled(std::string_view symbol) {
    const std::string name(symbol);
    int status = 0;
    char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !plain) return name;
    std::string out = plain;
    std::free(plain);
    return out;
}

const char* fault_name(int e) {
    switch (e) {
        case board::kHardFault: return "HardFault";
        case board::kMemManage: return "MemManage fault";
        case board::kBusFault: return "BusFault";
        case board::kUsageFault: return "UsageFault";
        default: return "exception";
    }
}

// What the fault status bits say happened.
std::string fault_cause(const Fault& f) {
    struct Cause {
        std::uint32_t bit;
        const char* text;
    };
    static constexpr Cause kCauses[] = {
        {kPreciseErr, "a load or store where the chip has nothing"},
        {kIbusErr, "an instruction fetched where there is no memory"},
        {kUndefInstr, "an undefined instruction"},
        {kInvState, "a branch out of Thumb state"},
        {kInvPc, "an invalid exception return"},
        {kNoCp, "a coprocessor instruction with the coprocessor off"},
        {kUnaligned, "an unaligned access"},
    };
    std::string text;
    for (const Cause& c : kCauses)
        if (f.cfsr & c.bit) text += (text.empty() ? "" : ", ") + std::string(c.text);
    if (text.empty() && (f.hfsr & kHfsrForced)) text = "a fault escalated";
    if (text.empty() && (f.hfsr & (1u << 1))) text = "a vector table read that failed";
    return text;
}

}  // namespace

// The run loop: runs of the engine between the board's events, and the
// bridge from the engine's register accesses to the board, which keeps each
// access at the cycle of its instruction.
struct Emulator::Core final : Engine::Bus, DebugSupport::RunLoop, QuietBoard {
    Core(image::ElfImage elf, EmulatorConfig c)
        : config(std::move(c)),
          image(std::move(elf)),
          board(config.board),
          clock(board.clock()),
          exceptions(board.exceptions()),
          memory(config.ram_fill),
          engine(memory, *this),
          model(board, engine, engine, config.exception_timing, config.trace_exceptions),
          steady(engine, config.remember_steady_passes ? this : nullptr),
          debug(board, memory, engine, model, *this) {
        if (config.cycles_per_instruction == 0) throw std::invalid_argument("cycles per instruction of 0");
        memory.load(image);
        engine.skip_countdowns(config.skip_countdowns);
        bench::connect(board, config.inputs);
        board.locate_accesses([this] { return engine.current_pc(); });
        board.on_unmodelled([this](const board::UnmodelledAccess& a) { add(Report::Kind::unmodelled, a.pc, board::describe(a)); });
        model.reset();
    }

    // --- reports ----------------------------------------------------------------

    std::string function_at(std::uint32_t address) const {
        // Hand-written code may give its functions no size: then the
        // nearest start below in the same section, where no sized function
        // holds the address.
        const image::Symbol* nearest = nullptr;
        for (const image::Symbol& s : image.symbols()) {
            if (s.type != image::SymbolType::func || !s.defined()) continue;
            const std::uint32_t start = s.value & ~1u;
            if (s.size != 0 && address - start < s.size) return demangled(s.name);
            if (s.size != 0 || start > address || (nearest && start <= (nearest->value & ~1u))) continue;
            const image::Section* in = image.section(s.section);
            if (in && address - in->address < in->size) nearest = &s;
        }
        return nearest ? demangled(nearest->name) : "";
    }

    Report& add(Report::Kind kind, std::uint32_t pc, std::string what) {
        Report r{kind, pc, function_at(pc), "", 0, 0};
        char at[48];
        std::snprintf(at, sizeof at, "; pc 0x%08x", pc);
        r.text = std::move(what) + at + (r.function.empty() ? "" : " in " + r.function);
        reports.push_back(std::move(r));
        if (report_observer) report_observer(reports.back());
        return reports.back();
    }

    // Every fault the core takes, once per kind and place.
    void report_fault(const Fault& f, std::uint32_t pc) {
        if (f.exception == board::kSvCall) return;   // a call, not a fault
        const std::uint32_t address = f.bus_address ? f.address : pc;
        if (!faults_seen.insert({f.exception, f.cfsr, f.hfsr, pc, address}).second) return;
        const int e = f.exception == board::kNoException ? board::kHardFault : f.exception;
        char text[128];
        std::snprintf(text, sizeof text, "%s at 0x%08x", fault_name(e), address);
        std::string what = std::string(text);
        // A strict board refuses what it just reported: that, not a hole in the chip.
        const bool refused = config.board.strict && f.bus_address && !reports.empty() &&
                             reports.back().kind == Report::Kind::unmodelled && reports.back().pc == pc;
        const std::string cause = refused ? "an access the model does not cover, refused by --strict" : fault_cause(f);
        if (!cause.empty()) what += " (" + cause + ")";
        const int taken = model.ipsr();
        if (model.locked()) what += ": the core locked up";
        else if (taken != e && is_fault(taken)) what += std::string(": the core took ") + fault_name(taken);
        Report& r = add(Report::Kind::fault, pc, "fault: " + what);
        r.exception = e;
        r.address = address;
    }

    // --- the bridge -------------------------------------------------------------

    // The engine must not be stopped from here (the store would run again),
    // so a reason to stop becomes a budget that ends the run before the next
    // instruction.
    std::uint32_t read(std::uint32_t address, unsigned size) override {
        ++work.engine_accesses;
        work_out_steady_passes();
        std::uint32_t answer = 0;
        if (replayed(address, size, false, 0, answer)) {
            after_access(false);
            return answer;
        }
        catch_up();
        const board::BusResult r = board.read(address, size);
        steady.after_access(r.quiet, false, engine.begun(), address, size, r.value);
        if (!r.ok) bus_error(address);
        after_access(false);
        if (debug.watches_bus()) debug.watched(false, address, size);
        return r.value;
    }

    void write(std::uint32_t address, unsigned size, std::uint32_t value) override {
        ++work.engine_accesses;
        work_out_steady_passes();
        std::uint32_t answer = 0;
        if (replayed(address, size, true, value, answer)) {
            after_access(true);
            return;
        }
        catch_up();
        const board::BusResult r = board.write_access(address, size, value);
        steady.after_access(r.quiet, true, engine.begun(), address, size, value);
        if (!r.ok) bus_error(address);
        after_access(true);
        if (debug.watches_bus()) debug.watched(true, address, size);
    }

    // The pass the core goes on with after remembered ones were worked out
    // makes their accesses again, with the board as the recall found it
    // (no event since, nothing but these quiet ones): each is answered and
    // put on record as the board would, without asking it.
    bool replayed(std::uint32_t address, unsigned size, bool write, std::uint32_t value, std::uint32_t& answer) {
        if (replay_left == 0) return false;
        const PassAccess& a = *replay;
        if (a.address != address || a.size != size || a.write != write || (write && a.value != value) ||
            engine.begun() != replay_from + a.offset) {
            replay_left = 0;
            return false;
        }
        ++replay;
        --replay_left;
        ++work.accesses_replayed;
        catch_up();
        if (board.recording_accesses()) board.record_worked_out({clock.now(), address, size, a.value, write});
        answer = a.value;
        return true;
    }

    bool quiet_now(std::uint32_t address, unsigned size, bool write, std::uint32_t& value) override {
        return board.quiet_now(address, size, write, value);
    }

    // Before an access: passes that change nothing, up to the next event,
    // are counted as run, and their accesses go on record at their ticks.
    void work_out_steady_passes() {
        if (steady.stopped()) return;
        if (engine.flash_changes() != flash_seen) {   // what a remembered pass ran is gone
            flash_seen = engine.flash_changes();
            steady.forget();
        }
        const SteadyPasses::Skip s = steady.before_access(engine.current_pc(), engine.begun(), engine.room(),
                                                         engine.state_changes(), board.accesses().size(),
                                                         engine.stores(), engine.memory_instructions());
        if (s.passes == 0) return;
        const board::Tick cpi = config.cycles_per_instruction;
        const board::Tick first = run_start + (engine.begun() - 1) * cpi;   // the access about to be made
        engine.account(s.passes * s.length);
        if (s.remembered) {   // the passes start here, and the core goes on with one more
            replay = s.remembered;
            replay_left = s.remembered_accesses;
            replay_from = engine.begun();
            if (!board.recording_accesses()) return;
            for (std::uint64_t k = 0; k < s.passes; ++k)
                for (const PassAccess& a : std::span(s.remembered, s.remembered_accesses))
                    board.record_worked_out({first + (k * s.length + a.offset) * cpi, a.address, a.size, a.value, a.write});
            return;
        }
        if (s.record_to == s.record_from) return;
        const std::vector<board::Access> pass(board.accesses().begin() + static_cast<std::ptrdiff_t>(s.record_from),
                                              board.accesses().begin() + static_cast<std::ptrdiff_t>(s.record_to));
        const board::Tick period = s.length * config.cycles_per_instruction;
        for (std::uint64_t k = 1; k <= s.passes; ++k)
            for (board::Access a : pass) {
                a.at += k * period;
                board.record_worked_out(a);
            }
    }

    void catch_up() {
        const std::uint64_t begun = engine.begun();
        const board::Tick t = run_start + (begun > 0 ? begun - 1 : 0) * config.cycles_per_instruction;
        if (t > clock.now()) clock.run_until(t);
    }

    void bus_error(std::uint32_t address) {
        if (!access_fault) access_fault = Pending{{board::kBusFault, kPreciseErr, 0, true, address}, engine.current_pc()};
    }

    // Reads only clear flags and lower interrupt lines; a write can raise a
    // line or plan an event before the end of this run.
    void after_access(bool wrote) {
        if (stop_on_access || access_fault ||
            (wrote && exceptions.next_to_take(false) != board::kNoException)) {
            engine.limit(engine.begun());
            return;
        }
        if (!wrote) return;
        const board::Tick next = clock.next_event();
        if (next < run_end) {
            run_end = next;
            engine.limit(std::max(engine.begun(), instructions_until(next)));
        }
    }

    // The run's budget is spent at the board's next event: the events due
    // now fire, and when no interrupt waits after them the run goes on to
    // the next one, as a stop and a new run would.
    bool carry_on() override {
        if (!through_events || access_fault || debug.halt_due() || model.locked()) return false;
        const std::uint64_t begun = engine.begun();
        const board::Tick t = run_start + (begun - 1) * config.cycles_per_instruction;
        if (t >= run_horizon) return false;
        board.advance_to(std::max(board.now(), t));
        if (exceptions.next_to_take(false) != board::kNoException && !enter_here(begun)) return false;
        run_end = std::min(run_horizon, board.next_event());
        // At least the instruction to come, as a new run would have it, even
        // when an entry took the board past the horizon.
        const std::uint64_t next = engine.begun() + (engine.begun() < begun ? 1 : 0);
        engine.limit(std::max(next, std::min(instructions_until(run_end), next - 1 + config.max_run)));
        steady_anew();   // what the last pass saw may have changed
        ++work.events_run_through;
        return true;
    }

    // What a stop and the next step would do with an exception that waits,
    // done between the two instructions: the entry, and the run goes on in
    // the handler. False when the run must end instead.
    bool enter_here(std::uint64_t begun) {
        // Inside an IT block the frame would lose its state: a stop, then.
        if (model.locked() || engine.maybe_in_it_block()) return false;
        const int before = model.ipsr();
        model.count(begun - 1 - counted);   // for the context left
        counted = begun - 1;
        model.take_pending();
        if (model.ipsr() == before && !model.locked()) return true;   // held back: the run goes on as it was
        engine.redirected();
        run_start = board.now() - counted * config.cycles_per_instruction;   // the handler's first instruction now
        return !model.locked();
    }

    // The branch to EXC_RETURN has run (the engine counted it): the return
    // as a stop would have it done after the run, and the run goes on from
    // where the core returned to, or ends before its next instruction where
    // a new run would not start.
    Return exception_return(std::uint32_t exc_return) override {
        if (!through_events || !config.return_inside_runs || access_fault || debug.halt_due() || model.locked() ||
            model.ipsr() == 0)
            return Return::none;
        ++work.returns_inside_runs;
        const std::uint64_t begun = engine.begun();
        model.count(begun - counted);   // for the handler left
        counted = begun;
        board.advance_to(std::max(board.now(), run_start + begun * config.cycles_per_instruction));
        model.exception_return(exc_return, engine.current_pc());
        // What a new run's step takes first: an exception an event on the way out left waiting.
        if (!model.locked() && exceptions.next_to_take(false) != board::kNoException) model.take_pending();
        run_start = board.now() - begun * config.cycles_per_instruction;   // the next instruction starts now
        steady_anew();
        if (model.locked()) {
            engine.limit(begun);   // PC may have been written, which resumes the engine: then at the budget
            return Return::done_stop;
        }
        if (board.now() >= run_horizon) {
            engine.limit(begun);
            return Return::done;
        }
        run_end = std::min(run_horizon, board.next_event());
        engine.limit(std::max(begun + 1, std::min(instructions_until(run_end), begun + config.max_run)));
        return Return::done;
    }

    // Passes are looked at afresh from here, where the run allows it.
    void steady_anew() {
        replay_left = 0;   // events or an exception on the way: the board is asked again
        steady.restart();
        if (!steady_passes) steady.stop();
    }

    std::uint64_t instructions_until(board::Tick t) const {
        const board::Tick cpi = config.cycles_per_instruction;
        return t > run_start ? (t - run_start + cpi - 1) / cpi : 0;
    }

    // --- running ----------------------------------------------------------------

    void step(board::Tick horizon) {
        if (debug.attached()) debug.step(horizon);
        else step_core(horizon);
    }

    void step_core(board::Tick horizon) override {
        board::Exceptions& ex = board.exceptions();
        if (!model.locked()) model.take_pending();
        if (model.locked() || model.asleep()) {
            if (model.asleep() && ex.next_to_take(false) != board::kNoException) {
                model.wake();   // wakes even when PRIMASK then keeps it from being taken
                return;
            }
            board.advance_to(std::max(board.now(), std::min(board.next_event(), horizon)));
            return;
        }
        if (engine.watched() != Engine::kNoWatch && engine.pc() == engine.watched()) return;
        run_once(horizon, 0);
    }

    // At most `most` instructions, 0 for as many as the board allows.
    void run_once(board::Tick horizon, std::uint64_t most) override {
        run_start = board.now();
        run_end = std::min(horizon, board.next_event());
        run_horizon = horizon;
        access_fault.reset();
        through_events = config.run_through_events && !most && !debug.attached() && !stop_on_access &&
                         !debug.watches_bus() && engine.watched() == Engine::kNoWatch;
        // A debugger, a watched PC or a condition looked at after every
        // access must see each pass.
        steady_passes = config.skip_steady_passes && !debug.attached() && !stop_on_access && !debug.watches_bus() &&
                        engine.watched() == Engine::kNoWatch && engine.breakpoint_count() == 0;
        steady_anew();

        if (steady.wants_ram_watch()) engine.watch_ram_stores();
        counted = 0;
        ++work.engine_runs;
        const std::uint64_t executed = engine.run(
            std::clamp<std::uint64_t>(instructions_until(run_end), 1, most ? most : config.max_run));
        instructions += executed;
        model.count(executed - counted);
        board.advance_to(std::max(board.now(), run_start + executed * config.cycles_per_instruction));

        debug.run_ended();
        if (access_fault) {
            engine.set_pc(access_fault->pc);   // precise: the access is the return address
            raise(access_fault->fault);
            return;
        }
        const Engine::Stop stop = engine.stop(model.ipsr() != 0);
        switch (stop.kind) {
            case Engine::Stop::Kind::none: break;
            case Engine::Stop::Kind::sleep: model.sleep(); break;
            case Engine::Stop::Kind::exception_return:
                model.exception_return(stop.exc_return, engine.current_pc());
                break;
            case Engine::Stop::Kind::fault: raise(stop.fault); break;
        }
    }

    // A debugger sees a fault at its handler's first instruction.
    void raise(const Fault& f) {
        const std::uint32_t at = engine.pc();
        model.raise(f);
        report_fault(f, at);
        debug.fault_taken();
    }

    // --- state ------------------------------------------------------------------

    struct Pending {
        Fault fault;
        std::uint32_t pc;
    };

    EmulatorConfig config;
    image::ElfImage image;
    board::Board board;
    // Asked at every access: held here rather than reached through the board.
    board::SimClock& clock;
    board::Exceptions& exceptions;   // the chip's, which a power-on reset resets in place
    Memory memory;    // the engine runs on these
    Engine engine;    // closed before the memories go
    ExceptionModel model;
    SteadyPasses steady;
    DebugSupport debug;

    // One run of the engine.
    board::Tick run_start = 0, run_end = 0, run_horizon = 0;
    bool through_events = false;
    bool steady_passes = false;
    std::uint64_t flash_seen = 0;
    const PassAccess* replay = nullptr;   // the next access of the pass after a recall
    std::size_t replay_left = 0;
    std::uint64_t replay_from = 0;        // the instruction that pass begins with
    std::uint64_t counted = 0;   // of the run's instructions, those the statistics have
    bool stop_on_access = false;
    std::optional<Pending> access_fault;

    std::uint64_t instructions = 0;
    WorkCounts work;

    std::vector<Report> reports;
    std::function<void(const Report&)> report_observer;
    std::set<std::tuple<int, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> faults_seen;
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
    const std::uint32_t at = pc & ~1u;
    c.engine.watch(at);
    auto there = [&] { return !c.model.locked() && !c.model.asleep() && c.engine.pc() == at; };
    while (!there() && c.board.now() < limit) c.step(limit);
    const bool hit = there();
    c.engine.watch(Engine::kNoWatch);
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
    if (!core_->memory.read(address, &v, 4)) throw std::out_of_range("no memory at that address");
    return v;
}

std::vector<std::uint8_t> Emulator::read_bytes(std::uint32_t address, std::uint32_t n) const {
    std::vector<std::uint8_t> bytes(n);
    if (!core_->memory.read(address, bytes.data(), n)) throw std::out_of_range("no memory at that address");
    return bytes;
}

void Emulator::write_word(std::uint32_t address, std::uint32_t value) {
    if (!core_->engine.write_memory(address, &value, 4)) throw std::out_of_range("no memory at that address");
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
    const std::uint32_t pc = core_->engine.pc();
    return pc >= start && pc < start + std::max<std::uint32_t>(s->size, 2);
}

std::uint32_t Emulator::reg(CoreReg r) const { return core_->engine.get(r); }
std::uint32_t Emulator::pc() const { return core_->engine.pc(); }
int Emulator::ipsr() const { return core_->model.ipsr(); }
bool Emulator::sleeping() const { return core_->model.asleep(); }
bool Emulator::locked_up() const { return core_->model.locked(); }
std::uint64_t Emulator::instructions() const { return core_->instructions; }
std::uint64_t Emulator::skipped_instructions() const { return core_->engine.skipped(); }
std::uint64_t Emulator::steady_instructions() const { return core_->engine.worked_out(); }

const ContextStats& Emulator::stats(int exception) const { return core_->model.stats(exception); }
const WorkCounts& Emulator::work() const {
    core_->work.steady_passes_recalled = core_->steady.recalled();
    return core_->work;
}

const std::vector<Report>& Emulator::reports() const { return core_->reports; }
void Emulator::on_report(std::function<void(const Report&)> observer) { core_->report_observer = std::move(observer); }
std::string Emulator::function_at(std::uint32_t address) const { return core_->function_at(address); }

const std::vector<ExceptionEvent>& Emulator::exception_trace() const { return core_->model.trace(); }
void Emulator::on_exception(ExceptionModel::Observer observer) { core_->model.observe(std::move(observer)); }

// --- under a debugger ---------------------------------------------------------

void Emulator::attach(Debugger* debugger) { core_->debug.attach(debugger); }
bool Emulator::set_breakpoint(std::uint32_t address, bool on) { return core_->debug.set_breakpoint(address, on); }
bool Emulator::set_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length, bool on) {
    return core_->debug.set_watchpoint(kind, address, length, on);
}
void Emulator::clear_debug_points() { core_->debug.clear_points(); }
std::size_t Emulator::breakpoint_count() const { return core_->debug.breakpoint_count(); }
std::size_t Emulator::watchpoint_count() const { return core_->debug.watchpoint_count(); }
bool Emulator::debug_read(std::uint32_t address, std::span<std::uint8_t> to) { return core_->debug.read(address, to); }
bool Emulator::debug_write(std::uint32_t address, std::span<const std::uint8_t> from) {
    return core_->debug.write(address, from);
}
bool Emulator::erase_flash(std::uint32_t address, std::uint32_t length) {
    return core_->debug.erase_flash(address, length);
}
bool Emulator::program_flash(std::uint32_t address, std::span<const std::uint8_t> data) {
    return core_->debug.program_flash(address, data);
}
void Emulator::flash_programmed() { core_->debug.flash_programmed(); }

void Emulator::set_reg(CoreReg r, std::uint32_t value) {
    if (r == CoreReg::pc) core_->engine.set_pc(value);
    else core_->engine.set(r, value);
}

void Emulator::power_on_reset() {
    Core& c = *core_;
    c.board.power_on_reset();
    std::fill(c.memory.sram.begin(), c.memory.sram.end(), c.config.ram_fill);
    std::fill(c.memory.ccm.begin(), c.memory.ccm.end(), c.config.ram_fill);
    if (c.engine.code_in_sram()) c.engine.drop_code(kSram.base, std::uint64_t{kSram.base} + kSram.size);
    c.engine.reset_core();
    c.debug.reset();
    c.model.reset();
}


}  // namespace emulator
