// GDB's remote serial protocol on the byte level: framing ($payload#cs),
// acknowledgements, the interrupt byte, escapes and run-length encoding.
// The reader is a pure state machine over bytes, so that any stream (a
// socket, a fuzzer's input) drives it the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gdb {

// Longest payload we accept and say we accept (qSupported PacketSize).
inline constexpr std::size_t kMaxPayload = 0x4000;

struct ReaderEvent {
    enum class Kind {
        packet,         // a whole packet with a good checksum; `payload` decoded
        bad_checksum,   // a whole packet whose checksum did not match: answer '-'
        overlong,       // a packet longer than kMaxPayload, dropped: answer with an error
        ack,            // '+'
        nack,           // '-': send the last packet again
        interrupt,      // the 0x03 byte outside a packet: halt the target
    };
    Kind kind;
    std::string payload;
};

class PacketReader {
public:
    // Consumes bytes and appends what they complete to `events`. Bytes
    // between packets other than '+', '-' and 0x03 are line noise and ignored;
    // one of those three repeated right after itself at the end of `events`
    // adds nothing.
    void feed(std::span<const std::uint8_t> bytes, std::vector<ReaderEvent>& events);
    void feed(std::string_view bytes, std::vector<ReaderEvent>& events);

    bool inside_packet() const { return state_ != State::idle; }

private:
    enum class State { idle, payload, escape, repeat, checksum1, checksum2 };
    void finish(std::vector<ReaderEvent>& events);
    static void single(ReaderEvent::Kind kind, std::vector<ReaderEvent>& events);

    State state_ = State::idle;
    std::string payload_;          // decoded
    std::uint8_t sum_ = 0;         // over the bytes as sent
    std::uint8_t sent_sum_ = 0;    // the two hex digits after '#'
    bool bad_digit_ = false;
    bool overlong_ = false;
};

// "$" payload "#" checksum, with '#', '$', '}' and '*' escaped, and runs of
// four or more equal characters run-length encoded when `compress` is set.
std::string frame(std::string_view payload, bool compress = true);

// Hex helpers. Parsers return nothing for anything but plain hex digits.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view text);
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);
std::optional<std::uint64_t> parse_hex_number(std::string_view hex);   // 1 to 16 digits
// A number of `bytes` bytes as GDB sends registers: little-endian hex.
std::string le_hex(std::uint64_t value, unsigned bytes);
std::optional<std::uint64_t> parse_le_hex(std::string_view hex, unsigned bytes);

// "}x" escapes of binary payloads (X, vFlashWrite) are undone by the reader;
// replies with binary data (qXfer) carry them as frame() makes them.

}  // namespace gdb
