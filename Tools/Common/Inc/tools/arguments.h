// Command-line words as the project's commands take them: "--name value" or
// "--name=value" for an option with a value, "--name" for a flag, and plain
// words. Errors are std::invalid_argument with a message for the user.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tools {

class Arguments {
public:
    Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}

    // Steps to the next word; false after the last.
    bool next() {
        if (++k_ >= argc_) return false;
        word_ = argv_[k_];
        inline_value_.reset();
        if (const std::size_t eq = word_.find('='); word_.starts_with("--") && eq != std::string_view::npos) {
            inline_value_ = word_.substr(eq + 1);
            word_ = word_.substr(0, eq);
        }
        return true;
    }

    // The option's name (without "=value"), or the plain word.
    std::string_view word() const { return word_; }
    bool is_option() const { return word_.starts_with("-") && word_ != "-"; }

    // The option's value: after "=", or the next word.
    std::string value() {
        if (inline_value_) return std::string(*inline_value_);
        if (k_ + 1 >= argc_) throw std::invalid_argument(std::string(word_) + " needs a value");
        return argv_[++k_];
    }

    // A flag: true, or an error when it was given a value.
    bool flag() const {
        if (inline_value_) throw std::invalid_argument(std::string(word_) + " takes no value");
        return true;
    }

    [[noreturn]] void unknown() const {
        throw std::invalid_argument("unknown option \"" + std::string(word_) + "\"");
    }

private:
    int argc_;
    char** argv_;
    int k_ = 0;
    std::string_view word_;
    std::optional<std::string_view> inline_value_;
};

}  // namespace tools
