// A debugger's end of the remote protocol, small enough to send what GDB
// never would: bad checksums, broken packets, Ctrl-C at any moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gdb/packet.h"

namespace gdb_test {

class RemoteClient {
public:
    // Connects to 127.0.0.1:port; throws std::runtime_error.
    explicit RemoteClient(std::uint16_t port);
    ~RemoteClient();
    RemoteClient(const RemoteClient&) = delete;
    RemoteClient& operator=(const RemoteClient&) = delete;

    void send_raw(const std::string& bytes);
    // Frames and sends a packet; returns the reply's payload after the
    // server's '+' (in acknowledged mode). O packets are collected in
    // `console`. Nothing when the server closed the connection or said
    // nothing within the (generous) wait.
    std::optional<std::string> ask(const std::string& payload);
    // The next event from the server: an ack, or a whole packet.
    std::optional<gdb::ReaderEvent> next();
    // True once the server has closed its end.
    bool closed();

    bool acks = true;
    std::string console;   // text of O packets seen so far

private:
    bool fill(int timeout_ms);

    int fd_ = -1;
    gdb::PacketReader reader_;
    std::vector<gdb::ReaderEvent> events_;
    bool eof_ = false;
};

}  // namespace gdb_test
