/*
 * Simulates device registers as plain memory: the two seam functions at the end forward each
 * access to one shared bus, which updates aligned 32-bit words in a map and appends the access to
 * a log. Tests fill and inspect the words with preset and peek, which leave the log alone, then
 * compare the log or search it by register. Words and log persist in that single instance until
 * reset, so a test that skips it sees what ran before.
 */
#include "recording_bus.h"

#include <iomanip>
#include <ostream>

#include "register_seam.h"

namespace platform_test {

void RecordingBus::reset() {
    words_.clear();
    log_.clear();
}

// The low two address bits are dropped and the whole word is replaced, even when the address names
// a single byte.
void RecordingBus::preset(std::uint32_t address, std::uint32_t value) { words_[address & ~3u] = value; }
void RecordingBus::preset(const void* reg, std::uint32_t value) { preset(address_of(reg), value); }

std::uint32_t RecordingBus::peek(std::uint32_t address) const {
    auto it = words_.find(address & ~3u);
    return it == words_.end() ? 0u : it->second;
}
std::uint32_t RecordingBus::peek(const void* reg) const { return peek(address_of(reg)); }

std::vector<Access> RecordingBus::writes() const {
    std::vector<Access> out;
    for (const auto& a : log_)
        if (a.write) out.push_back(a);
    return out;
}

std::vector<Access> RecordingBus::at(const void* reg) const {
    // The match is on the exact address, so a byte access at offset 3 is not found under the
    // address of its word.
    const std::uint32_t address = address_of(reg);
    std::vector<Access> out;
    for (const auto& a : log_)
        if (a.address == address) out.push_back(a);
    return out;
}

bool RecordingBus::written(const void* reg) const {
    for (const auto& a : at(reg))
        if (a.write) return true;
    return false;
}

// Byte and half-word accesses reach their lanes of the aligned word.
std::uint32_t RecordingBus::read(std::uint32_t address, unsigned size) {
    const unsigned shift = (address & 3u) * 8u;
    // Four bytes are a case apart because shifting a 32-bit value by 32 is undefined; one byte
    // gives 0xFF.
    const std::uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8u)) - 1u);
    const std::uint32_t value = (peek(address) >> shift) & mask;
    log_.push_back({false, address, size, value});
    return value;
}

void RecordingBus::write(std::uint32_t address, unsigned size, std::uint32_t value) {
    const unsigned shift = (address & 3u) * 8u;
    const std::uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8u)) - 1u);
    std::uint32_t& word = words_[address & ~3u];
    // Only the addressed lane changes: byte 0x50 at offset 3 is shifted by 24 and turns 0xAAAAAAAA
    // into 0x50AAAAAA.
    word = (word & ~(mask << shift)) | ((value & mask) << shift);
    // The value is logged unshifted, so an expected byte write is 0x50 whichever lane it lands in.
    log_.push_back({true, address, size, value & mask});
}

RecordingBus& bus() {
    static RecordingBus instance;
    return instance;
}

std::uint32_t address_of(const void* reg) { return quarnel::seam::device_address(reg); }

void PrintTo(const Access& a, std::ostream* os) {
    *os << (a.write ? "write " : "read ") << std::hex << "0x" << std::setw(8) << std::setfill('0') << a.address
        << " size " << std::dec << a.size << " value 0x" << std::hex << a.value << std::dec;
}

}  // namespace platform_test

namespace quarnel::seam {

std::uint32_t bus_read(std::uint32_t device_address, unsigned size) {
    return platform_test::bus().read(device_address, size);
}

void bus_write(std::uint32_t device_address, unsigned size, std::uint32_t value) {
    platform_test::bus().write(device_address, size, value);
}

}  // namespace quarnel::seam
