// GDB's remote protocol over TCP, for one debugger at a time. The run loop
// that owns the target calls halted() whenever the core stops (it serves
// the debugger until it resumes the core) and poll() now and then while the
// core runs (Ctrl-C, a debugger that left, a new one arriving).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gdb/packet.h"
#include "gdb/session.h"
#include "gdb/target.h"

namespace gdb {

class Server {
public:
    // Listens on `address` (127.0.0.1 unless asked) at `port`, 0 for any
    // free one; throws std::runtime_error. Notes (who attached, who was
    // refused) go to `log`, if given.
    Server(DebugTarget& target, std::uint16_t port, const std::string& address = "127.0.0.1",
           std::FILE* log = nullptr);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }
    bool attached() const { return client_ >= 0; }

    enum class Resume { run, step, kill };
    // Waits for a debugger if none is attached, answers it until it resumes
    // the core; a debugger that leaves (or detaches) lets the board run on.
    // A signal (SIGINT, SIGTERM) while it waits gives `kill`.
    Resume halted(const Stop& stop);

    // Looks at the sockets without waiting; true when the core should halt
    // now (Ctrl-C, or a debugger just attached).
    bool poll();

private:
    void accept_client();
    void refuse_client();
    void drop_client(const char* why, bool board_runs_on = true);
    enum class Read { ok, gone, signal };
    Read read_some(int timeout_ms);
    void send_packet(const std::string& payload);
    void send_raw(const std::string& bytes);

    DebugTarget& target_;
    Session session_;
    PacketReader reader_;
    std::vector<ReaderEvent> events_;
    std::string last_sent_;   // for a '-'
    std::FILE* log_;
    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    bool halt_requested_ = false;
};

}  // namespace gdb
