/*
 * Reads and writes GDB's remote protocol on the level of bytes: packets of the form
 * $payload#checksum, single-byte acks and interrupts, and the hex used inside payloads.
 * PacketReader is a state machine whose state outlives each feed call, so a packet may arrive cut
 * at any byte; it appends finished events to the caller's vector. frame does the reverse for
 * outgoing payloads, with the same escapes, repeats and checksum. The hex helpers keep no state
 * and refuse malformed input with an empty optional.
 */
#include "gdb/packet.h"

namespace gdb {
namespace {

constexpr std::uint8_t kEscape = '}', kRepeat = '*', kInterrupt = 0x03;
// A repeat count is sent as count + 29, a printable character; '#' and '$'
// must not appear, so runs of 7 and 8 (and any above 97) are split.
constexpr int kRepeatBias = 29, kLongestRun = 97;

int hex_digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

bool needs_escape(char c) { return c == '#' || c == '$' || c == '}' || c == '*'; }

}  // namespace

void PacketReader::feed(std::string_view bytes, std::vector<ReaderEvent>& events) {
    feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), events);
}

void PacketReader::feed(std::span<const std::uint8_t> bytes, std::vector<ReaderEvent>& events) {
    for (const std::uint8_t c : bytes) {
        switch (state_) {
            // Between packets, any byte other than these four is skipped without an event.
            case State::idle:
                if (c == '$') {
                    state_ = State::payload;
                    payload_.clear();
                    sum_ = 0;
                    bad_digit_ = overlong_ = false;
                } else if (c == '+') {
                    single(ReaderEvent::Kind::ack, events);
                } else if (c == '-') {
                    single(ReaderEvent::Kind::nack, events);
                } else if (c == kInterrupt) {
                    single(ReaderEvent::Kind::interrupt, events);
                }
                break;
            case State::payload:
            case State::escape:
            case State::repeat:
                if (c == '#') {   // ends the packet even after a dangling escape
                    state_ = State::checksum1;
                    break;
                }
                if (c == '$') {   // a new packet: the unfinished one is lost
                    payload_.clear();
                    sum_ = 0;
                    bad_digit_ = overlong_ = false;
                    state_ = State::payload;
                    break;
                }
                // The checksum covers the bytes as sent, before escapes and repeats are undone,
                // modulo 256. The closing '#' never gets here.
                sum_ = static_cast<std::uint8_t>(sum_ + c);
                if (state_ == State::escape) {
                    state_ = State::payload;
                    // The byte after '}' has bit 5 flipped: 0x03 stands for '#', 0x23.
                    if (payload_.size() < kMaxPayload) payload_.push_back(static_cast<char>(c ^ 0x20));
                    else overlong_ = true;
                } else if (state_ == State::repeat) {
                    state_ = State::payload;
                    // The count says how many more copies follow the one already stored: '0', '*'
                    // and a space (32) give 3 more, so "0000".
                    const int n = c - kRepeatBias;
                    if (payload_.empty() || n < 0) {
                        // Shares the flag for bad checksum digits, so finish reports the whole
                        // packet as damaged.
                        bad_digit_ = true;   // nothing to repeat, or no count
                    } else if (payload_.size() + static_cast<std::size_t>(n) > kMaxPayload) {
                        overlong_ = true;
                    } else {
                        payload_.append(static_cast<std::size_t>(n), payload_.back());
                    }
                } else if (c == kEscape) {
                    state_ = State::escape;
                } else if (c == kRepeat) {
                    state_ = State::repeat;
                } else if (payload_.size() < kMaxPayload) {
                    payload_.push_back(static_cast<char>(c));
                } else {
                    // The byte is dropped but reading goes on to the checksum; giving up here
                    // would leave the rest of the packet to be taken for acks or noise.
                    overlong_ = true;
                }
                break;
            case State::checksum1: {
                const int d = hex_digit(c);
                // A bad digit counts as 0 but is remembered, so the packet fails even if the sums
                // happen to agree. The second digit is still read, which keeps the stream in step.
                bad_digit_ |= d < 0;
                sent_sum_ = static_cast<std::uint8_t>((d < 0 ? 0 : d) << 4);
                state_ = State::checksum2;
                break;
            }
            case State::checksum2: {
                const int d = hex_digit(c);
                bad_digit_ |= d < 0;
                sent_sum_ = static_cast<std::uint8_t>(sent_sum_ | (d < 0 ? 0 : d));
                finish(events);
                break;
            }
        }
    }
}

// A run of the same byte means no more than one: a flood of them costs one event.
void PacketReader::single(ReaderEvent::Kind kind, std::vector<ReaderEvent>& events) {
    // Looks only at the last event, so "++-" gives an ack and a nack, while "+-+" gives three
    // events.
    if (events.empty() || events.back().kind != kind) events.push_back({kind, {}});
}

void PacketReader::finish(std::vector<ReaderEvent>& events) {
    state_ = State::idle;
    // Tested before the checksum: a packet reported as damaged is asked for again, and an overlong
    // one would come back just as long.
    if (overlong_) {
        events.push_back({ReaderEvent::Kind::overlong, {}});
    } else if (bad_digit_ || sent_sum_ != sum_) {
        events.push_back({ReaderEvent::Kind::bad_checksum, {}});
    } else {
        events.push_back({ReaderEvent::Kind::packet, std::move(payload_)});
    }
    // A moved-from string has no certain content, so it is emptied for the next packet.
    payload_.clear();
}

std::string frame(std::string_view payload, bool compress) {
    std::string body;
    body.reserve(payload.size() + 8);
    auto put = [&](char c) {
        // Besides the framing characters, '*' needs an escape because the receiver would take it
        // for a repeat.
        if (needs_escape(c)) {
            body.push_back('}');
            body.push_back(static_cast<char>(c ^ 0x20));
        } else {
            body.push_back(c);
        }
    };
    for (std::size_t k = 0; k < payload.size();) {
        const char c = payload[k];
        std::size_t run = 1;
        while (k + run < payload.size() && payload[k + run] == c) ++run;
        put(c);
        // Fewer than three are sent plainly, as '*' and a count take two bytes themselves. With
        // compress false, all of them are.
        std::size_t left = run - 1;   // repeats after the first
        // An escaped character is sent plainly each time: a repeat would
        // copy the escape's second byte.
        while (compress && !needs_escape(c) && left >= 3) {
            int n = static_cast<int>(std::min<std::size_t>(left, kLongestRun));
            // Five are taken and the rest sent plainly: seven '0's leave 6 repeats, which go out
            // as '0', '*', '"' (29+5) and one more '0'.
            if (n == 6 || n == 7) n = 5;   // 29+6 = '#', 29+7 = '$'
            body.push_back('*');
            body.push_back(static_cast<char>(n + kRepeatBias));
            left -= static_cast<std::size_t>(n);
        }
        for (; left > 0; --left) put(c);
        k += run;
    }
    // Summed over the escaped and compressed body, just as PacketReader::feed sums what it
    // receives.
    std::uint8_t sum = 0;
    for (const char c : body) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    std::string out;
    out.reserve(body.size() + 4);
    out.push_back('$');
    out += body;
    out.push_back('#');
    out.push_back(kDigits[sum >> 4]);
    out.push_back(kDigits[sum & 0xF]);
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    for (const std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

std::string to_hex(std::string_view text) {
    return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// An odd length or a character that is not hex refuses the whole string; an empty string gives an
// empty vector, not a refusal.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    std::vector<std::uint8_t> out(hex.size() / 2);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const int hi = hex_digit(static_cast<std::uint8_t>(hex[2 * k]));
        const int lo = hex_digit(static_cast<std::uint8_t>(hex[2 * k + 1]));
        if (hi < 0 || lo < 0) return std::nullopt;
        out[k] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

std::optional<std::uint64_t> parse_hex_number(std::string_view hex) {
    // Sixteen digits fill 64 bits; one more would push the first out at the top. Leading zeros
    // count towards the limit.
    if (hex.empty() || hex.size() > 16) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : hex) {
        const int d = hex_digit(static_cast<std::uint8_t>(c));
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<std::uint64_t>(d);
    }
    return v;
}

// Lowest byte first, but the high digit first within each byte: 0x08000210 in 4 bytes gives
// "10020008".
std::string le_hex(std::uint64_t value, unsigned bytes) {
    std::string out;
    for (unsigned k = 0; k < bytes; ++k, value >>= 8) {
        out.push_back(kDigits[(value >> 4) & 0xF]);
        out.push_back(kDigits[value & 0xF]);
    }
    return out;
}

std::optional<std::uint64_t> parse_le_hex(std::string_view hex, unsigned bytes) {
    // The length must match exactly, so a value meant for a register of another width is refused
    // rather than padded or cut.
    if (hex.size() != 2 * bytes) return std::nullopt;
    const auto raw = from_hex(hex);
    if (!raw) return std::nullopt;
    std::uint64_t v = 0;
    // Goes from the last byte, the highest, down to the first, so "10020008" gives 0x08000210
    // again.
    for (unsigned k = bytes; k-- > 0;) v = v << 8 | (*raw)[k];
    return v;
}

}  // namespace gdb
