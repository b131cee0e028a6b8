/*
 * Builds the dump's text in one buffer and hands it to the sink a chunk at a time. Declarations
 * fill vars_, start() writes the header and the known values, and from then on set() stamps the
 * time through at() and adds a value line, but only for a change. Text gets its space from room(),
 * which flushes when the buffer is short. A declaration after start() or a value after finish()
 * throws.
 */
#include "trace/vcd_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace trace {
namespace {

constexpr std::size_t kChunk = 1u << 20;
constexpr char kFirstCode = '!', kLastCode = '~';
constexpr std::size_t kCodes = kLastCode - kFirstCode + 1;

// Names stand in the header between spaces, so a blank would split one, and a '$' could pass for a
// keyword.
void check_word(std::string_view what, std::string_view word) {
    const bool ok = !word.empty() && std::none_of(word.begin(), word.end(), [](char c) {
        return c <= ' ' || c > '~' || c == '$';
    });
    if (!ok) throw std::invalid_argument(std::string(what) + " \"" + std::string(word) + "\" is not one word of printable characters");
}

}  // namespace

VcdWriter::VcdWriter(Sink sink, std::string_view timescale, std::string_view comment)
    : sink_(std::move(sink)), timescale_(timescale), comment_(comment) {
    if (timescale_.empty()) throw std::invalid_argument("a dump needs a timescale");
    buffer_.resize(kChunk);
}

// Counts in 94 characters, least significant first: 0 is "!", 93 is "~", 94 is "!!". The decrement
// in the loop condition makes the two-character codes start at "!!"; without it that code would be
// skipped.
std::string VcdWriter::code(Id id) {
    std::string c;
    do {
        c.push_back(static_cast<char>(kFirstCode + id % kCodes));
        id /= kCodes;
    } while (id-- > 0);
    return c;
}

VcdWriter::Id VcdWriter::declare(std::string_view scope, std::string_view name, bool real, bool level,
                                 std::optional<double> value) {
    if (started_) throw std::logic_error("variables are declared before the dump starts");
    check_word("scope", scope);
    check_word("variable name", name);
    for (const Var& v : vars_)
        if (v.scope == scope && v.name == name)
            throw std::invalid_argument("variable " + std::string(scope) + "." + std::string(name) + " declared twice");
    // The code comes from the size before the push, which is also the Id returned. A missing value
    // is kept as 0.0 with `known` false.
    vars_.push_back(Var{std::string(scope), std::string(name), code(vars_.size()), real, level, value.value_or(0.0),
                        value.has_value()});
    return vars_.size() - 1;
}

VcdWriter::Id VcdWriter::wire(std::string_view scope, std::string_view name, bool initial) {
    return declare(scope, name, false, initial, 0.0);
}

VcdWriter::Id VcdWriter::real(std::string_view scope, std::string_view name, std::optional<double> initial) {
    return declare(scope, name, true, false, initial);
}

void VcdWriter::header() {
    put("$version quarnel-emu $end\n");
    if (!comment_.empty()) {
        put("$comment\n");
        put(comment_);
        put("\n$end\n");
    }
    put("$timescale ");
    put(timescale_);
    put(" $end\n");
    std::vector<std::string> scopes;
    for (const Var& v : vars_)
        if (std::find(scopes.begin(), scopes.end(), v.scope) == scopes.end()) scopes.push_back(v.scope);
    for (const std::string& s : scopes) {
        put("$scope module ");
        put(s);
        put(" $end\n");
        for (const Var& v : vars_) {
            if (v.scope != s) continue;
            put(v.real ? "$var real 64 " : "$var wire 1 ");
            put(v.code);
            put(" ");
            put(v.name);
            put(" $end\n");
        }
        put("$upscope $end\n");
    }
    put("$enddefinitions $end\n");
}

void VcdWriter::start(std::uint64_t time) {
    if (started_) throw std::logic_error("the dump has started already");
    header();
    started_ = true;
    last_time_ = time;
    // stamped_ is still false, so at() writes this timestamp although last_time_ already equals
    // `time`.
    at(time);
    put("$dumpvars\n");
    for (const Var& v : vars_)
        if (v.known) put_value(v);
    put("$end\n");
}

void VcdWriter::at(std::uint64_t time) {
    if (time < last_time_)
        throw std::logic_error("value change at " + std::to_string(time) + " after one at " + std::to_string(last_time_));
    if (stamped_ && time == last_time_) return;
    char* p = room(24);
    *p++ = '#';
    p = std::to_chars(p, p + 21, time).ptr;
    *p++ = '\n';
    used(p);
    last_time_ = time;
    stamped_ = true;
}

// A wire is written as "1!", a real as "r1.5 !" with a space before the code. std::to_chars gives
// the shortest text that reads back as the same double, which fits in 32 characters.
void VcdWriter::put_value(const Var& v) {
    char* p = room(48 + v.code.size());
    if (v.real) {
        *p++ = 'r';
        p = std::to_chars(p, p + 32, v.value).ptr;
        *p++ = ' ';
    } else {
        *p++ = v.level ? '1' : '0';
    }
    std::memcpy(p, v.code.data(), v.code.size());
    p += v.code.size();
    *p++ = '\n';
    used(p);
}

void VcdWriter::set(std::uint64_t time, Id id, bool level) {
    Var& v = vars_.at(id);
    if (v.real) throw std::logic_error("variable " + v.name + " holds a real");
    if (finished_) throw std::logic_error("the dump has ended");
    if (v.level == level) return;
    v.level = level;
    if (!started_) return;
    at(time);
    put_value(v);
}

void VcdWriter::set(std::uint64_t time, Id id, double value) {
    Var& v = vars_.at(id);
    if (!v.real) throw std::logic_error("variable " + v.name + " is a wire");
    if (finished_) throw std::logic_error("the dump has ended");
    // Testing `known` lets a first value of 0.0 through, though `value` already holds 0.0.
    if (v.known && v.value == value) return;
    v.value = value;
    v.known = true;
    if (!started_) return;
    at(time);
    put_value(v);
}

void VcdWriter::finish(std::uint64_t time) {
    if (finished_) return;
    // A dump that was never started still gets its header and values, all at `time`.
    if (!started_) start(time);
    at(time);
    finished_ = true;
    flush();
}

void VcdWriter::put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
}

// Space for `n` more bytes at the end of the buffer, handing on what is there
// when it is full.
char* VcdWriter::room(std::size_t n) {
    // The pointer returned holds until the next call, which may flush or resize. A piece larger
    // than the buffer makes it grow, so the n bytes stay together in one chunk.
    if (used_ + n > buffer_.size()) {
        flush();
        if (n > buffer_.size()) buffer_.resize(n);
    }
    return buffer_.data() + used_;
}

void VcdWriter::used(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }

void VcdWriter::flush() {
    if (used_ == 0) return;
    bytes_ += used_;
    // The view points into the buffer, which is filled again afterwards, so a sink that keeps the
    // text must copy it.
    sink_(std::string_view(buffer_.data(), used_));
    used_ = 0;
}

}  // namespace trace
