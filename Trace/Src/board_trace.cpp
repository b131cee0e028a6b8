/*
 * Records chosen board signals as a value change dump and writes a matching GTKWave save file. One
 * static table of signals drives the option parser, the dump's declarations and the save file's
 * groups. Hooks on pins, interrupt state, the trigger and analogue samples convert ticks to
 * picoseconds, and reach() places that time before, inside or past the requested window before a
 * value goes to the writer. Serial edges arrive late, so the other sources settle the pins first.
 * Handler mode has no hook here and depends on calls to core_context(). Crossing the window's end
 * or calling finish() closes the dump, then removes the hooks.
 */
#include "trace/board_trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "board/exceptions.h"
#include "board/vectors.h"
#include "chip/recorder.h"

namespace trace {
namespace {

constexpr int kAdcException = board::vector::ADC_IRQHandler;
constexpr int kUsart3Exception = board::vector::USART3_IRQHandler;

// `pin` is null for signals without a short name, so it must be tested before it is compared.
struct SignalInfo {
    const char* scope;
    const char* name;    // the pin and what it carries, as a viewer lists it
    const char* pin;     // the pin alone, which --trace-pins also takes
    bool real;
    const char* group;   // in the GTKWave save file
};

// In the order of the enum below.
constexpr SignalInfo kSignals[] = {
    {"pins", "PA0_TIM5_CH1", "PA0", false, "Sampling"},
    {"pins", "PC10_USART3_TX", "PC10", false, "USART3"},
    {"pins", "PC11_USART3_RX", "PC11", false, "USART3"},
    {"pins", "PD12_LD4_green", "PD12", false, "LEDs"},
    {"pins", "PD13_LD3_orange", "PD13", false, "LEDs"},
    {"pins", "PD14_LD5_red", "PD14", false, "LEDs"},
    {"pins", "PD15_LD6_blue", "PD15", false, "LEDs"},
    {"internal", "ADC_IRQ_pending", nullptr, false, "Interrupts"},
    {"internal", "ADC_IRQ_active", nullptr, false, "Interrupts"},
    {"internal", "USART3_IRQ_pending", nullptr, false, "Interrupts"},
    {"internal", "USART3_IRQ_active", nullptr, false, "Interrupts"},
    {"internal", "handler_mode", nullptr, false, "Interrupts"},
    {"internal", "PA2_ADC2_IN2", "PA2", true, "Sampling"},
};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Goes into the dump's header as is. The signal name and baud rate in the sigrok line have to stay
// in step with kSignals and the recorder; only the rate is checked, just below.
constexpr const char* kComment =
    "Quarnel on the emulated board; time 0 is power-up.\n"
    "pins: PA0 TIM5 channel 1 output (the converters' trigger; the firmware\n"
    "leaves PA0 an input, so a probe on a real board sees it only with PA0 in\n"
    "alternate function 2), PC10 USART3 TX, PC11 USART3 RX, PD12 LD4 green,\n"
    "PD13 LD3 orange, PD14 LD5 red, PD15 LD6 blue.\n"
    "internal: ADC and USART3 interrupts pending and active, the core in\n"
    "handler mode, PA2's input in volts as ADC2 samples it at each conversion\n"
    "(no value before the first one).\n"
    "sigrok reads one sample per picosecond: give its reader downsample=100000\n"
    "(10 MHz), e.g. sigrok-cli -I vcd:downsample=100000 -i FILE.vcd\n"
    "-P uart:rx=PC10_USART3_TX:baudrate=933333 -A uart=rx-data";

// The rate in the text is the recorder's line.
static_assert(chip::recorder::kLineBusHz / chip::recorder::kLineDivider == 933333);

std::uint64_t picoseconds(double seconds) {
    return static_cast<std::uint64_t>(std::llround(seconds * static_cast<double>(kPicosecondsPerSecond)));
}

// The test is written as !(seconds >= 0) so that NaN is refused along with negative values. `what`
// names the option in the message.
std::uint64_t window_edge(const char* what, double seconds) {
    if (!(seconds >= 0) || seconds > 1e7)
        throw std::invalid_argument(std::string(what) + " wants device seconds from 0 to 1e7");
    return picoseconds(seconds);
}

}  // namespace

// The values index both kSignals and ids_, so a new signal needs the same position in both lists.
// PD12 to PD15 must stay consecutive, because pin numbers and signals are converted by adding
// offsets.
enum BoardTrace::Signal : int {
    kPa0, kPc10, kPc11, kPd12, kPd13, kPd14, kPd15,
    kAdcPending, kAdcActive, kUsart3Pending, kUsart3Active, kHandlerMode, kPa2
};

const std::vector<std::string>& signal_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const SignalInfo& s : kSignals) n.emplace_back(s.name);
        return n;
    }();
    return names;
}

// Returns full names whichever form was given, each once: "PC10,PC10_USART3_TX" yields just
// PC10_USART3_TX. An empty text, a doubled comma or a trailing comma leaves an empty name and
// throws.
std::vector<std::string> parse_signal_list(std::string_view text) {
    std::vector<std::string> list;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string name(text.substr(0, comma));
        if (name.empty()) throw std::invalid_argument("--trace-pins wants names separated by commas, not \"" + std::string(text) + "\"");
        const SignalInfo* found = nullptr;
        for (const SignalInfo& s : kSignals)
            if (name == s.name || (s.pin && name == s.pin)) found = &s;
        if (!found) {
            std::string all;
            for (const SignalInfo& s : kSignals) all += std::string(all.empty() ? "" : ", ") + (s.pin ? s.pin : s.name);
            throw std::invalid_argument("no signal \"" + name + "\" to trace (there are " + all +
                                        ", by pin or by full name such as PC10_USART3_TX)");
        }
        if (std::find(list.begin(), list.end(), found->name) == list.end()) list.push_back(found->name);
        // At the last name `comma` is npos, for which substr() above took the whole rest; stepping
        // past it would wrap round to 0 and repeat the name forever.
        if (comma == std::string_view::npos) break;
        text = text.substr(comma + 1);
    }
    return list;
}

// GTKWave's trace flags, as its save files write them (in hex after '@').
constexpr unsigned kGtkwBinary = 0x28;          // right-justified, binary
constexpr unsigned kGtkwAnalogStep = 0x8028;    // a real drawn as steps
constexpr unsigned kGtkwAnalogRows = 0x20000;   // rows that make the analogue trace taller
constexpr unsigned kGtkwGroupBegin = 0x800200, kGtkwGroupEnd = 0x1000200;
constexpr double kGtkwWavesPixels = 680;        // of the 1200-pixel window, what the waves get
constexpr double kGtkwPixelsPerFrame = 200;     // GTKWave's zoom counts time units per frame of these

std::string hex(unsigned flags) {
    char text[16];
    std::snprintf(text, sizeof text, "@%x\n", flags);
    return text;
}

// `signals` must hold full names as parse_signal_list() returns them, since short pin names match
// nothing here; an empty list means all signals.
std::string gtkwave_save_file(const std::string& dump_file, const std::vector<std::string>& signals,
                              double from_seconds, double to_seconds) {
    const std::uint64_t from_ps = picoseconds(from_seconds), to_ps = picoseconds(to_seconds);
    std::string out = std::string(kGtkwaveMarker) + "\n";
    // GTKWave reads the path up to the next quote; without it the trace is named on the command line.
    if (dump_file.find_first_of("\"\n") == std::string::npos) out += "[dumpfile] \"" + dump_file + "\"\n";
    char line[160];
    // The start time can go out in picoseconds because the dump's timescale is 1 ps.
    std::snprintf(line, sizeof line, "[timestart] %llu\n[size] 1200 640\n[pos] -1 -1\n",
                  static_cast<unsigned long long>(from_ps));
    out += line;
    // The zoom is -log2 of the time units per frame: the whole window in view.
    const double span = static_cast<double>(to_ps > from_ps ? to_ps - from_ps : 1);
    // A window of 1 ms is 1e9 ps, so 1e9 / 680 * 200 is about 2.94e8 units per frame and the zoom
    // comes out near -28.13. The span is at least 1, which keeps the logarithm finite.
    std::snprintf(line, sizeof line, "*%.6f -1", -std::log2(span / kGtkwWavesPixels * kGtkwPixelsPerFrame));
    out += line;
    for (int k = 0; k < 26; ++k) out += " -1";   // no named markers
    out += "\n[sst_width] 200\n[signals_width] 220\n[sst_expanded] 1\n";
    for (const char* group : {"USART3", "Sampling", "LEDs", "Interrupts"}) {
        std::string members;
        for (const SignalInfo& s : kSignals) {
            // Compared as a string_view so that the text counts, not the pointers. A signal whose
            // group is missing from the list above would never be written.
            if (std::string_view(s.group) != group) continue;
            if (!signals.empty() && std::find(signals.begin(), signals.end(), s.name) == signals.end()) continue;
            // Scope and name must be spelled as the dump declares them, or the viewer finds no
            // such trace.
            members += hex(s.real ? kGtkwAnalogStep : kGtkwBinary) + s.scope + "." + s.name + "\n";
            if (s.real) members += hex(kGtkwAnalogRows) + "-\n-\n-\n-\n";
        }
        if (members.empty()) continue;
        out += hex(kGtkwGroupBegin) + "-" + group + "\n" + members + hex(kGtkwGroupEnd) + "-" + group + "\n";
    }
    return out;
}

BoardTrace::BoardTrace(board::Board& board, VcdWriter::Sink sink, TraceOptions options)
    : board_(board), options_(std::move(options)), writer_(std::move(sink), "1 ps", kComment) {
    // Both edges are checked before any hook is set: a constructor that throws runs no destructor,
    // so hooks set earlier would keep pointing at a dead object.
    from_ps_ = window_edge("--trace-from", options_.from_seconds);
    // Without an end the limit is the largest value, which no time exceeds, so only finish()
    // closes the dump.
    to_ps_ = options_.to_seconds ? window_edge("--trace-to", *options_.to_seconds) : UINT64_MAX;
    if (to_ps_ <= from_ps_) throw std::invalid_argument("--trace-to must lie after --trace-from");

    // Signals not asked for keep an empty id, which put() skips.
    ids_.resize(kSignalCount);
    for (int s = 0; s < kSignalCount; ++s) {
        bool wanted = options_.signals.empty();
        for (const std::string& n : options_.signals)
            wanted = wanted || n == kSignals[s].name || (kSignals[s].pin && n == kSignals[s].pin);
        if (!wanted) continue;
        if (kSignals[s].real) {
            ids_[s] = writer_.real(kSignals[s].scope, kSignals[s].name, std::nullopt);
        } else if (const std::optional<board::PinName> pin = pin_of(static_cast<Signal>(s))) {
            // Starts from the pin's present level, so a pin that never changes during the trace
            // still shows correctly.
            ids_[s] = writer_.wire(kSignals[s].scope, kSignals[s].name, board_.pins().level(*pin));
        } else {
            ids_[s] = writer_.wire(kSignals[s].scope, kSignals[s].name);
        }
    }

    board_.on_interrupt_state([this](int e) {
        if (e == kAdcException || e == kUsart3Exception || e == board::kNoException) follow_interrupts();
    });
    trigger_.emplace(board_, [this](board::Tick at, bool rising) { internal(kPa0, at, rising); });
    board_.on_analogue_sample([this](board::PinName pin, board::Tick at, double volts) {
        if (pin.number != 2 || !ids_[kPa2]) return;
        board_.pins().settle();
        // To 0.1 mV, an eighth of the converter's step: finer says nothing more.
        const std::uint64_t ps = picoseconds_at(at);
        if (reach(ps)) writer_.set(ps, *ids_[kPa2], std::round(volts * 1e4) / 1e4);
    });
    // Calls put() directly rather than internal(), since settling the pins is itself what delivers
    // serial edges here. PD14 becomes kPd12 + 2.
    pins_ = board_.pins().watch([this](board::PinName pin, board::Tick at, bool high) {
        if (pin.port == 'C' && (pin.number == 10 || pin.number == 11)) put(pin.number == 10 ? kPc10 : kPc11, at, high);
        else if (pin.port == 'D' && pin.number >= 12 && pin.number <= 15) put(static_cast<Signal>(kPd12 + pin.number - 12), at, high);
    });
    // Set before reach(), which may already find the window over and call detach(); that does
    // nothing while this is false.
    attached_ = true;
    reach(picoseconds_at(board_.now()));
}

BoardTrace::~BoardTrace() {
    try {
        finish();
    } catch (...) {
        // Nothing to tell from here; finish() reports failures to whoever calls it.
    }
}

// Several signals often change at one tick (an interrupt's pending and active
// bits, handler mode): the last tick's time is kept.
std::uint64_t BoardTrace::picoseconds_at(board::Tick t) const {
    if (t != memo_tick_) {
        memo_tick_ = t;
        memo_ps_ = picoseconds(board_.clock().seconds_at(t));
    }
    return memo_ps_;
}

void BoardTrace::detach() {
    if (!attached_) return;
    board_.on_interrupt_state({});
    trigger_.reset();
    board_.on_analogue_sample({});
    board_.pins().unwatch(pins_);
    attached_ = false;
}

// Tells whether a value at `ps` may still be handed to the writer, opening or closing the dump on
// the way. With a window of 1 to 2 ms, a change at 0.5 ms is only remembered, one at 1.2 ms first
// starts the dump at 1 ms with the remembered values, and one at 2.5 ms ends it at 2 ms and is
// dropped. A change exactly at 2 ms is still written.
bool BoardTrace::reach(std::uint64_t ps) {
    if (writer_.finished()) return false;
    if (ps > to_ps_) {
        // Starts the dump if no event fell inside the window. The recursion is one level deep, as
        // to_ps_ is not past itself.
        reach(to_ps_);
        writer_.finish(to_ps_);
        detach();
        return false;
    }
    if (!writer_.started() && ps >= from_ps_) writer_.start(from_ps_);
    return true;
}

// False means that the dump is over, not that the signal is untraced: reach() runs for those too,
// so their events also open and close the window.
bool BoardTrace::put(Signal s, board::Tick at, bool level) {
    const std::uint64_t ps = picoseconds_at(at);
    if (!reach(ps)) return false;
    if (ids_[s]) writer_.set(ps, *ids_[s], level);
    return true;
}

// Serial edges reach the pins' listeners once time has passed them; a change
// at the present tick goes after them.
void BoardTrace::internal(Signal s, board::Tick at, bool level) {
    // Without this a serial edge from before `at` could arrive after it, and the writer throws on
    // a time that runs backwards.
    board_.pins().settle();
    put(s, at, level);
}

// The pins whose starting level is read from the board. PA0 falls to the default because its edges
// come from trigger_.
std::optional<board::PinName> BoardTrace::pin_of(Signal s) {
    switch (s) {
        case kPc10: return board::fixed_pin("USART3", "TX");
        case kPc11: return board::fixed_pin("USART3", "RX");
        case kPd12: case kPd13: case kPd14: case kPd15: return board::PinName{'D', 12 + (s - kPd12)};
        default: return std::nullopt;
    }
}

// Packs four flags into bits 0 to 3, in the sequence of `order`, and writes only those that
// differ. When the ADC interrupt goes from pending (1) to active (2), `changed` is 3: pending
// falls and active rises at the same tick, and USART3 is left alone.
void BoardTrace::follow_interrupts() {
    const board::Exceptions& ex = board_.exceptions();
    const std::uint8_t state = static_cast<std::uint8_t>(
        (ex.pending(kAdcException) ? 1u : 0u) | (ex.active(kAdcException) ? 2u : 0u) |
        (ex.pending(kUsart3Exception) ? 4u : 0u) | (ex.active(kUsart3Exception) ? 8u : 0u));
    if (state == irq_state_) return;
    const std::uint8_t changed = state ^ irq_state_;
    irq_state_ = state;
    const board::Tick now = board_.now();
    const Signal order[] = {kAdcPending, kAdcActive, kUsart3Pending, kUsart3Active};
    for (int k = 0; k < 4; ++k)
        if ((changed >> k) & 1u) internal(order[k], now, (state >> k) & 1u);
}

// An exception number of 0 means thread mode. Going from one handler straight to another leaves
// the level high and writes nothing.
void BoardTrace::core_context(board::Tick at, int exception) {
    if (!attached_) return;
    const bool handler = exception != 0;
    if (handler == handler_) return;
    handler_ = handler;
    internal(kHandlerMode, at, handler);
}

void BoardTrace::finish() {
    if (writer_.finished()) return;
    board_.pins().settle();
    // The dump ends at the present time or at the window's end, whichever comes first.
    const std::uint64_t end = std::min(picoseconds_at(board_.now()), to_ps_);
    reach(end);
    writer_.finish(end);
    detach();
}

}  // namespace trace
