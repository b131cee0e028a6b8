// quarnel-capture's own code run in the test's process over a line and a
// clock of the test's choosing, and a stand-in recorder on a line of virtual
// time: a capture takes what the processor needs, and its times are exact.
#pragma once

#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "exchange/line.h"
#include "programs.h"

namespace capture_test {

using test_programs::Outcome;

// The name the in-process captures give their port, for the messages.
inline const std::string kVirtualPort = "virtual-line";

// quarnel-capture with `args` (its port among them) over `line` and
// `clock`: the exit status and what it printed on stdout and stderr.
// `stop` is the flag a Ctrl-C sets; `on_open` runs where the port opens.
Outcome capture_over(exchange::Line& line, exchange::Clock& clock, const std::vector<std::string>& args,
                     const volatile std::sig_atomic_t* stop = nullptr, const std::function<void()>& on_open = {});

// A recorder of the test's own in virtual time: answers each "b" with
// `dump` at the recorder's line pace (none at all when it is empty) and
// keeps every byte the host sends.
class VirtualRecorder final : public exchange::Line, public exchange::Clock {
public:
    explicit VirtualRecorder(std::vector<std::uint8_t> dump);

    const std::string& received() const { return received_; }
    // Something else on the line: from `after` seconds on, for `seconds`, a
    // byte every 100 us.
    void chatter(double after, double seconds);
    // The far end closes once `bytes` of the dump have gone to the host.
    void hang_up_after(std::size_t bytes) { hang_up_after_ = bytes; }
    // Ctrl-C `delay` seconds after the `nth` `command` came: sets `flag`.
    void interrupt_after(char command, int nth, double delay, volatile std::sig_atomic_t& flag);
    // Outcome of a run over this line.
    Outcome capture(const std::vector<std::string>& args, const volatile std::sig_atomic_t* stop = nullptr) {
        return capture_over(*this, *this, args, stop);
    }

    void send(std::uint8_t byte) override;
    long take(std::vector<std::uint8_t>& into, std::size_t most) override;
    const std::string& lost_reason() const override { return lost_reason_; }
    double now() override { return now_; }
    Wake wait(double until, int& error) override;

private:
    struct Timed {
        double at;
        std::uint8_t byte;
        bool dump;
    };
    void queue(double at, std::uint8_t byte, bool dump);
    bool hung_up() const;

    std::vector<std::uint8_t> dump_;
    double now_ = 0;
    std::deque<Timed> to_host_;   // in order of time
    std::string received_;
    std::size_t dump_sent_ = 0;
    std::optional<std::size_t> hang_up_after_;
    std::string lost_reason_;
    char interrupt_command_ = 0;
    int interrupt_nth_ = 0;
    double interrupt_delay_ = 0;
    std::optional<double> interrupt_at_;
    volatile std::sig_atomic_t* interrupt_flag_ = nullptr;
};

}  // namespace capture_test
