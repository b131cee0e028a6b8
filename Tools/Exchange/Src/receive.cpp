/*
 * Alternates between waiting on the clock and taking bytes from the line until `into` holds `want`
 * bytes, a deadline passes, a stop is seen or the line is lost. Bytes already in `into` count
 * towards `want`. `lost_reason` is set only with End::lost.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "exchange/line.h"

namespace exchange {

End receive(Line& line, Clock& clock, const volatile std::sig_atomic_t* stop, std::vector<std::uint8_t>& into,
            std::size_t want, double quiet_seconds, double total_seconds, std::string& lost_reason,
            const std::function<void(std::size_t)>& progress) {
    const double end = clock.now() + total_seconds;
    double quiet_end = clock.now() + quiet_seconds;
    while (into.size() < want) {
        // A signal that came between two waits interrupts none: look at the
        // flag each time, and wait in short steps.
        if (stop && *stop) return End::interrupted;
        const double limit = std::min(end, quiet_end);
        int error = 0;
        const Clock::Wake woke = clock.wait(std::min(limit, clock.now() + 0.1), error);
        if (woke == Clock::Wake::interrupted) return End::interrupted;
        if (woke == Clock::Wake::failed) {
            lost_reason = std::strerror(error);
            return End::lost;
        }
        if (woke == Clock::Wake::time) {
            if (clock.now() < limit) continue;
            // With 10 s in total and 2 s of quiet, a last byte at 9 s puts quiet_end at 11, so
            // limit is 10: time_up. A tie is time_up too.
            return limit == end ? End::time_up : End::quiet;
        }
        const std::size_t before = into.size();
        const long n = line.take(into, want - into.size());
        if (n < 0) {
            lost_reason = line.lost_reason();
            return End::lost;
        }
        // A take that adds nothing leaves quiet_end alone, so empty wake-ups cannot prolong the
        // wait.
        if (into.size() > before) {
            quiet_end = clock.now() + quiet_seconds;
            if (progress) progress(into.size());
        }
    }
    return End::complete;
}

}  // namespace exchange
