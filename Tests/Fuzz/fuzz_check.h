// What a fuzz target says when a parser accepted an input it should not
// have, or made something of it that cannot be: a message and an abort,
// which libFuzzer (or the replay driver under ctest) reports as a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                                       \
    do {                                                                 \
        if (!(condition)) {                                              \
            std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__,  \
                         __LINE__, #condition);                          \
            std::fprintf(stderr, __VA_ARGS__);                           \
            std::fputc('\n', stderr);                                    \
            std::abort();                                                \
        }                                                                \
    } while (false)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
