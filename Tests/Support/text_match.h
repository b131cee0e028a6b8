// Regular expressions for the tests, compiled once here: <regex> costs
// seconds of compile time in every source that uses it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace text_match {

// A match: the whole matched text, then each group's (empty if unmatched).
using Groups = std::vector<std::string>;

// The first match of the ECMAScript `pattern` in `text`, if any.
std::optional<Groups> search(const std::string& text, const std::string& pattern);

// Every match of `pattern` in `text`, in order, none overlapping.
std::vector<Groups> search_all(const std::string& text, const std::string& pattern);

}  // namespace text_match
