/*
 * Wraps std::regex behind plain strings; both searches copy their groups out, so no result points
 * into the searched text.
 */
#include "text_match.h"

#include <regex>

namespace text_match {
namespace {

Groups groups_of(const std::smatch& m) {
    Groups out;
    for (const auto& group : m)
        out.push_back(group.str());
    return out;
}

}  // namespace

// A malformed pattern throws std::regex_error rather than giving no match.
std::optional<Groups> search(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern)))
        return std::nullopt;
    return groups_of(m);
}

std::vector<Groups> search_all(const std::string& text, const std::string& pattern) {
    // The iterators keep a pointer to `re`, so it has to outlive the loop.
    const std::regex re(pattern);
    std::vector<Groups> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(groups_of(*it));
    return out;
}

}  // namespace text_match
