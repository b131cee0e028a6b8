/*
 * Each log registers a callback that appends to its own vector and removes it on destruction, so
 * the board must outlive the log.
 */
#include "bench/logs.h"

#include <algorithm>

namespace bench {

LineLog::LineLog(board::Board& board, board::PinName pin)
    : line_(board.pins().line(pin)),
      handle_(line_.watch_frames([this](const board::LineByte& b) { bytes_.push_back(b); })) {}

LineLog::~LineLog() { line_.unwatch_frames(handle_); }

std::vector<std::uint8_t> LineLog::values() const {
    std::vector<std::uint8_t> v;
    v.reserve(bytes_.size());
    for (const board::LineByte& b : bytes_) v.push_back(b.value);
    return v;
}

PinLog::PinLog(board::Board& board, std::vector<board::PinName> pins)
    : pins_(board.pins()), watched_(std::move(pins)) {
    // Done before watching: if a check throws, the destructor never runs and could not remove the
    // watcher.
    for (const board::PinName& p : watched_) board::Pins::check(p);
    handle_ = pins_.watch([this](board::PinName pin, board::Tick at, bool high) {
        // A pin listed twice still gives one entry per change.
        if (std::find(watched_.begin(), watched_.end(), pin) != watched_.end()) edges_.push_back(Edge{pin, at, high});
    });
}

PinLog::~PinLog() { pins_.unwatch(handle_); }

const std::vector<PinLog::Edge>& PinLog::edges() {
    pins_.settle();
    return edges_;
}

std::vector<std::pair<board::Tick, bool>> PinLog::edges(board::PinName pin) {
    std::vector<std::pair<board::Tick, bool>> out;
    // Going through edges() settles the pins first, so this copy is as current as the full list.
    for (const Edge& e : edges())
        if (e.pin == pin) out.emplace_back(e.at, e.high);
    return out;
}

}  // namespace bench
