#include "emulator/emulator.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "board/exceptions.h"
#include "board/scb.h"
#include "emulator/engine.h"
#include "emulator/memory_map.h"

namespace emulator {

// The run loop: runs of the engine between the board's events, and the
// bridge from the engine's register accesses to the board, which keeps each
// access at the cycle of its instruction.
struct Emulator::Core final : Engine::Bus {
    Core(image::ElfImage elf, EmulatorConfig c)
        : config(std::move(c)),
          image(std::move(elf)),
          board(config.board),
          memory(config.ram_fill),
          engine(memory, *this),
          model(board, engine, engine, config.exception_timing, config.trace_exceptions) {
        if (config.cycles_per_instruction == 0) throw std::invalid_argument("cycles per instruction of 0");
        memory.load(image);
        engine.skip_countdowns(config.skip_countdowns);
        model.reset();
    }

    // --- the bridge -------------------------------------------------------------

    // The engine must not be stopped from here (the store would run again),
    // so a reason to stop becomes a budget that ends the run before the next
    // instruction.
    std::uint32_t read(std::uint32_t address, unsigned size) override {
        catch_up();
        const board::BusResult r = board.read(address, size);
        if (!r.ok) bus_error(address);
        after_access(false);
        return r.value;
    }

    void write(std::uint32_t address, unsigned size, std::uint32_t value) override {
        catch_up();
        if (!board.write(address, size, value)) bus_error(address);
        after_access(true);
    }

    void catch_up() {
        const std::uint64_t begun = engine.begun();
        const board::Tick t = run_start + (begun > 0 ? begun - 1 : 0) * config.cycles_per_instruction;
        if (t > board.now()) board.advance_to(t);
    }

    void bus_error(std::uint32_t address) {
        if (!access_fault) access_fault = Pending{{board::kBusFault, kPreciseErr, 0, true, address}, engine.current_pc()};
    }

    // Reads only clear flags and lower interrupt lines; a write can raise a
    // line or plan an event before the end of this run.
    void after_access(bool wrote) {
        if (stop_on_access || access_fault ||
            (wrote && board.exceptions().next_to_take(false) != board::kNoException)) {
            engine.limit(engine.begun());
            return;
        }
        if (!wrote) return;
        const board::Tick next = board.next_event();
        if (next < run_end) {
            run_end = next;
            engine.limit(std::max(engine.begun(), instructions_until(next)));
        }
    }

    std::uint64_t instructions_until(board::Tick t) const {
        const board::Tick cpi = config.cycles_per_instruction;
        return t > run_start ? (t - run_start + cpi - 1) / cpi : 0;
    }

    // --- running ----------------------------------------------------------------

    void step(board::Tick horizon) {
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
        if (watch_pc != Engine::kNoWatch && engine.pc() == watch_pc) return;
        run_once(horizon);
    }

    void run_once(board::Tick horizon) {
        run_start = board.now();
        run_end = std::min(horizon, board.next_event());
        access_fault.reset();

        const std::uint64_t executed =
            engine.run(std::clamp<std::uint64_t>(instructions_until(run_end), 1, config.max_run));
        instructions += executed;
        model.count(executed);
        board.advance_to(std::max(board.now(), run_start + executed * config.cycles_per_instruction));

        if (access_fault) {
            engine.set_pc(access_fault->pc);   // precise: the access is the return address
            model.raise(access_fault->fault);
            return;
        }
        const Engine::Stop stop = engine.stop(model.ipsr() != 0);
        switch (stop.kind) {
            case Engine::Stop::Kind::none: break;
            case Engine::Stop::Kind::sleep: model.sleep(); break;
            case Engine::Stop::Kind::exception_return:
                model.exception_return(stop.exc_return, engine.current_pc());
                break;
            case Engine::Stop::Kind::fault: model.raise(stop.fault); break;
        }
    }

    void watch(std::uint32_t pc) {
        watch_pc = pc;
        engine.watch(pc);
    }

    // --- state ------------------------------------------------------------------

    struct Pending {
        Fault fault;
        std::uint32_t pc;
    };

    EmulatorConfig config;
    image::ElfImage image;
    board::Board board;
    Memory memory;    // the engine runs on these
    Engine engine;    // closed before the memories go
    ExceptionModel model;

    // One run of the engine.
    board::Tick run_start = 0, run_end = 0;
    std::uint32_t watch_pc = Engine::kNoWatch;
    bool stop_on_access = false;
    std::optional<Pending> access_fault;

    std::uint64_t instructions = 0;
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
    c.watch(pc & ~1u);
    auto there = [&] { return !c.model.locked() && !c.model.asleep() && c.engine.pc() == c.watch_pc; };
    while (!there() && c.board.now() < limit) c.step(limit);
    const bool hit = there();
    c.watch(Engine::kNoWatch);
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

std::uint32_t Emulator::reg(int unicorn_register) const { return core_->engine.reg(unicorn_register); }
std::uint32_t Emulator::pc() const { return core_->engine.pc(); }
int Emulator::ipsr() const { return core_->model.ipsr(); }
bool Emulator::sleeping() const { return core_->model.asleep(); }
bool Emulator::locked_up() const { return core_->model.locked(); }
std::uint64_t Emulator::instructions() const { return core_->instructions; }
std::uint64_t Emulator::skipped_instructions() const { return core_->engine.skipped(); }

const ContextStats& Emulator::stats(int exception) const { return core_->model.stats(exception); }

const std::vector<ExceptionEvent>& Emulator::exception_trace() const { return core_->model.trace(); }
void Emulator::on_exception(ExceptionModel::Observer observer) { core_->model.observe(std::move(observer)); }

}  // namespace emulator
