/*
 * Turns the text of a Value Change Dump into a Dump and answers questions about single signals
 * from it. Reading goes in two passes over one text: a string stream takes the header word by word
 * and builds the table of variables and codes, then a string view takes over where the stream
 * stopped and appends each change to its variable. Problems are collected rather than thrown, and
 * reading goes on after them. The edge and level queries work on the change lists alone, so they
 * rely on a dump whose error list is empty.
 */
#include "vcd_reader.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>

namespace vcd_test {

// Compares each change with the one before it, so a value written again without changing is no
// edge: values 0, 1, 1, 0 at times 0, 5, 7, 9 give a rise at 5 and a fall at 9. An unknown name
// gives an empty list.
std::vector<std::uint64_t> Dump::edges(const std::string& name, bool rising) const {
    std::vector<std::uint64_t> at;
    const std::vector<Change>& c = var(name).changes;
    for (std::size_t k = 1; k < c.size(); ++k)
        if ((c[k].value != 0) == rising && (c[k - 1].value != 0) != rising) at.push_back(c[k].time);
    return at;
}

bool Dump::level_at(const std::string& name, std::uint64_t time) const {
    const std::vector<Change>& c = var(name).changes;
    // Finds the first change later than the time asked for; the one before it holds the level, and
    // of several at the same time the last wins. The binary search needs times in ascending order.
    // Before the first change the answer is false.
    const auto after = std::upper_bound(c.begin(), c.end(), time,
                                        [](std::uint64_t t, const Change& k) { return t < k.time; });
    return after != c.begin() && std::prev(after)->value != 0;
}

Dump read(const std::string& text) {
    Dump d;
    std::istringstream in(text);
    std::map<std::string, std::string> by_code;   // code -> name
    std::vector<std::string> scopes;
    auto error = [&](const std::string& e) {
        // Keeps the first ten problems, so a badly broken file can't flood the list, yet one
        // problem is enough to make it non-empty.
        if (d.errors.size() < 10) d.errors.push_back(e);
    };
    std::string word;
    // Header: keyword sections up to $enddefinitions.
    auto section = [&](const std::string& keyword) {
        std::vector<std::string> words;
        for (std::string w; in >> w;) {
            if (w == "$end") return words;
            words.push_back(w);
        }
        error(keyword + " not closed");
        return words;
    };
    bool definitions_done = false;
    // The flag is tested before the extraction, so that no word of the changes is consumed once
    // the header has ended.
    while (!definitions_done && in >> word) {
        if (word == "$enddefinitions") {
            section(word);
            definitions_done = true;
        } else if (word == "$timescale") {
            std::string t;
            for (const std::string& w : section(word)) t += (t.empty() ? "" : " ") + w;
            d.timescale = t;
        } else if (word == "$comment") {
            for (const std::string& w : section(word)) d.comment += w + " ";
        } else if (word == "$scope") {
            const auto w = section(word);
            if (w.size() != 2) error("$scope wants a kind and a name");
            else scopes.push_back(w[1]);
        } else if (word == "$upscope") {
            section(word);
            if (scopes.empty()) error("$upscope outside any scope");
            else scopes.pop_back();
        } else if (word == "$var") {
            const auto w = section(word);
            if (w.size() != 4) {
                error("$var wants a type, a size, a code and a name");
                continue;
            }
            if (scopes.empty()) error("$var " + w[3] + " outside any scope");
            if (!((w[0] == "wire" && w[1] == "1") || (w[0] == "real" && w[1] == "64"))) error("$var " + w[3] + " of type " + w[0] + " " + w[1]);
            if (by_code.count(w[2])) error("code " + w[2] + " used twice");
            if (d.vars.count(w[3])) error("name " + w[3] + " used twice");
            by_code[w[2]] = w[3];
            // The innermost scope alone is recorded. A variable reported above for its type, code
            // or name is still entered, replacing an earlier one of the same name.
            d.vars[w[3]] = Variable{scopes.empty() ? "" : scopes.back(), w[3], w[0], {}};
        } else if (word == "$version" || word == "$date") {
            section(word);
        } else {
            error("unexpected \"" + word + "\" in the header");
        }
    }
    if (!definitions_done) error("no $enddefinitions");
    if (!scopes.empty()) error("a scope left open");

    // The changes, a line each: the bulk of a file, so read without streams,
    // with each code's variable and kind looked up once.
    struct Target {
        Variable* v = nullptr;
        bool real = false;
    };
    // The pointer stays good while changes are appended, because a std::map doesn't move its
    // elements.
    auto target = [&](const std::string& name) { Variable& v = d.vars[name]; return Target{&v, v.type == "real"}; };
    std::vector<Target> by_char(128);   // one-character codes
    for (const auto& [code, name] : by_code)
        if (code.size() == 1) by_char[static_cast<unsigned char>(code[0])] = target(name);
    auto variable = [&](std::string_view code) -> Target {
        if (code.size() == 1 && static_cast<unsigned char>(code[0]) < 128) return by_char[static_cast<unsigned char>(code[0])];
        const auto n = by_code.find(std::string(code));
        return n == by_code.end() ? Target{} : target(n->second);
    };
    std::optional<std::uint64_t> now;
    bool dumpvars_seen = false;
    // A change that fails a check is reported and dropped, so each one stored has a declared
    // variable, a matching kind and a time.
    auto set = [&](std::string_view code, double value, bool real) {
        const Target t = variable(code);
        if (!t.v) return error("change of undeclared code " + std::string(code));
        if (t.real != real) return error("value of the wrong type for " + t.v->name);
        if (!now) return error("change of " + t.v->name + " before any timestamp");
        t.v->changes.push_back({*now, value});
    };
    // tellg() gives -1 when the header's last word ran to the end of the text; nothing is left to
    // read then.
    const std::size_t rest = in.tellg() < 0 ? text.size() : static_cast<std::size_t>(in.tellg());
    std::string_view body(text);
    body.remove_prefix(std::min(rest, body.size()));
    // White space as isspace() has it in the C locale, without a call a character.
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto next_word = [&]() -> std::string_view {
        std::size_t a = 0;
        while (a < body.size() && space(body[a])) ++a;
        std::size_t b = a;
        while (b < body.size() && !space(body[b])) ++b;
        // The view points into the caller's text, without a copy. It is empty only at the end of
        // the text, which is what ends the loop below.
        const std::string_view w = body.substr(a, b - a);
        body.remove_prefix(b);
        return w;
    };
    for (std::string_view w = next_word(); !w.empty(); w = next_word()) {
        if (w[0] == '#') {
            std::uint64_t t = 0;
            bool digits = w.size() > 1;
            for (char c : w.substr(1)) {
                digits = digits && c >= '0' && c <= '9';
                t = t * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (!digits) error("timestamp " + std::string(w) + " is not a number");
            // Time must strictly increase: a second #5 after #5 is an error too. A rejected
            // timestamp still becomes the current time.
            if (now && t <= *now) error("timestamp " + std::string(w) + " not after " + std::to_string(*now));
            if (!now) d.first_time = t;
            now = t;
            d.last_time = t;
        } else if (w == "$dumpvars") {
            if (dumpvars_seen) error("a second $dumpvars");
            dumpvars_seen = true;
        } else if (w == "$end") {
            if (!dumpvars_seen) error("$end without a section");
        } else if (w[0] == '0' || w[0] == '1') {
            set(w.substr(1), w[0] == '1', false);
        } else if (w[0] == 'r') {
            const std::string number(w.substr(1));
            char* end = nullptr;
            const double v = std::strtod(number.c_str(), &end);
            // The whole word must be consumed: "r1.5x" stops at the x. A bare "r" needs the test
            // for empty, since strtod then stops at the terminator as well. The code is the next
            // word, as in "r1.5 %", and is taken even after a bad number so that it isn't read as
            // a change itself.
            if (number.empty() || *end != '\0') error("real value " + std::string(w) + " is not a number");
            set(next_word(), v, true);
        } else {
            error("unexpected \"" + std::string(w) + "\" among the changes");
        }
    }
    if (!dumpvars_seen) error("no $dumpvars");
    // A real may have no value yet (x to a viewer); a wire always has one.
    for (const auto& [name, v] : d.vars)
        if (v.type != "real" && (v.changes.empty() || v.changes.front().time != d.first_time)) error(name + " has no value at the start");
    return d;
}

}  // namespace vcd_test
