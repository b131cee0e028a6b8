// GDB's remote protocol over TCP, for one debugger at a time. The run loop
// that owns the target calls halted() whenever the core stops (it serves
// the debugger until it resumes the core) and poll() now and then while the
// core runs (Ctrl-C, a debugger that left, a new one arriving).
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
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
    // A flag the front end's SIGINT and SIGTERM handlers set: while it is
    // set the server waits for nothing, as if the signal had just come.
    void stop_on(const volatile std::sig_atomic_t* flag) { stop_ = flag; }
    bool attached() const { return client_ >= 0; }

    enum class Resume { run, step, kill, stop, cut_off, gone };
    // Waits for a debugger if none is attached, answers it until it resumes
    // the core; a debugger that leaves (or detaches) lets the board run on,
    // one that kills it gives `kill`. A signal (SIGINT, SIGTERM) while it
    // waits gives `stop`, or `cut_off` when it cut a debugger off, or `gone`
    // when the debugger hung up as it came. The signal goes before whatever
    // the debugger sent with it: the board does not run on.
    Resume halted(const Stop& stop);

    // Looks at the sockets without waiting; true when the core should halt
    // now (Ctrl-C, or a debugger just attached); never once a stop signal
    // has come, as the run then ends.
    bool poll();

private:
    struct Refusal {
        int fd;
        std::chrono::steady_clock::time_point until;   // when to refuse without its first packet
    };
    void take_client(int fd);
    void arrived(int fd);
    void serve_refusals(const std::vector<short>& revents, bool timed_out_only);
    void refuse(int fd);
    void drop_client(const char* why, bool board_runs_on = true);
    bool hung_up() const;   // the debugger has closed its end
    bool stopping() const { return stop_ && *stop_; }
    Resume signalled();     // the debugger cut off or gone, as the signal ends the run
    enum class Read { ok, gone, signal };
    // Waits up to `timeout_ms` (-1: until something comes) for the debugger,
    // new ones and those being refused; `running` says the core runs.
    Read wait(int timeout_ms, bool running);
    void queue(ReaderEvent&& e, bool running);
    void resuming();
    void send_packet(const std::string& payload);
    void send_raw(const std::string& bytes);

    DebugTarget& target_;
    Session session_;
    PacketReader reader_;
    std::vector<ReaderEvent> fresh_;   // what the reader gives, before it is queued
    std::deque<ReaderEvent> events_;
    std::vector<Refusal> refusals_;
    std::string last_sent_;   // for a '-'
    std::FILE* log_;
    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    const volatile std::sig_atomic_t* stop_ = nullptr;
    bool halt_requested_ = false;
    bool attached_now_ = false;        // a debugger attached since the last halt
    std::size_t dropped_while_running_ = 0;
    bool free_running_ = false;     // monitor resume: the core runs, GDB waits for no stop
    bool halt_for_packet_ = false;  // the last halt came to serve a packet of GDB's
};

}  // namespace gdb
