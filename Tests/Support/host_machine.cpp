/*
 * Puts the host build behind Machine: time advances through bench_.runner, while buffer() and
 * index() read the globals Results and ResultsPointer directly.
 */
#include <cstring>

#include "bench.h"
#include "machine.h"
#include "main.h"

namespace bench {
namespace {

class HostMachine final : public Machine {
public:
    explicit HostMachine(const Inputs& inputs) {
        // Connected before boot(), so whatever the firmware samples while booting already comes
        // from these inputs.
        connect(bench_.board, inputs);
        bench_.runner.boot();
    }

    std::string name() const override { return "HostBuild"; }
    board::Board& board() override { return bench_.board; }
    void run_for_seconds(double seconds) override { bench_.runner.run_for_seconds(seconds); }
    bool run_until_tick(const std::function<bool()>& condition, board::Tick limit) override {
        return bench_.runner.run_until(condition, limit);
    }
    std::vector<std::uint8_t> buffer() override {
        // A snapshot sized in bytes by sizeof, whatever the element type; running on changes
        // Results but not this copy.
        std::vector<std::uint8_t> copy(sizeof Results);
        std::memcpy(copy.data(), Results, sizeof Results);
        return copy;
    }
    std::int32_t index() override { return ResultsPointer; }

private:
    Instruments& instruments() override { return bench_.instruments; }
    Bench bench_;
};

}  // namespace

std::unique_ptr<Machine> boot_host_build(Inputs inputs) {
    return std::make_unique<HostMachine>(inputs);
}

}  // namespace bench
