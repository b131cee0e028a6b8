#include "emulator/exception_model.h"

#include <cstring>
#include <iterator>
#include <stdexcept>

#include "board/scb.h"
#include "chip/memory_map.h"

namespace emulator {
namespace {

using board::kHardFault;
using board::kNoException;
using board::kUsageFault;

// The floating-point part of an extended frame, in frame order.
constexpr CoreReg kFpFrame[] = {s_reg(0),  s_reg(1),  s_reg(2),  s_reg(3),  s_reg(4),  s_reg(5),
                                s_reg(6),  s_reg(7),  s_reg(8),  s_reg(9),  s_reg(10), s_reg(11),
                                s_reg(12), s_reg(13), s_reg(14), s_reg(15), CoreReg::fpscr};
// 8 core words, 17 floating-point words and 1 reserved make 26 words, or 104 bytes. enter() and
// exception_return() size their buffers by kExtendedFrame and place this part at word 8.
static_assert((8 + std::size(kFpFrame) + 1) * 4 == kExtendedFrame);   // one word reserved after FPSCR

}  // namespace

ExceptionModel::ExceptionModel(board::Board& board, RegisterFile& regs, CoreMemory& memory, ExceptionTiming timing,
                               bool trace_exceptions)
    : board_(board), regs_(regs), memory_(memory), timing_(timing), trace_exceptions_(trace_exceptions) {}

void ExceptionModel::reset() {
    std::uint32_t sp0 = 0, pc0 = 0;
    memory_.load(chip::kBootAlias.base, &sp0, 4);   // the table the core fetches at reset
    memory_.load(chip::kBootAlias.base + 4, &pc0, 4);
    regs_.set(CoreReg::msp, sp0);
    regs_.set(CoreReg::control, 0);
    regs_.set_pc(pc0);
    regs_.set(CoreReg::xpsr, (pc0 & 1u) ? kThumb : 0u);   // EPSR.T from the vector
    // A reset in a handler leaves it for thread mode.
    if (ipsr_ != 0 && observer_) observer_({board_.now(), ipsr_, ExceptionEvent::Kind::exit}, 0);
    ipsr_ = 0;
    asleep_ = locked_ = false;
    // An even reset vector leaves the Thumb bit clear. This comes last because raise() may enter a
    // handler at once, which needs SP, ipsr_ and locked_ already set.
    if (!(pc0 & 1u)) raise({kUsageFault, kInvState, 0, false, 0});
}

// The controller decides which exception the fault becomes, given PRIMASK. The status registers
// are filled in before take_pending(), so a handler entered from there finds them set.
void ExceptionModel::raise(Fault f) {
    const int wanted = f.exception == kNoException ? kHardFault : f.exception;
    const int e = board_.exceptions().raise_fault(wanted, primask());
    // A result other than the one wanted marks the fault as forced, and that includes
    // kNoException. A fault that asked for kHardFault itself does not get the bit.
    if (wanted != kHardFault && e != wanted) f.hfsr |= kHfsrForced;
    if (f.cfsr || f.hfsr) board_.scb().record_fault(f.cfsr, f.hfsr);
    if (f.bus_address) board_.scb().record_fault_address(true, f.address);
    if (e == kNoException) {
        locked_ = true;
        return;
    }
    take_pending();
}

// Asks again after each entry, so an exception that can preempt the handler just entered is
// stacked on top before that handler runs an instruction.
void ExceptionModel::take_pending() {
    board::Exceptions& ex = board_.exceptions();
    for (;;) {
        // PRIMASK only holds exceptions back, so it is read only when one waits.
        if (ex.next_to_take(false) == kNoException) return;
        const int e = ex.next_to_take(primask());
        // enter() can fail before it tells the controller about e; without the locked_ test the
        // loop would try the same entry again.
        if (e == kNoException || locked_) return;
        asleep_ = false;
        enter(e);
    }
}

// Entry as the core does it: a frame on the main stack, 8-byte aligned,
// extended with S0-S15 and FPSCR when the interrupted code had
// floating-point state (CONTROL.FPCA).
void ExceptionModel::enter(int e) {
    // The frame's eight words in frame order, then CONTROL and SP.
    static constexpr CoreReg kRead[] = {CoreReg::r0, CoreReg::r1, CoreReg::r2,   CoreReg::r3,      CoreReg::r12,
                                        CoreReg::lr, CoreReg::pc, CoreReg::xpsr, CoreReg::control, CoreReg::sp};
    std::uint32_t now[10];
    regs_.read(kRead, now, 10);
    const std::uint32_t control = now[8];
    if (ipsr_ == 0 && (control & kSpsel)) throw std::runtime_error("thread mode on the process stack is not modelled");
    const bool fp = control & kFpca;
    const std::uint32_t sp = now[9];
    const std::uint32_t size = fp ? kExtendedFrame : kBasicFrame;
    const bool realign = sp & 4u;
    const std::uint32_t frame = (sp - size) & ~(realign ? 4u : 0u);

    std::uint32_t words[kExtendedFrame / 4] = {};
    std::memcpy(words, now, 8 * sizeof(std::uint32_t));
    if (fp) {
        regs_.read(kFpFrame, words + 8, std::size(kFpFrame));
    }
    words[7] = (words[7] & ~kRealigned) | (realign ? kRealigned : 0u);
    if (!memory_.store(frame, words, size)) {
        locked_ = true;   // stacking outside RAM: not modelled further
        return;
    }
    board_.advance(timing_.entry);
    const std::uint32_t exc_return =
        0xFFFFFFE1u | (ipsr_ == 0 ? kExcReturnThread : 0u) | (fp ? 0u : kExcReturnBasicFrame);
    start_handler(e, ExceptionEvent::Kind::entry, {(words[7] & kApsrKept) | kThumb, control, frame, exc_return, true});
}

// The handler's first instruction: IPSR, CONTROL, LR (and SP after stacking)
// and PC in one write, as the entry or the tail-chain leaves them.
void ExceptionModel::start_handler(int e, ExceptionEvent::Kind kind, const HandlerStart& start) {
    board::Exceptions& ex = board_.exceptions();
    ex.enter(e);
    ipsr_ = e;
    ++stats_[static_cast<std::size_t>(e)].entries;
    if (trace_exceptions_) trace_.push_back({board_.now(), e, kind});
    if (observer_) observer_({board_.now(), e, kind}, e);

    // CONTROL only where FPCA clears, SP only after stacking.
    CoreReg regs[5] = {CoreReg::xpsr, CoreReg::lr, CoreReg::pc};
    std::uint32_t values[5] = {(start.xpsr & ~kIpsrMask) | static_cast<std::uint32_t>(e), start.lr, 0};
    std::size_t n = 3;
    if (start.stacked) {
        regs[n] = CoreReg::sp;
        values[n++] = start.sp;
    }
    if (start.control & kFpca) {
        regs[n] = CoreReg::control;
        values[n++] = start.control & ~kFpca;
    }
    std::uint32_t vector = 0;
    const std::uint32_t vtor = board_.scb().vtor();
    if (!memory_.load(vtor + 4u * static_cast<std::uint32_t>(e), &vector, 4)) {
        values[2] = regs_.get(CoreReg::pc);
        regs_.write(regs, values, n);
        locked_ = true;   // vector fetch outside memory
        return;
    }
    values[2] = vector | 1u;   // see set_pc
    regs_.write(regs, values, n);
    if (!(vector & 1u)) {
        regs_.set(CoreReg::xpsr, regs_.get(CoreReg::xpsr) & ~kThumb);
        raise({kUsageFault, kInvState, 0, false, 0});
    }
}

void ExceptionModel::exception_return(std::uint32_t exc_return, std::uint32_t branch_pc) {
    board::Exceptions& ex = board_.exceptions();
    const std::uint32_t kind = exc_return & 0xF;
    const bool to_thread = exc_return & kExcReturnThread;
    const bool well_formed = (exc_return | 0x1Fu) == 0xFFFFFFFFu && (kind == 0x1 || kind == 0x9 || kind == 0xD);
    if (!well_formed || (exc_return & kExcReturnProcess) || to_thread != (ex.active_count() == 1)) {
        regs_.set_pc(branch_pc);
        raise({kUsageFault, kInvPc, 0, false, 0});
        return;
    }
    const int left = ipsr_;
    ex.leave(left);
    if (trace_exceptions_) trace_.push_back({board_.now(), left, ExceptionEvent::Kind::exit});

    // Tail-chaining: the frame stays for the next handler.
    const int next = ex.next_to_take(false) == kNoException ? kNoException : ex.next_to_take(primask());
    if (observer_) observer_({board_.now(), left, ExceptionEvent::Kind::exit}, next != kNoException ? left : ex.current());
    if (next != kNoException) {
        board_.advance(timing_.tail_chain);
        static constexpr CoreReg kKept[] = {CoreReg::xpsr, CoreReg::control};
        std::uint32_t kept[2];
        regs_.read(kKept, kept, 2);
        start_handler(next, ExceptionEvent::Kind::tail_chain, {kept[0], kept[1], 0, exc_return, false});
        return;
    }

    const bool fp = !(exc_return & kExcReturnBasicFrame);
    static constexpr CoreReg kRead[] = {CoreReg::sp, CoreReg::control};
    std::uint32_t now[2];
    regs_.read(kRead, now, 2);
    const std::uint32_t sp = now[0];
    std::uint32_t words[kExtendedFrame / 4] = {};
    if (!memory_.load(sp, words, fp ? kExtendedFrame : kBasicFrame)) {
        locked_ = true;   // unstacking outside RAM: not modelled further
        return;
    }
    if (fp) {
        regs_.write(kFpFrame, words + 8, std::size(kFpFrame));
    }
    const std::uint32_t xpsr = words[7];
    ipsr_ = ex.current();
    // IPSR: the context returned to, as the controller has it.
    // CONTROL only where FPCA changes: a write of it costs the engine most.
    const std::uint32_t control = (now[1] & ~kFpca) | (fp ? kFpca : 0u);
    const std::size_t n = control == now[1] ? 9 : 10;
    static constexpr CoreReg kWrite[] = {CoreReg::r0, CoreReg::r1, CoreReg::r2, CoreReg::r3,  CoreReg::r12,
                                         CoreReg::lr, CoreReg::sp, CoreReg::pc, CoreReg::xpsr, CoreReg::control};
    const std::uint32_t after[] = {
        words[0], words[1], words[2], words[3], words[4], words[5],
        sp + (fp ? kExtendedFrame : kBasicFrame) + ((xpsr & kRealigned) ? 4u : 0u),
        words[6] | 1u,   // see set_pc
        (xpsr & ~(kRealigned | kIpsrMask)) | static_cast<std::uint32_t>(ipsr_),
        control};
    regs_.write(kWrite, after, n);
    board_.advance(timing_.exit);
    if (!(xpsr & kThumb)) raise({kUsageFault, kInvState, 0, false, 0});
}

}  // namespace emulator
