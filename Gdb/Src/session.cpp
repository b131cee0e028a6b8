/*
 * Turns each GDB remote-protocol packet into calls on a DebugTarget and hands back the reply
 * packets with an Action for the caller to carry out. handle() picks the request by its first
 * letter, then by its name, and passes the text after it to a method that parses, calls the target
 * and formats. Requests that set the core going get no reply at once: resume() sets waiting_, and
 * the answer is made when the caller later reports a halt to stopped(). The features agreed with
 * GDB, the extended mode and the last stop are kept between packets and shape later replies.
 */
#include "gdb/session.h"

#include <algorithm>
#include <cstdio>

#include "gdb/description.h"
#include "gdb/packet.h"

namespace gdb {
namespace {

// Error replies: the number means little to GDB; ours say which kind.
constexpr const char* kMalformed = "E01";
// The request parsed, but the target could not read or write that range.
constexpr const char* kNoMemory = "E02";
// The request parsed, but the register number is out of range or the target turned the operation
// down.
constexpr const char* kRefused = "E03";

// GDB's signal numbers.
constexpr int kSigInt = 2, kSigTrap = 5, kSigSegv = 11;

// A reply of hex never grows past what we accept: two digits a byte.
constexpr std::uint32_t kMaxRead = (kMaxPayload - 16) / 2;

// substr() cuts the count to what is there, so a string shorter than the prefix compares unequal
// instead of reading past its end.
bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "ADDR,LEN" (then `rest` after the separator `sep`, if any).
struct Span {
    std::uint32_t address;
    std::uint32_t length;
    std::string_view rest;
};
// Splits at the first comma and, when `sep` is given, at the first separator after it, so the data
// in `rest` may itself hold commas or separators. A given separator must be present. `rest` is a
// view into the packet and lasts no longer than it does. With ':' the text "20000000,4:0a0b0c0d"
// gives address 0x20000000, length 4 and rest "0a0b0c0d". FFFFFFF0,10 ends exactly at the top
// address and passes; FFFFFFF0,11 is rejected.
std::optional<Span> parse_span(std::string_view args, char sep = '\0') {
    const std::size_t comma = args.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view len = args.substr(comma + 1), rest;
    if (sep) {
        const std::size_t at = len.find(sep);
        if (at == std::string_view::npos) return std::nullopt;
        rest = len.substr(at + 1);
        len = len.substr(0, at);
    }
    const auto a = parse_hex_number(args.substr(0, comma));
    const auto n = parse_hex_number(len);
    if (!a || !n || *a > 0xFFFFFFFFu || *n > 0xFFFFFFFFu) return std::nullopt;
    // A span that wraps past the top of the address space addresses nothing.
    if (*n > 0 && *a + *n - 1 > 0xFFFFFFFFu) return std::nullopt;
    return Span{static_cast<std::uint32_t>(*a), static_cast<std::uint32_t>(*n), rest};
}

// No leading zeros: 0x100 becomes "100". Eight digits and the terminator fit the buffer.
std::string hex32(std::uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

constexpr const char* kMonitorHelp =
    "monitor reset        power-on reset of the whole board: core, peripherals and RAM;\n"
    "monitor reset halt   the core waits at its reset vector (as monitor reset)\n"
    "monitor reset run    the same reset, then the core runs on its own until GDB\n"
    "                     continues it (Ctrl-C then halts it) or monitor halt\n"
    "monitor halt         halts a core that runs on its own; says where the core is\n"
    "monitor resume       the core runs on its own from where it is\n"
    "monitor peripheral NAME  the registers of a modelled peripheral (USART3,\n"
    "                     TIM5, ADC1, RCC, ...) and their fields, read without side effects\n"
    "monitor unmodelled   what the firmware met that the board model does not\n"
    "                     cover (where and by which instruction), and the faults it took\n"
    "monitor help         this list\n"
    "A core that runs on its own stands still while GDB reads or writes it.\n";

}  // namespace

// Only the pointer is kept, so the target must outlive the session.
Session::Session(DebugTarget& target) : target_(&target) {}

std::string Session::console(std::string_view text) { return "O" + to_hex(text); }

// The stop is recorded even when GDB is not waiting, so that a later '?' reports it. A reply goes
// out only after resume() has set waiting_, and clearing the flag here gives one stop reply for
// each resume. The note goes first, because GDB takes console output only until the stop reply
// arrives.
std::vector<std::string> Session::stopped(const Stop& stop) {
    last_stop_ = stop;
    if (!waiting_) return {};
    waiting_ = false;
    std::vector<std::string> out;
    if (!stop.note.empty()) out.push_back(console(stop.note + "\n"));
    out.push_back(stop_reply(stop));
    return out;
}

// Builds a 'T' packet: signal, a few registers, then the reason if there is one. Kinds not named
// in the switch, and breakpoints, go out as SIGTRAP.
std::string Session::stop_reply(const Stop& stop) const {
    int signal = kSigTrap;
    std::string reason;
    switch (stop.kind) {
        case Stop::Kind::interrupted: signal = kSigInt; break;
        case Stop::Kind::fault:
        case Stop::Kind::lockup: signal = kSigSegv; break;
        case Stop::Kind::breakpoint:
            // Without the feature GDB works the reason out from its own list.
            if (swbreak_) reason = "swbreak:;";
            break;
        case Stop::Kind::watchpoint: {
            // GDB's names for the three watch types; a kind that is neither read nor access is
            // reported as a write watch.
            const char* name = stop.watch == BreakKind::read ? "rwatch" : stop.watch == BreakKind::access ? "awatch" : "watch";
            reason = std::string(name) + ":" + hex32(stop.address) + ";";
            break;
        }
        default: break;
    }
    // Exactly "T", two digits and the terminator, as in "T05" for a trap.
    char head[4];
    std::snprintf(head, sizeof head, "T%02x", signal);
    std::string r = head;
    // The registers GDB reads first at every stop, so it need not ask.
    for (const int n : {kSp, kLr, kPc, kXpsr})
        if (const auto v = target_->read_register(n)) {
            char b[8];
            std::snprintf(b, sizeof b, "%02x:", n);
            r += b + le_hex(*v, 4) + ";";
        }
    return r + reason;
}

Outcome Session::handle(std::string_view p) {
    // Wraps one packet. An empty string still sends a packet, which tells GDB the request is
    // unsupported; an Outcome with no strings sends nothing.
    auto reply = [](std::string s) { return Outcome{{std::move(s)}, Action::none}; };
    if (p.empty()) return reply("");
    const std::string_view args = p.substr(1);
    switch (p[0]) {
        case '?': return reply(stop_reply(last_stop_));
        case 'g': return reply(p.size() == 1 ? read_registers() : kMalformed);
        case 'G': return reply(write_registers(args));
        case 'p': return reply(read_register(args));
        case 'P': return reply(write_register(args));
        case 'm': return reply(read_memory(args));
        case 'M': return reply(write_memory(args, false));
        case 'X': return reply(write_memory(args, true));
        case 'Z': return reply(breakpoint(args, true));
        case 'z': return reply(breakpoint(args, false));
        case 'c': return resume(args, Action::resume);
        case 's': return resume(args, Action::step);
        case 'C':
        case 'S': {   // the signal has no meaning on a bare core
            // The form is SIG or SIG;ADDR. "C05;8000100" continues at 0x8000100, while "C05" has
            // no semicolon and continues where the core is. The signal is parsed only to reject a
            // malformed packet.
            const std::size_t semi = args.find(';');
            const auto sig = parse_hex_number(args.substr(0, semi));
            if (!sig) return reply(kMalformed);
            return resume(semi == std::string_view::npos ? std::string_view{} : args.substr(semi + 1),
                          p[0] == 'C' ? Action::resume : Action::step);
        }
        case 'D': {
            // Breakpoints must go before GDB does, or the core could halt on one with nobody there
            // to continue it.
            target_->remove_all();
            return {{"OK"}, Action::detach};
        }
        case 'k':   // no reply either way
            if (!extended_) return {{}, Action::kill};
            restart();
            return {{}, Action::none};
        case '!':
            // From here on 'k' and vKill reset the board instead of asking the caller to end.
            extended_ = true;
            return reply("OK");
        case 'H': return reply("OK");   // one thread: every thread is it
        case 'T': return reply("OK");
        default: break;
    }
    if (p == "qSupported" || starts(p, "qSupported:")) return reply(supported(p.size() > 11 ? p.substr(11) : ""));
    if (p == "QStartNoAckMode") {
        // The OK still goes out under the old rule; the server sees acks() after.
        acks_ = false;
        return reply("OK");
    }
    if (starts(p, "qXfer:")) return reply(xfer(p.substr(6)));
    if (starts(p, "qRcmd,")) return monitor(p.substr(6));
    if (p == "qAttached" || starts(p, "qAttached:")) return reply("1");   // quitting GDB detaches
    if (starts(p, "qSymbol")) return reply("OK");
    if (p == "vCont?") return reply("vCont;c;C;s;S");
    if (starts(p, "vCont;")) return vcont(p.substr(6));
    if (starts(p, "vFlashErase:")) return reply(flash_erase(p.substr(12)));
    if (starts(p, "vFlashWrite:")) return reply(flash_write(p.substr(12)));
    if (p == "vFlashDone") {
        target_->flash_done();
        return reply("OK");
    }
    // Under extended-remote, `run` kills what runs and then asks for vRun,
    // and `kill` is followed by another `run`: as gdbserver --multi does,
    // the server stays, with the board reset and waiting.
    if (starts(p, "vKill")) {
        if (!extended_) return {{"OK"}, Action::kill};
        restart();
        return reply("OK");
    }
    if (starts(p, "vRun")) {   // extended-remote `run`: the board from power-up
        restart();
        return reply(stop_reply(last_stop_));
    }
    return reply("");   // not supported: the empty reply
}

// Puts the target back to power-up with no breakpoints and forgets the last stop, so that a '?' or
// the reply to vRun does not report one from before the reset. The features agreed with GDB stay
// as they are, since the connection goes on.
void Session::restart() {
    target_->remove_all();
    target_->power_on_reset();
    last_stop_ = Stop{};
}

std::string Session::supported(std::string_view features) {
    // GDB lists what it handles as "name+" separated by ';'.
    auto has = [&](std::string_view f) {
        // Compares whole entries, so "swbreak-" does not count as "swbreak+". An empty list gives
        // one empty entry and then ends, because `at` moves past the size.
        for (std::size_t at = 0; at <= features.size();) {
            std::size_t end = features.find(';', at);
            if (end == std::string_view::npos) end = features.size();
            if (features.substr(at, end - at) == f) return true;
            at = end + 1;
        }
        return false;
    };
    // Set afresh by each qSupported, so a later GDB that leaves the feature out also turns it off.
    swbreak_ = has("swbreak+");
    hwbreak_ = has("hwbreak+");
    char packet_size[24];
    std::snprintf(packet_size, sizeof packet_size, "PacketSize=%zx", kMaxPayload);
    return std::string(packet_size) +
           ";qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;vContSupported+" +
           (swbreak_ ? ";swbreak+" : "") + (hwbreak_ ? ";hwbreak+" : "");
}

std::string Session::read_registers() {
    std::string out;
    for (int n = 0; n < kRegisterCount; ++n) {
        const unsigned bytes = register_bytes(n);
        const auto v = target_->read_register(n);
        // An unreadable register is sent as 'x' digits of its full width, eight for four bytes,
        // because GDB finds each register by its offset in the string.
        out += v ? le_hex(*v, bytes) : std::string(2 * bytes, 'x');
    }
    return out;
}

// Everything is parsed before anything is written, so a malformed packet changes no register. The
// list stops at the first register the packet does not cover, which keeps each index in `values`
// equal to its register number.
std::string Session::write_registers(std::string_view hex) {
    std::size_t at = 0;
    std::vector<std::uint64_t> values;
    for (int n = 0; n < kRegisterCount; ++n) {
        const unsigned bytes = register_bytes(n);
        if (at + 2 * bytes > hex.size()) break;   // GDB may send fewer
        const auto v = parse_le_hex(hex.substr(at, 2 * bytes), bytes);
        if (!v) return kMalformed;
        values.push_back(*v);
        at += 2 * bytes;
    }
    // Digits left over mean the packet ended inside a register. With four-byte registers, 20
    // digits fill two registers and leave 4, so the packet is malformed.
    if (at != hex.size() || values.empty()) return kMalformed;
    for (std::size_t n = 0; n < values.size(); ++n)
        if (!target_->write_register(static_cast<int>(n), values[n])) return kRefused;
    return "OK";
}

std::string Session::read_register(std::string_view args) {
    const auto n = parse_hex_number(args);
    if (!n) return kMalformed;
    // Compared at full width before the cast to int, so a huge number cannot turn into a valid
    // register.
    if (*n >= static_cast<std::uint64_t>(kRegisterCount)) return kRefused;
    const int r = static_cast<int>(*n);
    const auto v = target_->read_register(r);
    return v ? le_hex(*v, register_bytes(r)) : std::string(2 * register_bytes(r), 'x');
}

std::string Session::write_register(std::string_view args) {
    const std::size_t eq = args.find('=');
    if (eq == std::string_view::npos) return kMalformed;
    const auto n = parse_hex_number(args.substr(0, eq));
    if (!n) return kMalformed;
    if (*n >= static_cast<std::uint64_t>(kRegisterCount)) return kRefused;
    const int r = static_cast<int>(*n);
    const auto v = parse_le_hex(args.substr(eq + 1), register_bytes(r));
    if (!v) return kMalformed;
    return target_->write_register(r, *v) ? "OK" : kRefused;
}

std::string Session::read_memory(std::string_view args) {
    const auto s = parse_span(args);
    if (!s) return kMalformed;
    // The cap keeps the hex reply within one packet: were kMaxPayload 4096, it would be 2040
    // bytes, or 4080 digits.
    const std::uint32_t n = std::min(s->length, kMaxRead);   // GDB takes a short read and asks again
    if (n == 0) return "";
    std::vector<std::uint8_t> bytes(n);
    if (!target_->read_memory(s->address, bytes)) return kNoMemory;
    return to_hex(bytes);
}

// Serves both M, whose data is hex, and X, whose data is raw. Raw bytes are taken as they stand,
// so the packet's escapes must be undone before handle() sees it.
std::string Session::write_memory(std::string_view args, bool binary) {
    const auto s = parse_span(args, ':');
    if (!s) return kMalformed;
    std::vector<std::uint8_t> bytes;
    if (binary) {
        bytes.assign(s->rest.begin(), s->rest.end());
    } else {
        auto h = from_hex(s->rest);
        if (!h) return kMalformed;
        bytes = std::move(*h);
    }
    // The count must match the announced length before the target is touched, so a truncated
    // packet writes nothing.
    if (bytes.size() != s->length) return kMalformed;
    if (bytes.empty()) return "OK";   // GDB's probe for X
    return target_->write_memory(s->address, bytes) ? "OK" : kNoMemory;
}

std::string Session::breakpoint(std::string_view args, bool insert) {
    // TYPE,ADDR,KIND: KIND is the instruction's size or the watched length.
    if (args.size() < 2 || args[1] != ',') return kMalformed;
    // The empty reply tells GDB the type is unsupported, which is different from an error on a
    // type that is.
    if (args[0] < '0' || args[0] > '4') return "";   // a kind we do not have
    const auto s = parse_span(args.substr(2));
    if (!s) return kMalformed;
    // The digit is cast directly, so BreakKind's values must stay equal to the protocol's types 0
    // to 4. "0,8000100,2" gives kind 0, address 0x8000100 and length 2.
    const auto kind = static_cast<BreakKind>(args[0] - '0');
    if (s->length == 0) return kMalformed;
    const bool ok = insert ? target_->insert(kind, s->address, s->length) : target_->remove(kind, s->address, s->length);
    return ok ? "OK" : kRefused;
}

// The document is built again for each chunk, so it must come out the same throughout a transfer.
// The ANNEX is part of the matched prefix, and the rest is parsed as a span whose address is the
// offset into the document.
std::string Session::xfer(std::string_view args) {
    // OBJECT:read:ANNEX:OFFSET,LENGTH
    std::string document;
    if (starts(args, "features:read:target.xml:")) {
        document = target_xml();
        args = args.substr(25);
    } else if (starts(args, "memory-map:read::")) {
        document = memory_map_xml(target_->memory_map());
        args = args.substr(17);
    } else if (starts(args, "features:read:")) {
        return "E00";   // an annex we do not have
    } else {
        return "";
    }
    const auto s = parse_span(args);
    if (!s) return kMalformed;
    if (s->address >= document.size()) return "l";
    const std::string part = document.substr(s->address, std::min<std::uint32_t>(s->length, kMaxRead));
    // 'm' says more follows, 'l' that this is the last part. For a 1000-byte document, offset 0
    // with length 600 gives 'm' and 600 bytes; offset 600 with the same length gives 'l' and the
    // last 400.
    return (s->address + part.size() >= document.size() ? "l" : "m") + part;
}

// waiting_ is set only after the new address has been accepted. An error is already a full answer,
// and a stop reply after it would be one GDB did not ask for.
Outcome Session::resume(std::string_view args, Action action) {
    if (!args.empty()) {   // resume at an address
        const auto a = parse_hex_number(args);
        if (!a || *a > 0xFFFFFFFFu) return {{kMalformed}, Action::none};
        if (!target_->write_register(kPc, *a)) return {{kRefused}, Action::none};
    }
    waiting_ = true;
    return {{}, action};
}

Outcome Session::vcont(std::string_view args) {
    // ACTION[:THREAD];...: one thread here, so the first action is ours.
    const std::string_view first = args.substr(0, args.find(';'));
    // "s:1;c" gives first "s:1" and then "s", a step. Where a separator is absent, find() returns
    // npos and substr() keeps the whole text.
    const std::string_view what = first.substr(0, first.find(':'));
    if (what == "c") return resume({}, Action::resume);
    if (what == "s") return resume({}, Action::step);
    if (what.size() == 3 && (what[0] == 'C' || what[0] == 'S') && parse_hex_number(what.substr(1)))
        return resume({}, what[0] == 'C' ? Action::resume : Action::step);
    return {{kMalformed}, Action::none};
}

Outcome Session::monitor(std::string_view hex) {
    const auto raw = from_hex(hex);
    if (!raw) return {{kMalformed}, Action::none};
    const std::string command(raw->begin(), raw->end());
    // The words, with any run of spaces between them.
    std::string words;
    // An empty stretch between two spaces adds nothing. In "reset  halt" the words end at 5 and
    // 11, and the pass starting at 6 finds a space at once and is skipped, leaving "reset halt".
    for (std::size_t at = 0; at < command.size();) {
        const std::size_t end = std::min(command.find(' ', at), command.size());
        if (end > at) words += (words.empty() ? "" : " ") + command.substr(at, end - at);
        at = end + 1;
    }
    if (words == "help" || words.empty()) return {{console(kMonitorHelp), "OK"}, Action::none};
    if (words == "reset" || words == "reset halt" || words == "reset run") {
        restart();   // GDB puts its breakpoints back when it resumes
        const bool run = words == "reset run";
        // The state is described after restart(), so the text shows where the reset left the core.
        // The "OK" after the console packet ends the command for GDB.
        return {{console("power-on reset: " + target_->describe_state() + (run ? "; the core runs on its own" : "") + "\n"),
                 "OK"},
                run ? Action::release : Action::hold};
    }
    // Nothing is halted here: Action::hold asks the caller to do it, as Action::release asks it to
    // let the core run.
    if (words == "halt") return {{console("halted: " + target_->describe_state() + "\n"), "OK"}, Action::hold};
    if (words == "resume")
        return {{console("the core runs on its own from " + target_->describe_state() + "\n"), "OK"}, Action::release};
    if (words == "unmodelled") return {{console(target_->unmodelled()), "OK"}, Action::none};
    if (words.starts_with("peripheral ") || words == "peripheral") {
        // "peripheral " is 11 characters. The bare word is shorter, gives an empty name and leaves
        // the target to answer for it.
        const std::string name = words.size() > 11 ? words.substr(11) : "";
        if (const std::optional<std::string> text = target_->peripheral(name)) return {{console(*text), "OK"}, Action::none};
        return {{console("no modelled peripheral \"" + name + "\"" + target_->peripheral_hint(name) + "\n"), kMalformed},
                Action::none};
    }
    return {{console("unknown monitor command \"" + words + "\"; monitor help lists them\n"), kMalformed},
            Action::none};
}

std::string Session::flash_erase(std::string_view args) {
    const auto s = parse_span(args);
    if (!s) return kMalformed;
    // E04 is used only by the two flash requests, which sets their failures apart from those of
    // plain memory.
    return target_->erase_flash(s->address, s->length) ? "OK" : "E04";
}

// The packet carries no length: the data is all that follows the first colon, and may hold colons
// itself.
std::string Session::flash_write(std::string_view args) {
    const std::size_t colon = args.find(':');
    if (colon == std::string_view::npos) return kMalformed;
    const auto a = parse_hex_number(args.substr(0, colon));
    if (!a || *a > 0xFFFFFFFFu) return kMalformed;
    const std::string_view data = args.substr(colon + 1);
    // Checks the end just past the data, so a block may finish on the last address: FFFFFFF0 with
    // 16 bytes gives 0x100000000 and passes, with 17 it fails.
    if (*a + data.size() > 0x100000000ull) return kMalformed;
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    return target_->program_flash(static_cast<std::uint32_t>(*a), bytes) ? "OK" : "E04";
}

}  // namespace gdb
