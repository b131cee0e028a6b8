#include "trace/vcd_writer.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace trace {
namespace {

constexpr std::size_t kChunk = 1u << 20;
constexpr char kFirstCode = '!', kLastCode = '~';
constexpr std::size_t kCodes = kLastCode - kFirstCode + 1;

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
    buffer_.reserve(kChunk + 256);
}

std::string VcdWriter::code(Id id) {
    std::string c;
    do {
        c.push_back(static_cast<char>(kFirstCode + id % kCodes));
        id /= kCodes;
    } while (id-- > 0);
    return c;
}

VcdWriter::Id VcdWriter::declare(std::string_view scope, std::string_view name, bool real, bool level, double value) {
    if (started_) throw std::logic_error("variables are declared before the dump starts");
    check_word("scope", scope);
    check_word("variable name", name);
    for (const Var& v : vars_)
        if (v.scope == scope && v.name == name)
            throw std::invalid_argument("variable " + std::string(scope) + "." + std::string(name) + " declared twice");
    vars_.push_back(Var{std::string(scope), std::string(name), code(vars_.size()), real, level, value});
    return vars_.size() - 1;
}

VcdWriter::Id VcdWriter::wire(std::string_view scope, std::string_view name, bool initial) {
    return declare(scope, name, false, initial, 0.0);
}

VcdWriter::Id VcdWriter::real(std::string_view scope, std::string_view name, double initial) {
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
    at(time);
    put("$dumpvars\n");
    for (const Var& v : vars_) put_value(v);
    put("$end\n");
}

void VcdWriter::at(std::uint64_t time) {
    if (time < last_time_)
        throw std::logic_error("value change at " + std::to_string(time) + " after one at " + std::to_string(last_time_));
    if (stamped_ && time == last_time_) return;
    char text[24];
    text[0] = '#';
    char* end = std::to_chars(text + 1, text + sizeof text - 1, time).ptr;
    *end++ = '\n';
    put(std::string_view(text, static_cast<std::size_t>(end - text)));
    last_time_ = time;
    stamped_ = true;
}

void VcdWriter::put_value(const Var& v) {
    char text[48];
    char* p = text;
    if (v.real) {
        *p++ = 'r';
        p = std::to_chars(p, text + sizeof text - 1, v.value).ptr;
        *p++ = ' ';
    } else {
        *p++ = v.level ? '1' : '0';
    }
    put(std::string_view(text, static_cast<std::size_t>(p - text)));
    put(v.code);
    put("\n");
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
    if (v.value == value) return;
    v.value = value;
    if (!started_) return;
    at(time);
    put_value(v);
}

void VcdWriter::finish(std::uint64_t time) {
    if (finished_) return;
    if (!started_) start(time);
    at(time);
    finished_ = true;
    flush();
}

void VcdWriter::put(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kChunk) flush();
}

void VcdWriter::flush() {
    if (buffer_.empty()) return;
    bytes_ += buffer_.size();
    sink_(buffer_);
    buffer_.clear();
}

}  // namespace trace
