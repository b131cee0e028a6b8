/*
 * Bytes from the socket go through the packet reader into a queue of events, which next() hands
 * out one at a time and ask() narrows down to one reply. Only fill() reads the socket; once it
 * meets the end or an error, eof_ stays set and no more is read, though events already queued can
 * still be taken.
 */
#include "remote_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace gdb_test {
namespace {
// Long enough for any emulated stop on a loaded machine; only a server that
// does not answer at all waits this long.
constexpr int kWaitMs = 20000;
}  // namespace

RemoteClient::RemoteClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    // Small packets and the lone '+' go out at once instead of waiting for earlier data to be
    // acknowledged.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RemoteClient::~RemoteClient() {
    if (fd_ >= 0) ::close(fd_);
}

void RemoteClient::send_raw(const std::string& bytes) {
    // With MSG_NOSIGNAL a closed connection gives an error here, not a SIGPIPE that would end the
    // test program.
    [[maybe_unused]] const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// False means silence or the end, and eof_ tells which. True means only that bytes came: half a
// packet adds no event.
bool RemoteClient::fill(int timeout_ms) {
    if (eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    reader_.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), events_);
    return true;
}

std::optional<gdb::ReaderEvent> RemoteClient::next() {
    while (events_.empty())
        if (!fill(kWaitMs)) return std::nullopt;
    gdb::ReaderEvent e = std::move(events_.front());
    events_.erase(events_.begin());
    return e;
}

std::optional<std::string> RemoteClient::ask(const std::string& payload) {
    send_raw(gdb::frame(payload));
    for (;;) {
        const auto e = next();
        if (!e) return std::nullopt;
        if (e->kind != gdb::ReaderEvent::Kind::packet) continue;   // its '+'
        if (acks) send_raw("+");
        // Console text comes as 'O' and hex digits: "O4869" adds "Hi". "OK" is a reply, and so is
        // a lone "O".
        if (e->payload.size() > 1 && e->payload[0] == 'O' && e->payload != "OK") {
            const auto text = gdb::from_hex(e->payload.substr(1));
            if (text) console.append(text->begin(), text->end());
            continue;
        }
        return e->payload;
    }
}

bool RemoteClient::closed() {
    while (fill(kWaitMs)) {
    }
    return eof_;
}

}  // namespace gdb_test
