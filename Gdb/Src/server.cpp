#include "gdb/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace gdb {
namespace {

// A debugger that stops reading its socket for this long is taken as gone,
// so that it cannot hold the board for ever.
constexpr int kSendTimeoutSeconds = 10;
// How long a refused debugger's first packet is waited for, while the board
// goes on; and how many are waited on at once (more are refused at once).
constexpr auto kRefusalWait = std::chrono::milliseconds(200);
constexpr std::size_t kMostRefusals = 8;
// What one wait reads of the debugger at most: a flood is taken in pieces,
// and the socket holds the rest back from its sender.
constexpr std::size_t kMostReadAtOnce = 64 * 1024;
// Packets kept while the core runs, for the halt (GDB sends none then: in
// all-stop mode it sends only Ctrl-C); more are dropped.
constexpr std::size_t kMostWaitingPackets = 64;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("GDB server: " + what + ": " + std::strerror(errno));
}

}  // namespace

Server::Server(DebugTarget& target, std::uint16_t port, const std::string& address, std::FILE* log)
    : target_(target), session_(target), log_(log) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1)
        throw std::runtime_error("GDB server: \"" + address + "\" is not an IPv4 address");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) fail("socket");
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(listener_);
        fail("cannot listen on " + address + " port " + std::to_string(port));
    }
    // Room for a burst of connections: the board takes them at its next look.
    if (::listen(listener_, 16) != 0) fail("listen");
    socklen_t len = sizeof at;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len);
    port_ = ntohs(at.sin_port);
}

Server::~Server() {
    for (const Refusal& r : refusals_) ::close(r.fd);
    if (client_ >= 0) ::close(client_);
    if (listener_ >= 0) ::close(listener_);
}

void Server::take_client(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);   // one small packet per round trip
    timeval t{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    client_ = fd;
    reader_ = PacketReader{};
    events_.clear();
    last_sent_.clear();
    session_ = Session(target_);
    attached_now_ = true;
    dropped_while_running_ = 0;
    free_running_ = halt_for_packet_ = false;
    if (log_) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        char ip[INET_ADDRSTRLEN] = "?";
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&from), &len) == 0) inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        std::fprintf(log_, "quarnel-emu: debugger attached from %s\n", ip);
        std::fflush(log_);
    }
}

// A connection while a debugger is attached waits, beside the board, for its
// first packet: it may be that debugger coming back, whose hang-up is seen
// only after it; if the place is free by then it is taken.
void Server::arrived(int fd) {
    if (client_ < 0) {
        take_client(fd);
    } else if (refusals_.size() < kMostRefusals) {
        refusals_.push_back({fd, std::chrono::steady_clock::now() + kRefusalWait});
    } else {
        refuse(fd);
    }
}

void Server::refuse(int fd) {
    // GDB opens with qSupported and shows the text of an "E." reply to it.
    // What came is read first: a socket closed on unread bytes resets the
    // connection, and GDB then shows only "Connection reset by peer".
    char drained[1024];
    for (int k = 0; k < 64 && ::recv(fd, drained, sizeof drained, MSG_DONTWAIT) > 0; ++k) {
    }
    const std::string no = "+" + frame("E.another debugger is attached to quarnel-emu; detach it first", false);
    [[maybe_unused]] const ssize_t ignored = ::send(fd, no.data(), no.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    if (log_) {
        std::fprintf(log_, "quarnel-emu: refused a second debugger; one is attached\n");
        std::fflush(log_);
    }
}

void Server::serve_refusals(const std::vector<short>& revents, bool timed_out_only) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<Refusal> waiting;
    for (std::size_t k = 0; k < refusals_.size(); ++k) {
        const Refusal r = refusals_[k];
        const bool spoke = !timed_out_only && k < revents.size() && (revents[k] & (POLLIN | POLLHUP | POLLERR));
        if (!spoke && now < r.until) {
            waiting.push_back(r);
            continue;
        }
        if (client_ < 0 && spoke) {
            // The place is free: this one is the debugger now, what it sent its first words.
            std::uint8_t first[4096];
            const ssize_t got = ::recv(r.fd, first, sizeof first, MSG_DONTWAIT);
            if (got > 0) {
                take_client(r.fd);
                reader_.feed(std::span<const std::uint8_t>(first, static_cast<std::size_t>(got)), fresh_);
                for (ReaderEvent& e : fresh_) queue(std::move(e), false);
                fresh_.clear();
                continue;
            }
        }
        refuse(r.fd);
    }
    refusals_ = std::move(waiting);
}

void Server::drop_client(const char* why, bool board_runs_on) {
    if (client_ < 0) return;
    ::close(client_);
    client_ = -1;
    events_.clear();
    free_running_ = halt_for_packet_ = false;
    target_.remove_all();
    if (log_) {
        std::fprintf(log_, "quarnel-emu: debugger %s%s\n", why, board_runs_on ? "; the board runs on" : "");
        std::fflush(log_);
    }
}

bool Server::hung_up() const {
    pollfd p{client_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void Server::queue(ReaderEvent&& e, bool running) {
    using K = ReaderEvent::Kind;
    if (running) {
        // Nothing was sent since the core resumed, so acks answer nothing; a
        // core running on its own answers as it goes, and a '-' asks again.
        if (e.kind == K::interrupt) halt_requested_ = true;
        if (e.kind == K::interrupt || e.kind == K::ack || (e.kind == K::nack && !free_running_)) return;
        std::size_t packets = 0;
        for (const ReaderEvent& w : events_) packets += w.kind != K::interrupt;
        if (packets >= kMostWaitingPackets) {
            if (dropped_while_running_++ == 0 && log_) {
                std::fprintf(log_, "quarnel-emu: the debugger keeps sending while the core runs; packets past %zu are dropped\n",
                             kMostWaitingPackets);
                std::fflush(log_);
            }
            return;
        }
    }
    const bool single = e.kind == K::ack || e.kind == K::nack || e.kind == K::interrupt;
    if (single && !events_.empty() && events_.back().kind == e.kind) return;   // one of a run is as good as many
    events_.push_back(std::move(e));
}

Server::Read Server::wait(int timeout_ms, bool running) {
    // A refusal's deadline ends the wait too.
    if (!refusals_.empty()) {
        const auto now = std::chrono::steady_clock::now();
        for (const Refusal& r : refusals_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(r.until - now).count() + 1;
            const int ms = left < 0 ? 0 : static_cast<int>(left);
            if (timeout_ms < 0 || ms < timeout_ms) timeout_ms = ms;
        }
    }
    std::vector<pollfd> fds{{client_, POLLIN, 0}, {listener_, POLLIN, 0}};   // a negative fd is left out
    for (const Refusal& r : refusals_) fds.push_back({r.fd, POLLIN, 0});
    int n = 0;
    if (stop_ && timeout_ms != 0) {
        // The stop signals held off from the look at the flag into the wait,
        // so that one coming in between ends the wait rather than being missed.
        sigset_t held, before;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &held, &before);
        if (*stop_) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            return Read::signal;
        }
        timespec t{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        n = ::ppoll(fds.data(), fds.size(), timeout_ms < 0 ? nullptr : &t, &before);
        const int error = errno;
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        errno = error;
        // A signal that came with a packet (GDB's `shell kill`, then its
        // detach as it quits) is not delivered by a ppoll that finds the
        // packet, only once the mask is back: it ends the wait all the same,
        // before the packet is acted on.
        if (stopping()) return Read::signal;
    } else {
        n = ::poll(fds.data(), fds.size(), timeout_ms);
    }
    if (n < 0 && errno == EINTR) return Read::signal;
    if (n < 0) fail("poll");
    Read result = Read::ok;
    // The debugger first: a hang-up it sent before a new connection is seen
    // before that connection, which can then take its place.
    if (client_ >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        std::uint8_t buffer[4096];
        for (std::size_t taken = 0; taken < kMostReadAtOnce;) {
            const ssize_t got = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (got <= 0) {
                drop_client("went away", !stopping());
                result = Read::gone;
                break;
            }
            reader_.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)), fresh_);
            for (ReaderEvent& e : fresh_) queue(std::move(e), running);
            fresh_.clear();
            taken += static_cast<std::size_t>(got);
        }
    }
    std::vector<short> revents;
    for (std::size_t k = 2; k < fds.size(); ++k) revents.push_back(fds[k].revents);
    serve_refusals(revents, false);
    if (fds[1].revents & POLLIN) {
        for (int k = 0; k < 16; ++k) {   // all that wait, up to a burst's worth
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            arrived(fd);
        }
    }
    return result;
}

void Server::send_raw(const std::string& bytes) {
    std::size_t at = 0;
    while (client_ >= 0 && at < bytes.size()) {
        const ssize_t n = ::send(client_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            drop_client("stopped listening");
            return;
        }
        at += static_cast<std::size_t>(n);
    }
}

void Server::send_packet(const std::string& payload) {
    last_sent_ = frame(payload);
    send_raw(last_sent_);
}

Server::Resume Server::halted(const Stop& stop) {
    for (const std::string& p : session_.stopped(stop)) send_packet(p);
    halt_requested_ = false;   // this halt answers it
    attached_now_ = false;
    // A core running on its own halts for what GDB sends and runs on after
    // it; halted for any other reason, it stays so.
    const bool run_on = free_running_ && halt_for_packet_;
    halt_for_packet_ = false;
    free_running_ = run_on;
    for (;;) {
        if (client_ < 0) {
            events_.clear();
            // Nobody to wait for once a debugger has been and gone.
            if (wait(-1, false) == Read::signal) return Resume::stop;   // SIGINT or SIGTERM while we wait
            if (client_ >= 0) {
                session_.set_last_stop(stop);
                halt_requested_ = attached_now_ = false;   // the core is halted for it already
            }
            continue;
        }
        while (!events_.empty() && client_ >= 0) {
            // What came with the signal or after it is not served.
            if (stopping()) return signalled();
            ReaderEvent e = std::move(events_.front());
            events_.pop_front();
            switch (e.kind) {
                case ReaderEvent::Kind::ack: break;
                case ReaderEvent::Kind::interrupt:
                    // GDB may send Ctrl-C just before it resumes the core (the
                    // key was pressed as it did): it halts the next run.
                    halt_requested_ = true;
                    break;
                case ReaderEvent::Kind::nack:
                    if (!last_sent_.empty()) send_raw(last_sent_);
                    break;
                case ReaderEvent::Kind::bad_checksum:
                    if (session_.acks()) send_raw("-");
                    break;
                case ReaderEvent::Kind::overlong:
                    // Sent again it would be as long: received, and refused.
                    if (session_.acks()) send_raw("+");
                    send_packet("E.packet longer than the " + std::to_string(kMaxPayload) +
                                " bytes quarnel-emu takes (PacketSize)");
                    break;
                case ReaderEvent::Kind::packet: {
                    if (session_.acks()) send_raw("+");
                    const Outcome o = session_.handle(e.payload);
                    for (const std::string& r : o.replies) send_packet(r);
                    switch (o.action) {
                        case Action::none: break;
                        case Action::resume: free_running_ = false; resuming(); return Resume::run;
                        case Action::step: free_running_ = false; resuming(); return Resume::step;
                        case Action::release: free_running_ = true; break;
                        case Action::hold: free_running_ = false; break;
                        case Action::detach:
                            drop_client("detached");
                            return Resume::run;
                        case Action::kill:
                            drop_client("killed the board", false);
                            return Resume::kill;
                    }
                    break;
                }
            }
        }
        if (client_ < 0) return Resume::run;   // went away while we wrote
        if (free_running_ && events_.empty()) return Resume::run;
        switch (wait(-1, false)) {
            case Read::ok: break;
            case Read::gone: return stopping() ? Resume::gone : Resume::run;
            case Read::signal: return signalled();
        }
    }
}

Server::Resume Server::signalled() {
    // One that hung up as the signal came is not said to be cut off.
    const bool gone = hung_up();
    drop_client(gone ? "went away" : "cut off: quarnel-emu is stopping", false);
    return gone ? Resume::gone : Resume::cut_off;
}

// What came behind the packet that resumes the core is taken as if it came
// while the core runs: Ctrl-C with it (GDB's, pressed as it continued) halts it.
void Server::resuming() {
    std::deque<ReaderEvent> behind;
    behind.swap(events_);
    for (ReaderEvent& e : behind) queue(std::move(e), true);
}

bool Server::poll() {
    // The run is about to end for a stop signal: nothing the debugger sent
    // halts the core for it first (GDB's detach as it quits, say).
    if (stopping()) return false;
    wait(0, true);
    if (attached_now_) {
        attached_now_ = false;
        return true;   // a debugger arriving halts the core, as a probe does
    }
    // A core running on its own halts for each packet and runs on after it.
    if (client_ >= 0 && free_running_ && !events_.empty()) {
        halt_for_packet_ = true;
        return true;
    }
    return client_ >= 0 && halt_requested_;
}

}  // namespace gdb
