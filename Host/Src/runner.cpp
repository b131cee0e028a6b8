#include "host/runner.h"

#include <ucontext.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "board/exceptions.h"
#include "register_seam.h"
#include "startup_host.h"
#include "system_stm32f4xx.h"

int firmware_main();  // the application's main, renamed by the host build

// The handlers of the vector table: a weak entry the application does not
// define is null here, as it is Default_Handler on the chip.
extern "C" {
#define QUARNEL_VECTOR(number, name) void name() __attribute__((weak));
#define QUARNEL_HANDLER(number, name) void name();
#define QUARNEL_RESERVED(number)
#include "vector_table.def"
#undef QUARNEL_VECTOR
#undef QUARNEL_HANDLER
#undef QUARNEL_RESERVED
}

namespace host {
namespace {

using Handler = void (*)();

// The runner that serves this thread's register accesses, for the lifetime
// of the runner.
thread_local Runner* bound = nullptr;
// The application's statics exist once in the process, whatever the
// thread: one runner at a time powers it up.
std::atomic<bool> application_in_use{false};

struct Vector {
    int exception;
    Handler handler;
};

constexpr Vector kVectors[] = {
#define QUARNEL_VECTOR(number, name) {number, name},
#define QUARNEL_HANDLER(number, name) {number, name},
#define QUARNEL_RESERVED(number) {number, nullptr},
#include "vector_table.def"
#undef QUARNEL_VECTOR
#undef QUARNEL_HANDLER
#undef QUARNEL_RESERVED
};
constexpr bool in_order() {
    int k = 2;
    for (const Vector& v : kVectors)
        if (v.exception != k++) return false;
    return k == board::kExceptionCount;
}
static_assert(in_order(), "one entry for each exception 2 .. 97, in order");

// The handler the core runs for an exception, when it returns. The fault
// handlers stop everything until a reset, and an entry the application
// leaves to Default_Handler loops there: for those the runner models the
// core as stuck rather than spinning the host.
Handler returning_handler(int exception) {
    if (exception >= board::kHardFault && exception <= board::kUsageFault) return nullptr;
    if (exception < 2 || exception >= board::kExceptionCount) return nullptr;
    return kVectors[exception - 2].handler;
}

constexpr std::size_t kFirmwareStack = 1 << 20;

}  // namespace

struct Runner::Context {
    ucontext_t controller{};
    ucontext_t firmware{};
    std::vector<char> stack = std::vector<char>(kFirmwareStack);
};

Runner::Runner(board::Board& board, RunnerConfig config)
    : board_(board),
      clock_(board.clock()),
      exceptions_(board.exceptions()),
      config_(config),
      context_(std::make_unique<Context>()) {
    if (application_in_use.exchange(true)) throw std::logic_error("only one host runner at a time");
    bound = this;
    quarnel::startup::initialise_data();
}

Runner::~Runner() {
    bound = nullptr;
    application_in_use = false;
}

void Runner::boot() {
    if (booted_) throw std::logic_error("already booted");
    SystemInit();
    booted_ = true;
    getcontext(&context_->firmware);
    context_->firmware.uc_stack.ss_sp = context_->stack.data();
    context_->firmware.uc_stack.ss_size = context_->stack.size();
    context_->firmware.uc_link = nullptr;  // main never returns
    makecontext(&context_->firmware, &Runner::firmware_entry, 0);
}

void Runner::firmware_entry() {
    firmware_main();
    throw std::logic_error("main returned");
}

void Runner::resume_firmware() {
    forget_quiet();   // the controller may have changed anything
    follow_record();
    find_stop();
    in_firmware_ = true;
    swapcontext(&context_->controller, &context_->firmware);
    in_firmware_ = false;
}

void Runner::yield_to_controller() { swapcontext(&context_->firmware, &context_->controller); }

void Runner::run_until(board::Tick t) {
    if (t < board_.now()) return;
    deadline_ = t;
    follow_record();   // for the handlers an idle core serves
    if (booted_ && stuck_in_ == 0 && board_.now() < t) resume_firmware();
    idle_until(t);
}

bool Runner::run_until(const std::function<bool()>& condition, board::Tick limit) {
    condition_ = &condition;
    condition_met_ = false;
    if (condition()) {
        condition_ = nullptr;
        return true;
    }
    deadline_ = limit;
    follow_record();
    if (booted_ && stuck_in_ == 0) resume_firmware();
    else {
        // Idle: check between events.
        while (!condition_met_ && board_.now() < limit) {
            serve_pending();
            if (condition()) condition_met_ = true;
            else board_.advance_to(std::min(board_.next_event(), limit));
        }
    }
    condition_ = nullptr;
    bool met = condition_met_ || condition();
    if (!met) idle_until(limit);
    return met;
}

void Runner::run_until_seconds(double device_seconds) {
    board_.run_until_seconds(device_seconds, [this](board::Tick t) { run_until(t); });
}

void Runner::idle_until(board::Tick t) {
    // Thread mode waits for interrupts: time jumps from event to event.
    while (board_.now() < t) {
        serve_pending();
        board::Tick next = std::min(board_.next_event(), t);
        board_.advance_to(std::max(next, board_.now()));
    }
    serve_pending();
}

void Runner::serve_pending() {
    for (;;) {
        if (stuck_in_ != 0) return;
        int e = exceptions_.next_to_take(false);
        if (e == board::kNoException) return;
        take(e);
    }
}

void Runner::take(int exception) {
    advance(config_.exception_entry_cycles);
    exceptions_.enter(exception);
    Handler handler = returning_handler(exception);
    if (handler == nullptr) {
        stuck_in_ = exception;
        if (in_firmware_) {
            for (;;) yield_to_controller();  // never resumed
        }
        return;
    }
    quiet_count_ = 0;
    handler();
    advance(config_.exception_return_cycles);
    exceptions_.leave(exception);
    quiet_count_ = 0;
    find_stop();
}

void Runner::advance(board::Tick cycles) {
    const board::Tick to = clock_.now() + cycles;
    if (to >= clock_.next_event()) quiet_count_ = 0;   // events fire on the way
    clock_.run_until(to);
}

inline void Runner::after_access() {
    // Nothing pending is the usual answer.
    if (stuck_in_ == 0 && exceptions_.next_to_take(false) != board::kNoException) serve_pending();
    if (!in_firmware_) return;
    if (condition_ != nullptr) look_at_condition();
    if (clock_.now() >= deadline_) yield_to_controller();
}

inline void Runner::look_at_condition() {
    const bool met = (*condition_)();
    const std::uint64_t changes = board_.changing_accesses();
    if (changes != changes_seen_) {   // it read a flag that clears, say
        changes_seen_ = changes;
        quiet_count_ = 0;
    }
    find_stop();
    if (met) {
        condition_met_ = true;
        yield_to_controller();
    }
}

const Runner::QuietAccess* Runner::quiet_answer(std::uint32_t address, unsigned size, bool write, std::uint32_t value) {
    const std::uint64_t key = QuietAccess::key_of(address, size, write);
    auto same = [&](const QuietAccess& a) { return a.key == key && (!write || a.value == value); };
    for (std::size_t k = 0; k < quiet_count_; ++k)
        if (same(quiet_[k])) {
            // Not where the loop was thought to start again: it starts here.
            if (quiet_next_ == quiet_first_) quiet_first_ = k;
            quiet_next_ = k + 1 == quiet_count_ ? quiet_first_ : k + 1;
            return &quiet_[k];
        }
    return nullptr;
}

void Runner::note_quiet(const QuietAccess& a) {
    if (!config_.reuse_quiet_answers) return;
    if (quiet_count_ == kQuietKept) quiet_count_ = 0;   // a loop with more is rare: start again
    quiet_[quiet_count_++] = a;
    quiet_next_ = quiet_count_ % kQuietKept;
}

// The usual access of a polling loop: the one expected next, quiet, ending
// before the next event and the deadline. Only a record, a condition or a
// pending interrupt can then have anything to do after it; the rest is
// left out of line, so this path saves no registers.
inline std::uint32_t Runner::bus_read(std::uint32_t address, unsigned size) {
    const board::Tick to = clock_.now() + config_.cycles_per_access;
    if (to < stop_ && quiet_next_ < quiet_count_) {
        const QuietAccess& a = quiet_[quiet_next_];
        if (a.key == QuietAccess::key_of(address, size, false)) {
            ++accesses_;
            clock_.run_until(to);
            quiet_next_ = quiet_next_ + 1 == quiet_count_ ? quiet_first_ : quiet_next_ + 1;
            if (watched_ || exceptions_.next_to_take(false) != board::kNoException)
                return after_quiet(a);
            return a.value;
        }
    }
    return read_through(address, size);
}

inline void Runner::bus_write(std::uint32_t address, unsigned size, std::uint32_t value) {
    const board::Tick to = clock_.now() + config_.cycles_per_access;
    if (to < stop_ && quiet_next_ < quiet_count_) {
        const QuietAccess& a = quiet_[quiet_next_];
        if (a.key == QuietAccess::key_of(address, size, true) && a.value == value) {
            ++accesses_;
            clock_.run_until(to);
            quiet_next_ = quiet_next_ + 1 == quiet_count_ ? quiet_first_ : quiet_next_ + 1;
            if (watched_ || exceptions_.next_to_take(false) != board::kNoException)
                after_quiet(a);
            return;
        }
    }
    write_through(address, size, value);
}

[[gnu::noinline]] std::uint32_t Runner::after_quiet(const QuietAccess& a) {
    const std::uint32_t value = a.value;   // a handler taken now may note others in its place
    if (recording_) board_.record_worked_out({clock_.now(), a.address(), a.size(), value, a.write()});
    after_access();
    return value;
}

std::uint32_t Runner::read_through(std::uint32_t address, unsigned size) {
    ++accesses_;
    advance(config_.cycles_per_access);
    std::uint32_t value;
    if (const QuietAccess* known = quiet_answer(address, size, false, 0)) {
        value = known->value;
        if (recording_) board_.record_worked_out({clock_.now(), address, size, value, false});
    } else {
        const board::BusResult r = board_.read(address, size);
        value = r.value;
        if (!r.ok) exceptions_.raise_fault(board::kBusFault);  // precise bus fault
        if (r.ok && r.quiet) note_quiet({QuietAccess::key_of(address, size, false), value});
        else forget_quiet();
    }
    find_stop();
    after_access();
    return value;
}

void Runner::write_through(std::uint32_t address, unsigned size, std::uint32_t value) {
    ++accesses_;
    advance(config_.cycles_per_access);
    if (quiet_answer(address, size, true, value)) {
        if (recording_) board_.record_worked_out({clock_.now(), address, size, value, true});
    } else {
        const board::BusResult r = board_.write_access(address, size, value);
        if (!r.ok) exceptions_.raise_fault(board::kBusFault);
        if (r.ok && r.quiet) note_quiet({QuietAccess::key_of(address, size, true), value});
        else forget_quiet();
    }
    find_stop();
    after_access();
}

}  // namespace host

namespace quarnel::seam {

std::uint32_t bus_read(std::uint32_t device_address, unsigned size) {
    if (host::bound == nullptr) throw std::logic_error("register read with no board attached");
    return host::bound->bus_read(device_address, size);
}

void bus_write(std::uint32_t device_address, unsigned size, std::uint32_t value) {
    if (host::bound == nullptr) throw std::logic_error("register write with no board attached");
    host::bound->bus_write(device_address, size, value);
}

}  // namespace quarnel::seam
