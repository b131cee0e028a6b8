// The serial lines of a trace as sigrok-cli's UART decoder reads them: the
// bytes on each channel, with the samples each spans. sigrok reads a Value
// Change Dump at one sample per time unit, so a trace at 1 ps is read
// downsampled to 10 MHz, about eleven samples a bit at 933,333 baud.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "programs.h"

namespace vcd_test {

inline constexpr std::uint64_t kSigrokDownsample = 100000;   // 1 ps -> 10 MHz
inline constexpr double kSigrokSampleSeconds = 1e-7;

struct UartByte {
    std::uint8_t value;
    std::uint64_t first_sample, last_sample;   // data bits, at 10 MHz
};

struct Decoded {
    int status = -1;
    std::string out;                           // what sigrok-cli printed
    std::vector<std::vector<UartByte>> bytes;  // per channel asked for
};

// One decoder per channel, in one run over the file.
inline Decoded sigrok_uart(const std::string& vcd, const std::vector<std::string>& channels) {
    std::vector<std::string> argv = {QUARNEL_SIGROK_CLI, "-I", "vcd:downsample=" + std::to_string(kSigrokDownsample),
                                     "-i", vcd};
    for (const std::string& c : channels) {
        argv.push_back("-P");
        argv.push_back("uart:rx=" + c + ":baudrate=933333");
    }
    for (const char* a : {"-A", "uart=rx-data", "--protocol-decoder-samplenum"}) argv.push_back(a);
    const test_programs::Printed p = test_programs::run_program(argv);
    Decoded d;
    d.status = p.status;
    d.out = p.out;
    d.bytes.resize(channels.size());
    std::istringstream lines(p.out);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long from = 0, to = 0;
        unsigned decoder = 0, value = 0;
        char tail = 0;
        if (std::sscanf(line.c_str(), "%llu-%llu uart-%u: %2x%c", &from, &to, &decoder, &value, &tail) == 4 &&
            decoder >= 1 && decoder <= channels.size())
            d.bytes[decoder - 1].push_back({static_cast<std::uint8_t>(value), from, to});
    }
    return d;
}

}  // namespace vcd_test
