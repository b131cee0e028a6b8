// The emulated board as a debug target: GDB's registers and memory map over
// the emulator, and the server driven from the emulator's run loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "emulator/emulator.h"
#include "gdb/server.h"
#include "gdb/target.h"

namespace gdb {

// Thrown out of the emulator's run when the debugger kills the board, or a
// signal (SIGINT, SIGTERM) comes while the core is halted; what() says which
// and, for a signal, whether a debugger held the core.
struct Killed : std::runtime_error {
    enum class By { debugger, signal };
    Killed(By by, const char* what) : std::runtime_error(what), by(by) {}
    By by;
};

class BoardTarget final : public DebugTarget, public emulator::Debugger {
public:
    // Listens at once; the core halts before its next instruction and
    // waits there for a debugger.
    BoardTarget(emulator::Emulator& emulator, std::uint16_t port, const std::string& address = "127.0.0.1",
                std::FILE* log = nullptr);
    ~BoardTarget();

    std::uint16_t port() const { return server_.port(); }
    void stop_on(const volatile std::sig_atomic_t* flag) { server_.stop_on(flag); }
    bool attached() const { return server_.attached(); }
    // Wall-clock seconds the core has spent halted here, so that a front end
    // paced to the wall clock does not catch up in a burst afterwards.
    double halted_wall_seconds() const { return halted_wall_; }

    std::optional<std::uint64_t> read_register(int n) override;
    bool write_register(int n, std::uint64_t value) override;
    bool read_memory(std::uint32_t address, std::span<std::uint8_t> to) override;
    bool write_memory(std::uint32_t address, std::span<const std::uint8_t> from) override;
    std::vector<MemoryRegion> memory_map() const override;
    bool erase_flash(std::uint32_t address, std::uint32_t length) override;
    bool program_flash(std::uint32_t address, std::span<const std::uint8_t> data) override;
    void flash_done() override;
    bool insert(BreakKind kind, std::uint32_t address, std::uint32_t length) override;
    bool remove(BreakKind kind, std::uint32_t address, std::uint32_t length) override;
    void remove_all() override;
    void power_on_reset() override;
    std::string describe_state() override;
    std::string unmodelled() override;
    std::optional<std::string> peripheral(std::string_view name) override;
    std::string peripheral_hint(std::string_view name) override;

    Resume stopped(const emulator::DebugStop& stop) override;
    bool poll() override;

private:
    Stop translate(const emulator::DebugStop& stop);

    emulator::Emulator& emulator_;
    Server server_;
    bool interrupt_ = false;   // the last halt asked for came from Ctrl-C
    double halted_wall_ = 0;
};

}  // namespace gdb
