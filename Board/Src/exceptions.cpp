/*
 * Keeps the pending, enabled and active state of the core's exceptions and works out which one may
 * run next. The bit sets are indexed by exception number, so device interrupt n sits at
 * kFirstDevice + n, and the register handlers translate between that layout and the NVIC's words.
 * A request enters pending_ through pend, raise_fault or a register write, is chosen by
 * next_pending_to_take, and moves to active_ and stack_ in enter until leave takes it off. What is
 * on the stack sets the execution priority that later requests have to beat.
 */
#include "board/exceptions.h"

#include <array>
#include <bit>

#include "board/vectors.h"

namespace board {
namespace {

// Priorities occupy the top kPriorityBits of a byte. With 4 bits, 0xFF << 4 is 0xFF0 and the cast
// leaves 0xF0; a stored byte loses its low bits the same way.
constexpr std::uint8_t kPriorityMask = static_cast<std::uint8_t>(0xFF << (8 - kPriorityBits));

// NVIC register groups, offsets from Exceptions::kBase (STIR: Exceptions::kStir).
constexpr std::uint32_t kIser = 0x000;
constexpr std::uint32_t kIcer = 0x080;
constexpr std::uint32_t kIspr = 0x100;
constexpr std::uint32_t kIcpr = 0x180;
constexpr std::uint32_t kIabr = 0x200;
constexpr std::uint32_t kIp = 0x300;
// One past the last priority byte: 0x3F0 - 0x300 gives 240 bytes, or 60 words.
constexpr std::uint32_t kIpEnd = 0x3F0;

// The range test comes first, so has_vector is not asked about numbers outside the device range.
bool implemented_irq(int irq) { return irq >= 0 && irq < kDeviceInterrupts && has_vector(kFirstDevice + irq); }

// 7..10 and 13 are reserved numbers.
bool system_exception(int e) { return e >= kNmi && e < kFirstDevice && has_vector(e); }

// Calls f with the index of each set bit, lowest first; 0b1010 gives 1, then 3, and zero gives no
// call. v is a copy, so f may change the set it was read from.
template <typename F>
void for_each_bit(std::uint32_t v, F f) {
    while (v) {
        int b = std::countr_zero(v);
        f(b);
        // Clears the lowest set bit, which is what ends the loop.
        v &= v - 1;
    }
}

}  // namespace

// Realigns a set indexed by exception number to the NVIC's numbering. For word 0, b[0] >> 16
// supplies interrupts 0..15 and b[1] << 16 supplies 16..31.
std::uint32_t Exceptions::device_word(const Bits& b, int word) const {
    // Device interrupt 32*word + k is exception 16 + 32*word + k.
    std::uint32_t v = b[word] >> 16;
    // The last word of the set has no successor to borrow its upper half from.
    if (word + 1 < kWords) v |= b[word + 1] << 16;
    // Interrupts without a vector read as zero, whatever the set holds.
    std::uint32_t implemented = 0;
    for (int k = 0; k < 32; ++k)
        if (implemented_irq(32 * word + k)) implemented |= 1u << k;
    return v & implemented;
}

// The fields: one bit per interrupt in the set, clear and active words, a
// priority byte each in IP (PRI_n for interrupt n).
using A = FieldAccess;
constexpr Field kSetEna[] = {{"SETENA", 0, 32, A::set}}, kClrEna[] = {{"CLRENA", 0, 32, A::set}},
                kSetPend[] = {{"SETPEND", 0, 32, A::set}}, kClrPend[] = {{"CLRPEND", 0, 32, A::set}},
                kActive[] = {{"ACTIVE", 0, 32, A::ro}}, kIntId[] = {{"INTID", 0, 9, A::set}};
constexpr std::uint32_t kIpWords = (kIpEnd - kIp) / 4;
// Builds PRI_0 to PRI_239 at compile time, in static storage that the field table can refer to.
// The longest name takes 7 characters, so 8 leave room for the terminator, which the zero
// initialisation supplies.
struct PriorityNames {
    char text[4 * kIpWords][8] = {};
    constexpr PriorityNames() {
        for (std::uint32_t n = 0; n < 4 * kIpWords; ++n) {
            char* t = text[n];
            *t++ = 'P', *t++ = 'R', *t++ = 'I', *t++ = '_';
            // Leading zeros are skipped: 7 gives "7", while 107 passes both tests and gives "1",
            // "0", "7".
            if (n >= 100) *t++ = static_cast<char>('0' + n / 100);
            if (n >= 10) *t++ = static_cast<char>('0' + n / 10 % 10);
            *t = static_cast<char>('0' + n % 10);
        }
    }
};
constexpr PriorityNames kPriorityNames{};
// Interrupt n has byte n % 4 of word n / 4, so PRI_5 starts at bit 8 of the second word. The table
// is one flat run, four entries to a word, matching word_fields in the IP row.
constexpr std::array<Field, 4 * kIpWords> kIpFields = [] {
    std::array<Field, 4 * kIpWords> f{};
    for (std::uint32_t n = 0; n < f.size(); ++n)
        f[n] = Field{kPriorityNames.text[n], static_cast<std::uint8_t>(8 * (n % 4)), 8, A::rw};
    return f;
}();

// Eight words per group, of which the device's 82 interrupts use three;
// set and clear words act on written ones.
const Exceptions::Row Exceptions::kRegisters[] = {
    {.offset = kIser, .name = "ISER", .value = &Exceptions::enabled_word, .after_write = &Exceptions::iser_written, .words = 8,
     .fields = kSetEna},
    {.offset = kIcer, .name = "ICER", .value = &Exceptions::enabled_word, .after_write = &Exceptions::icer_written, .words = 8,
     .fields = kClrEna},
    {.offset = kIspr, .name = "ISPR", .value = &Exceptions::pending_word, .after_write = &Exceptions::ispr_written, .words = 8,
     .fields = kSetPend},
    {.offset = kIcpr, .name = "ICPR", .value = &Exceptions::pending_word, .after_write = &Exceptions::icpr_written, .words = 8,
     .fields = kClrPend},
    {.offset = kIabr, .name = "IABR", .value = &Exceptions::active_word, .words = 8, .fields = kActive},
    {.offset = kIp, .name = "IP", .value = &Exceptions::priority_word, .after_write = &Exceptions::ip_written,
     .words = kIpWords, .fields = kIpFields, .word_fields = 4},
    {.offset = kStir, .name = "STIR", .after_write = &Exceptions::stir_written, .fields = kIntId},   // write-only
};

Exceptions::Exceptions() : TableBlock(kRegisters) {}

void Exceptions::reset() {
    // pending_count_ goes back to zero together with pending_, so that the count and the set
    // agree.
    pending_ = {};
    pending_count_ = 0;
    active_ = {};
    enabled_ = {};
    // Input lines are forgotten too; an interrupt whose line was high does not pend again by
    // itself after a reset.
    line_ = {};
    stack_ = {};
    depth_ = 0;
    priority_ = {};
    prigroup_ = 0;
}

namespace {
// The groups lie 0x80 apart, so the mask drops the group's base: 0x104 in ISPR gives 4 / 4 = word
// 1.
int group_word(std::uint32_t offset) { return static_cast<int>((offset & 0x7F) / 4); }   // 0..7 within its group

// Turns the ones of a written word into interrupt numbers: bit 3 of word 1 is interrupt 35. Ones
// for interrupts that are not implemented are dropped here, so the handlers need no check of their
// own.
template <typename F>
void for_each_irq(std::uint32_t offset, std::uint32_t value, F f) {
    const int first = group_word(offset) * 32;
    for_each_bit(value, [&](int b) {
        if (implemented_irq(first + b)) f(first + b);
    });
}
}  // namespace

// ISER and ICER both read back the enables. Words 3..7 read as zero, and the test also keeps
// device_word from indexing past the set.
std::uint32_t Exceptions::enabled_word(std::uint32_t offset) const {
    return group_word(offset) < 3 ? device_word(enabled_, group_word(offset)) : 0;
}

// Shows pending interrupts whether or not they are enabled.
std::uint32_t Exceptions::pending_word(std::uint32_t offset) const {
    return group_word(offset) < 3 ? device_word(pending_, group_word(offset)) : 0;
}

std::uint32_t Exceptions::active_word(std::uint32_t offset) const {
    return group_word(offset) < 3 ? device_word(active_, group_word(offset)) : 0;
}

// IP is byte-addressed by interrupt, so offset - kIp is the number of the lowest byte: 0x304
// covers interrupts 4..7. Widening before the shift keeps a byte of 0x80 or more out of the sign
// bit of an int.
std::uint32_t Exceptions::priority_word(std::uint32_t offset) const {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= std::uint32_t{priority_byte(static_cast<int>(offset - kIp) + k)} << (8 * k);
    return v;
}

// Ones enable and zeros change nothing, so one interrupt can be enabled without reading the others
// first.
void Exceptions::iser_written(std::uint32_t offset, std::uint32_t, std::uint32_t value) {
    for_each_irq(offset, value, [&](int irq) { put(enabled_, kFirstDevice + irq, true); });
}

void Exceptions::icer_written(std::uint32_t offset, std::uint32_t, std::uint32_t value) {
    for_each_irq(offset, value, [&](int irq) { put(enabled_, kFirstDevice + irq, false); });
}

// Pending does not depend on the enable: a disabled interrupt stays pending and becomes takeable
// once ISER enables it.
void Exceptions::ispr_written(std::uint32_t offset, std::uint32_t, std::uint32_t value) {
    for_each_irq(offset, value, [&](int irq) { set_pending(kFirstDevice + irq, true); });
}

// A line still held high pends again at once.
void Exceptions::icpr_written(std::uint32_t offset, std::uint32_t, std::uint32_t value) {
    for_each_irq(offset, value, [&](int irq) {
        const int e = kFirstDevice + irq;
        // While the handler is active the pend is left to leave, which looks at the line again.
        set_pending(e, get(line_, e) && !get(active_, e));
    });
}

// Stores four bytes, cut to the implemented priority bits. With 4 bits, writing 0x5F stores and
// reads back 0x50.
void Exceptions::ip_written(std::uint32_t offset, std::uint32_t, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        const int irq = static_cast<int>(offset - kIp) + k;
        if (implemented_irq(irq))
            priority_[kFirstDevice + irq] = static_cast<std::uint8_t>((value >> (8 * k)) & kPriorityMask);
    }
}

void Exceptions::stir_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    const int irq = static_cast<int>(kIntId[0].of(value));
    if (implemented_irq(irq)) set_pending(kFirstDevice + irq, true);
}

bool Exceptions::line(int irq) const {
    return irq >= 0 && irq < kDeviceInterrupts && get(line_, kFirstDevice + irq);
}

// Requests an exception without asking whether it can run now. A configurable fault whose enable
// is off becomes a HardFault, and numbers without a vector are ignored.
void Exceptions::pend(int exception) {
    if (exception >= kMemManage && exception <= kUsageFault && !fault_enabled(exception))
        exception = kHardFault;
    if (exception >= kFirstDevice ? implemented_irq(exception - kFirstDevice) : system_exception(exception))
        set_pending(exception, true);
}

// Withdraws a request without looking at the input line, unlike icpr_written.
void Exceptions::unpend(int exception) {
    if (exception > 0 && exception < kExceptionCount) set_pending(exception, false);
}

// Tells whether the enables allow an exception; priority is judged separately. System exceptions
// other than the three configurable faults have no enable here.
bool Exceptions::takeable(int e) const {
    if (e >= kFirstDevice) return get(enabled_, e);
    if (e >= kMemManage && e <= kUsageFault) return fault_enabled(e);
    return true;
}

// Lower numbers are more urgent. The fixed negative values beat any programmable byte, and 256 for
// an invalid number ranks below them all, level with no handler running.
int Exceptions::priority(int exception) const {
    switch (exception) {
        case 1: return -3;
        case kNmi: return -2;
        case kHardFault: return -1;
        default: return (exception > 0 && exception < kExceptionCount) ? priority_[exception] : 256;
    }
}

// Drops the subpriority, which has no say in preemption. With PRIGROUP 4 the mask is 0xE0, so 0x50
// and 0x40 both become 0x40; with PRIGROUP 7 every byte becomes 0. Fixed priorities and the idle
// value 256 pass unchanged.
int Exceptions::group_priority(int p) const {
    if (p < 0 || p > 255) return p;
    // PRIGROUP g splits the byte after bit g: bits 7..g+1 are the group.
    return p & ~((2 << prigroup_) - 1) & 0xFF;
}

// Picks by full priority, subpriority included, and does not compare the winner with what is
// running.
int Exceptions::highest_pending() const {
    int best = kNoException;
    // 1024 lies above even the 256 of priority(), so the first takeable candidate wins.
    int best_priority = 1 << 10;
    for (int w = 0; w < kWords; ++w)
        for_each_bit(pending_[w], [&](int b) {
            int e = 32 * w + b;
            if (!takeable(e)) return;
            int p = priority(e);
            if (p < best_priority) {   // ascending scan: ties keep the lower number
                best_priority = p;
                best = e;
            }
        });
    return best;
}

// The pending exception must be strictly more urgent by group than the running one; an equal group
// waits. A pending 0x40 preempts 0x50 with PRIGROUP 3, but not with PRIGROUP 4, where both fall
// into group 0x40.
int Exceptions::next_pending_to_take(bool primask_set) const {
    int e = highest_pending();
    if (e == kNoException) return kNoException;
    int running = execution_priority();
    // PRIMASK raises the execution priority to 0, which holds back programmable exceptions but not
    // HardFault or NMI. The test keeps it from weakening a negative priority.
    if (primask_set && running > 0) running = 0;
    return group_priority(priority(e)) < running ? e : kNoException;
}

// For faults that must be handled at once. One that is disabled or cannot preempt escalates to
// HardFault; the result is the exception actually pended.
int Exceptions::raise_fault(int exception, bool primask_set) {
    int running = execution_priority();
    if (primask_set && running > 0) running = 0;
    int e = exception;
    if (e != kHardFault && !(takeable(e) && group_priority(priority(e)) < running)) e = kHardFault;
    // HardFault cannot preempt itself or NMI. Nothing is pended then, and the caller has to deal
    // with kNoException.
    if (e == kHardFault && running <= -1) return kNoException;
    pend(e);
    return e;
}

// Refusing an exception that is already active keeps each number on the stack at most once, which
// bounds depth_ by the number of exceptions.
void Exceptions::enter(int exception) {
    if (exception <= 0 || exception >= kExceptionCount || get(active_, exception)) return;
    // Cleared on entry, so a request arriving while the handler runs counts as a new one.
    set_pending(exception, false);
    set_active(exception, true);
    stack_[static_cast<std::size_t>(depth_++)] = exception;
}

// Removes the exception wherever it sits, not just from the top: leaving 16 with {11, 16, 20} on
// the stack gives {11, 20}.
void Exceptions::leave(int exception) {
    if (exception <= 0 || exception >= kExceptionCount || !get(active_, exception)) return;
    set_active(exception, false);
    // The search needs no bound because enter marks an exception active and pushes it together.
    int k = 0;
    while (stack_[static_cast<std::size_t>(k)] != exception) ++k;
    for (; k + 1 < depth_; ++k) stack_[static_cast<std::size_t>(k)] = stack_[static_cast<std::size_t>(k + 1)];
    --depth_;
    // A line still high after the handler returns asks for service again.
    if (get(line_, exception)) set_pending(exception, true);
}

// Takes the most urgent of the active handlers rather than the newest, since priorities can be
// rewritten while handlers are active. An empty stack gives 256, which any valid exception beats.
int Exceptions::execution_priority() const {
    int running = 256;
    for (int k = 0; k < depth_; ++k) {
        int p = group_priority(priority(stack_[static_cast<std::size_t>(k)]));
        if (p < running) running = p;
    }
    return running;
}

// The most recently entered handler, which need not be the most urgent one.
int Exceptions::current() const { return depth_ ? stack_[static_cast<std::size_t>(depth_ - 1)] : kNoException; }

// Counts disabled interrupts as well, unlike highest_pending.
bool Exceptions::any_device_pending() const {
    for (int w = 0; w < 3; ++w)
        if (device_word(pending_, w)) return true;
    return false;
}

bool Exceptions::active(int e) const { return e > 0 && e < kExceptionCount && get(active_, e); }
bool Exceptions::pending(int e) const { return e > 0 && e < kExceptionCount && get(pending_, e); }
bool Exceptions::enabled(int irq) const { return implemented_irq(irq) && get(enabled_, kFirstDevice + irq); }

std::uint8_t Exceptions::priority_byte(int irq) const {
    return implemented_irq(irq) ? priority_[static_cast<std::size_t>(kFirstDevice + irq)] : 0;
}

// Exceptions below kMemManage have fixed priorities and are refused, as are reserved numbers.
void Exceptions::set_system_priority(int exception, std::uint8_t byte) {
    if (exception >= kMemManage && exception < kFirstDevice && system_exception(exception))
        priority_[static_cast<std::size_t>(exception)] = byte & kPriorityMask;
}

std::uint8_t Exceptions::system_priority(int exception) const {
    return (exception >= kMemManage && exception < kFirstDevice) ? priority_[static_cast<std::size_t>(exception)] : 0;
}

// The fault enables share enabled_ with the device interrupts, but device_word shifts the first 16
// exceptions out, so they do not show in ISER.
void Exceptions::set_fault_enabled(int exception, bool on) {
    if (exception >= kMemManage && exception <= kUsageFault) put(enabled_, exception, on);
}

bool Exceptions::fault_enabled(int exception) const {
    return exception >= kMemManage && exception <= kUsageFault && get(enabled_, exception);
}

}  // namespace board
