// A register bus for the platform tests: plain register memory that starts
// as each test presets it (0 elsewhere) and logs every access in order.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace platform_test {

struct Access {
    bool write;
    std::uint32_t address;
    unsigned size;
    std::uint32_t value;
    bool operator==(const Access&) const = default;
};

class RecordingBus {
public:
    void reset();

    // Register content without logging, by device address or by register.
    void preset(std::uint32_t address, std::uint32_t value);
    void preset(const void* reg, std::uint32_t value);
    std::uint32_t peek(std::uint32_t address) const;
    std::uint32_t peek(const void* reg) const;

    const std::vector<Access>& log() const { return log_; }
    std::vector<Access> writes() const;
    // Accesses to one register, in order.
    std::vector<Access> at(const void* reg) const;
    bool touched(const void* reg) const { return !at(reg).empty(); }
    bool written(const void* reg) const;
    void clear_log() { log_.clear(); }

    std::uint32_t read(std::uint32_t address, unsigned size);
    void write(std::uint32_t address, unsigned size, std::uint32_t value);

private:
    std::map<std::uint32_t, std::uint32_t> words_;
    std::vector<Access> log_;
};

// The bus the register seam reaches; emptied before every test.
RecordingBus& bus();

std::uint32_t address_of(const void* reg);

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { bus().reset(); }
};

inline Access read_of(const void* reg, std::uint32_t value, unsigned size = 4) {
    return {false, address_of(reg), size, value};
}
inline Access write_of(const void* reg, std::uint32_t value, unsigned size = 4) {
    return {true, address_of(reg), size, value};
}

void PrintTo(const Access& a, std::ostream* os);

}  // namespace platform_test
