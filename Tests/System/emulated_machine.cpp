/*
 * Runs the firmware ELF in the emulator behind Machine and lists it beside the host build, so
 * tests parameterised over machines() run on both. Buffer and index come from emulated memory, at
 * addresses looked up by symbol name.
 */
#include <stdexcept>

#include "emulator/emulator.h"
#include "machines.h"

namespace bench {
namespace {

// The real image, booted from its reset vector on the emulated board.
class EmulatedMachine final : public Machine {
public:
    explicit EmulatedMachine(Inputs inputs)
        : emu_(QUARNEL_FIRMWARE_ELF, make_config(std::move(inputs))),
          results_(emu_.address_of("Results")),
          results_pointer_(emu_.address_of("ResultsPointer")) {}

    std::string name() const override { return "Image"; }
    board::Board& board() override { return emu_.board(); }
    void run_for_seconds(double seconds) override { emu_.run_for_seconds(seconds); }
    bool run_until_tick(const std::function<bool()>& condition, board::Tick limit) override {
        return emu_.run_until(condition, limit);
    }
    // 32768 records of two bytes each; the size is fixed here, not taken from the symbol.
    std::vector<std::uint8_t> buffer() override { return emu_.read_bytes(results_, 65536); }
    std::int32_t index() override { return static_cast<std::int32_t>(emu_.read_word(results_pointer_)); }

private:
    Instruments& instruments() override { return instruments_; }
    static emulator::EmulatorConfig make_config(Inputs inputs) {
        emulator::EmulatorConfig c;
        c.inputs = std::move(inputs);
        return c;
    }
    emulator::Emulator emu_;
    std::uint32_t results_;
    std::uint32_t results_pointer_;
    // Must stay declared after emu_: members are built in declaration order, and this one needs
    // its board.
    Instruments instruments_{emu_.board()};
};

}  // namespace

// The names end up in gtest test names, so they must be unique and alphanumeric.
std::vector<NamedFactory> machines() {
    return {
        {"HostBuild", boot_host_build},
        {"Image", [](Inputs i) -> std::unique_ptr<Machine> { return std::make_unique<EmulatedMachine>(std::move(i)); }},
    };
}

}  // namespace bench
