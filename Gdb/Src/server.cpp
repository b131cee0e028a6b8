#include "gdb/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
// How long a refused debugger's first packet is waited for.
constexpr int kRefusalWaitMs = 200;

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
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) fail("socket");
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(listener_);
        fail("cannot listen on " + address + " port " + std::to_string(port));
    }
    if (::listen(listener_, 2) != 0) fail("listen");
    socklen_t len = sizeof at;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len);
    port_ = ntohs(at.sin_port);
}

Server::~Server() {
    if (client_ >= 0) ::close(client_);
    if (listener_ >= 0) ::close(listener_);
}

void Server::accept_client() {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (fd < 0) return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);   // one small packet per round trip
    timeval t{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    client_ = fd;
    reader_ = PacketReader{};
    events_.clear();
    last_sent_.clear();
    session_ = Session(target_);
    halt_requested_ = false;
    if (log_) {
        char ip[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        std::fprintf(log_, "quarnel-emu: debugger attached from %s\n", ip);
        std::fflush(log_);
    }
}

void Server::refuse_client() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // GDB opens with qSupported and shows the text of an "E." reply to it.
    // The reply waits for that packet (briefly: the board waits meanwhile),
    // and what came is read first: a socket closed on unread bytes resets
    // the connection, and GDB then shows only "Connection reset by peer".
    pollfd first{fd, POLLIN, 0};
    if (::poll(&first, 1, kRefusalWaitMs) > 0) {
        char drained[1024];
        while (::recv(fd, drained, sizeof drained, MSG_DONTWAIT) > 0) {
        }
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

void Server::drop_client(const char* why, bool board_runs_on) {
    if (client_ < 0) return;
    ::close(client_);
    client_ = -1;
    events_.clear();
    target_.remove_all();
    if (log_) {
        std::fprintf(log_, "quarnel-emu: debugger %s%s\n", why, board_runs_on ? "; the board runs on" : "");
        std::fflush(log_);
    }
}

Server::Read Server::read_some(int timeout_ms) {
    pollfd fds[2] = {{client_, POLLIN, 0}, {listener_, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) return Read::signal;
    if (n <= 0) return Read::ok;
    if (fds[1].revents & POLLIN) refuse_client();
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return Read::ok;
    std::uint8_t buffer[4096];
    const ssize_t got = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) {
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return Read::ok;
        return Read::gone;
    }
    reader_.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)), events_);
    return Read::ok;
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
    for (;;) {
        if (client_ < 0) {
            if (!events_.empty()) events_.clear();
            // Nobody to wait for once a debugger has been and gone.
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0) {
                if (errno == EINTR) return Resume::kill;   // SIGINT or SIGTERM while we wait
                fail("poll");
            }
            if (p.revents & POLLIN) {
                accept_client();
                session_.set_last_stop(stop);
            }
            continue;
        }
        while (!events_.empty() && client_ >= 0) {
            ReaderEvent e = std::move(events_.front());
            events_.erase(events_.begin());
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
                case ReaderEvent::Kind::overlong:
                    if (session_.acks()) send_raw("-");
                    break;
                case ReaderEvent::Kind::packet: {
                    if (session_.acks()) send_raw("+");
                    const Outcome o = session_.handle(e.payload);
                    for (const std::string& r : o.replies) send_packet(r);
                    switch (o.action) {
                        case Action::none: break;
                        case Action::resume: return Resume::run;
                        case Action::step: return Resume::step;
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
        switch (read_some(-1)) {
            case Read::ok: break;
            case Read::gone: drop_client("went away"); return Resume::run;
            case Read::signal: drop_client("cut off: quarnel-emu is stopping", false); return Resume::kill;
        }
    }
}

bool Server::poll() {
    if (client_ < 0) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            accept_client();
            return true;   // a debugger arriving halts the core, as a probe does
        }
        return false;
    }
    if (read_some(0) == Read::gone) {
        drop_client("went away");
        return false;
    }
    for (auto it = events_.begin(); it != events_.end();) {
        if (it->kind == ReaderEvent::Kind::interrupt) {
            halt_requested_ = true;
            it = events_.erase(it);
        } else {
            ++it;   // anything else waits for the halt
        }
    }
    return halt_requested_;
}

}  // namespace gdb
