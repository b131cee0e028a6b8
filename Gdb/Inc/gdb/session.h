// The commands of GDB's remote protocol against a DebugTarget, one packet
// payload in, the payloads to send back out. No I/O here: the server moves
// the bytes, and tests drive a session directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gdb/target.h"

namespace gdb {

enum class Action {
    none,       // stay halted, keep serving
    resume,     // continue
    step,       // one instruction
    detach,     // the debugger leaves; the board runs on
    kill,       // the debugger ends the emulator
    release,    // the core runs on its own, GDB waiting for no stop (monitor resume)
    hold,       // a core that runs on its own stays halted (monitor halt)
};

struct Outcome {
    std::vector<std::string> replies;   // payloads, in order
    Action action = Action::none;
};

class Session {
public:
    explicit Session(DebugTarget& target);

    Outcome handle(std::string_view payload);

    // The core stopped: what to tell the debugger. Empty unless the debugger
    // resumed it and waits for a stop reply.
    std::vector<std::string> stopped(const Stop& stop);
    // What '?' answers, and the stop a fresh attachment sees.
    void set_last_stop(const Stop& stop) { last_stop_ = stop; }

    bool acks() const { return acks_; }   // false after QStartNoAckMode

    // Payloads that announce themselves as console output (O packets).
    static std::string console(std::string_view text);

private:
    std::string stop_reply(const Stop& stop) const;
    std::string read_registers();
    std::string write_registers(std::string_view hex);
    std::string read_register(std::string_view args);
    std::string write_register(std::string_view args);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args, bool binary);
    std::string breakpoint(std::string_view args, bool insert);
    std::string xfer(std::string_view args);
    Outcome resume(std::string_view args, Action action);
    Outcome vcont(std::string_view args);
    Outcome monitor(std::string_view hex);
    std::string flash_erase(std::string_view args);
    std::string flash_write(std::string_view args);
    std::string supported(std::string_view features);
    void restart();

    DebugTarget* target_;
    Stop last_stop_;
    bool acks_ = true;
    bool extended_ = false;   // after '!': a kill leaves the server for another `run`
    bool waiting_ = false;
    bool swbreak_ = false, hwbreak_ = false;   // the debugger takes these stop reasons
};

}  // namespace gdb
