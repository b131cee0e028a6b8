// A serial line of the tests' own between the capture tool and a recorder's
// port: it passes bytes both ways and, on request, drops, inserts, repeats
// or holds back bytes, as a flaky cable, a noisy line or a slow USB adapter
// would. Like a real port, bytes for the tool go nowhere while the tool has
// its end closed.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line.h"

namespace capture_test {

class Relay {
public:
    // A fault in the recorder's dump, placed by the byte's index counted from
    // the first byte after a "b".
    struct Fault {
        enum Kind { drop, insert, repeat, hold } kind;
        std::size_t at;
        std::string bytes = {};    // insert: put on the line after byte at - 1
        double seconds = 0;        // hold: byte `at` and all after it come this much later
    };

    // Opens `recorder_port` (a serial port, at the recorder's settings).
    explicit Relay(const std::string& recorder_port);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // The port the capture tool opens.
    const std::string& path() const { return tool_side_.path(); }

    // Faults for the dump that follows the next "b" from the tool, or the
    // one after `later` more.
    void on_next_dump(std::vector<Fault> faults, std::size_t later = 0);
    // Each `command` byte from the tool reaches the recorder `seconds` late.
    void delay_command(char command, double seconds);

    // Bytes that came from the recorder since the latest "b" reached it.
    std::size_t dump_bytes() const;
    // Waits until dump_bytes() reaches `n`; false after `seconds`.
    bool wait_for_dump_bytes(std::size_t n, double seconds) const;
    // Waits until nothing is held back on the line any more; false after `seconds`.
    bool wait_until_passed(double seconds) const;
    // Everything the tool sent.
    std::string from_tool() const;
    // Seconds from the latest byte `first` to the latest `then`, as the tool
    // sent them and as they reached the recorder's line.
    double sent_apart(char first, char then) const { return apart(sent_, first, then); }
    double passed_apart(char first, char then) const { return apart(passed_, first, then); }

private:
    using Clock = std::chrono::steady_clock;
    struct Timed {
        Clock::time_point due;
        std::uint8_t byte;
    };
    void serve();
    void from_recorder(std::uint8_t byte, Clock::time_point now);
    void pass_to_tool(Clock::time_point now);
    void pass_to_recorder(Clock::time_point now);
    static void queue(std::deque<Timed>& q, Clock::time_point due, std::uint8_t byte);
    double apart(const std::array<Clock::time_point, 256>& times, char first, char then) const;

    Pty tool_side_;
    int recorder_ = -1;
    std::atomic<bool> stop_{false};
    // What the test sets and reads; the relay's own thread holds it only briefly.
    mutable std::mutex mutex_;
    std::vector<Fault> armed_;
    std::size_t armed_later_ = 0;
    char delayed_command_ = 0;
    double command_delay_ = 0;
    std::string from_tool_;
    // When each byte value last came from the tool, and last reached the recorder's line.
    std::array<Clock::time_point, 256> sent_{}, passed_{};
    std::atomic<std::size_t> dump_index_{0};   // of the next byte from the recorder
    std::atomic<std::size_t> held_{0};         // bytes on their way
    // The relay's thread alone.
    std::vector<Fault> active_;
    std::chrono::duration<double> hold_{0};
    std::deque<Timed> to_tool_, to_recorder_;
    std::thread thread_;
};

}  // namespace capture_test
