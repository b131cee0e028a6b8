#include "board_view.h"

namespace bench {
namespace {

constexpr std::uint32_t kUsart3Brr = 0x40004800 + 0x08;
constexpr std::uint32_t kTim5Cr1 = 0x40000C00;
constexpr std::uint32_t kCen = 1u << 0;

}  // namespace

board::Tick byte_time(board::Board& board) {
    // 10 bits of BRR PCLK1 cycles each (16-times oversampling).
    return 10 * board.read(kUsart3Brr, 4).value * board.clocks().cycles_per_pclk1();
}

bool sampling(board::Board& board) { return board.read(kTim5Cr1, 4).value & kCen; }

}  // namespace bench
