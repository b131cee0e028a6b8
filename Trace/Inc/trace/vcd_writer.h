// A Value Change Dump (IEEE 1364) written as the values change: the header
// with its scopes and variables, the values at the first time written as
// $dumpvars, then one timestamp per time that something changed, in time
// order. One-bit wires and reals. Nothing is held beyond one output chunk,
// so a run of any length streams through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trace {

class VcdWriter {
public:
    using Id = std::size_t;   // a variable, in order of declaration
    // Receives the text in chunks, in order.
    using Sink = std::function<void(std::string_view chunk)>;

    // `timescale` as the format writes it ("1 ps"); `comment` goes into the
    // header as is (empty: none).
    VcdWriter(Sink sink, std::string_view timescale, std::string_view comment = {});
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // Declarations, before start(). Names are single words; variables of one
    // scope are listed together under it, scopes in order of first use. A
    // real without an initial value has none until its first set(): $dumpvars
    // leaves it out, and viewers show it as unknown (x).
    Id wire(std::string_view scope, std::string_view name, bool initial = false);
    Id real(std::string_view scope, std::string_view name, std::optional<double> initial = 0.0);

    // Before start() a value change is only remembered: what the variables
    // hold at start() goes into $dumpvars at `time`.
    void start(std::uint64_t time);
    bool started() const { return started_; }

    // A value at `time`, which must not be before the last time written
    // (std::logic_error otherwise). Written only when it differs from the
    // value the variable holds.
    void set(std::uint64_t time, Id id, bool level);
    void set(std::uint64_t time, Id id, double value);

    // Ends the dump with a timestamp at `time` (not before the last one), so
    // a viewer shows the values held until then; hands on what is buffered.
    void finish(std::uint64_t time);
    bool finished() const { return finished_; }

    // Hands on what is buffered.
    void flush();

    std::uint64_t last_time() const { return last_time_; }
    std::uint64_t bytes_written() const { return bytes_; }

    // The identifier code of the n-th variable: printable characters '!'
    // to '~', as short as they go.
    static std::string code(Id id);

private:
    struct Var {
        std::string scope, name, code;
        bool real;
        bool level;
        double value;
        bool known;
    };
    Id declare(std::string_view scope, std::string_view name, bool real, bool level, std::optional<double> value);
    void header();
    void at(std::uint64_t time);
    void put(std::string_view text);
    void put_value(const Var& v);
    char* room(std::size_t n);
    void used(const char* end);

    Sink sink_;
    std::string timescale_, comment_;
    std::vector<Var> vars_;
    std::vector<char> buffer_;   // one chunk
    std::size_t used_ = 0;
    bool started_ = false, finished_ = false;
    bool stamped_ = false;   // a timestamp for last_time_ is out
    std::uint64_t last_time_ = 0;
    std::uint64_t bytes_ = 0;
};

}  // namespace trace
