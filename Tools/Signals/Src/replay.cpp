#include "signals/replay.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "bench/wiring.h"
#include "tools/dump_format.h"

namespace signals {
namespace {

struct Replay {
    std::vector<double> volts;
    bool restart = true;   // the next reading is a recording's first
    double first = 0;      // device seconds of the recording's first conversion
};

}  // namespace

board::Signal replay_per_recording(board::Board& board, std::vector<double> volts) {
    if (volts.empty()) throw std::invalid_argument("a recording to replay needs at least one sample");
    auto r = std::make_shared<Replay>(Replay{std::move(volts)});
    board.pins().watch([r](board::PinName pin, board::Tick, bool high) {
        if (pin == bench::kLd6 && high) r->restart = true;
    });
    return [r](double seconds) {
        if (r->restart) {
            r->restart = false;
            r->first = seconds;
        }
        // Conversions come one sampling period apart: the nearest whole
        // period counts them without rounding drift.
        const double k = std::round((seconds - r->first) / tools::kSamplePeriodSeconds);
        const std::size_t last = r->volts.size() - 1;
        return r->volts[k <= 0 ? 0 : k >= static_cast<double>(last) ? last : static_cast<std::size_t>(k)];
    };
}

}  // namespace signals
