#include "host/runner.h"

#include <ucontext.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "board/exceptions.h"
#include "main.h"
#include "stm32f4xx_it.h"

int firmware_main();  // the application's main, renamed by the host build

namespace host {
namespace {

Runner* current = nullptr;

using Handler = void (*)();

// Handlers that return. Every other exception ends in an endless loop on the
// chip (the fault handlers and Default_Handler), which the runner models as
// the core being stuck there rather than spinning the host.
Handler returning_handler(int exception) {
    switch (exception) {
        case board::kNmi: return NMI_Handler;
        case board::kSvCall: return SVC_Handler;
        case board::kDebugMonitor: return DebugMon_Handler;
        case board::kPendSv: return PendSV_Handler;
        case board::kSysTick: return SysTick_Handler;
        case board::kFirstDevice + ADC_IRQn: return ADC_IRQHandler;
        case board::kFirstDevice + USART3_IRQn: return USART3_IRQHandler;
        default: return nullptr;
    }
}

constexpr std::size_t kFirmwareStack = 1 << 20;

}  // namespace

struct Runner::Context {
    ucontext_t controller{};
    ucontext_t firmware{};
    std::vector<char> stack = std::vector<char>(kFirmwareStack);
};

Runner::Runner(board::Board& board, RunnerConfig config)
    : board_(board), config_(config), context_(std::make_unique<Context>()) {
    if (current != nullptr) throw std::logic_error("only one host runner at a time");
    current = this;
    // What the start-up code does before main: .bss cleared, .data copied.
    std::memset(Results, 0, sizeof Results);
    ResultsPointer = 0;
    SystemCoreClock = 16000000;
}

Runner::~Runner() { current = nullptr; }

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
    in_firmware_ = true;
    swapcontext(&context_->controller, &context_->firmware);
    in_firmware_ = false;
}

void Runner::yield_to_controller() { swapcontext(&context_->firmware, &context_->controller); }

void Runner::run_until(board::Tick t) {
    if (t < board_.now()) return;
    deadline_ = t;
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
        if (stuck_in_ == 0) serve_pending();
        board::Tick next = std::min(board_.next_event(), t);
        board_.advance_to(std::max(next, board_.now()));
    }
    if (stuck_in_ == 0) serve_pending();
}

void Runner::serve_pending() {
    for (;;) {
        if (stuck_in_ != 0) return;
        int e = board_.exceptions().next_to_take(false);
        if (e == board::kNoException) return;
        take(e);
    }
}

void Runner::take(int exception) {
    board_.advance(config_.exception_entry_cycles);
    board_.exceptions().enter(exception);
    Handler handler = returning_handler(exception);
    if (handler == nullptr) {
        stuck_in_ = exception;
        if (in_firmware_) {
            for (;;) yield_to_controller();  // never resumed
        }
        return;
    }
    handler();
    board_.advance(config_.exception_return_cycles);
    board_.exceptions().leave(exception);
}

void Runner::after_access() {
    serve_pending();
    if (!in_firmware_) return;
    if (condition_ != nullptr && (*condition_)()) {
        condition_met_ = true;
        yield_to_controller();
    } else if (board_.now() >= deadline_) {
        yield_to_controller();
    }
}

std::uint32_t Runner::bus_read(std::uint32_t address, unsigned size) {
    ++accesses_;
    board_.advance(config_.cycles_per_access);
    board::BusResult r = board_.read(address, size);
    if (!r.ok) board_.exceptions().raise_fault(board::kBusFault);  // precise bus fault
    after_access();
    return r.value;
}

void Runner::bus_write(std::uint32_t address, unsigned size, std::uint32_t value) {
    ++accesses_;
    board_.advance(config_.cycles_per_access);
    if (!board_.write(address, size, value)) board_.exceptions().raise_fault(board::kBusFault);
    after_access();
}

}  // namespace host

namespace quarnel::seam {

// The seam's windows are the ones the board decodes.
static_assert(kPeripheralBase == board::kPeripheralBase && kPeripheralSize == board::kPeripheralSize);
static_assert(kSystemBase == board::kSystemBase && kSystemSize == board::kSystemSize);

std::uint32_t bus_read(std::uint32_t device_address, unsigned size) {
    if (host::current == nullptr) throw std::logic_error("register read with no board attached");
    return host::current->bus_read(device_address, size);
}

void bus_write(std::uint32_t device_address, unsigned size, std::uint32_t value) {
    if (host::current == nullptr) throw std::logic_error("register write with no board attached");
    host::current->bus_write(device_address, size, value);
}

}  // namespace quarnel::seam
