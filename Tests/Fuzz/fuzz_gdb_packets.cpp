// Whatever a debugger's socket delivers: the packet reader gives the same
// events however the bytes are split, never a packet over the size we
// accept, and each payload framed again reads back as itself; the commands
// then answer each packet without a reply over that size, against a target
// of plain memory and registers.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "gdb/description.h"
#include "gdb/packet.h"
#include "gdb/session.h"

namespace {

// Memory at 0x20000000 and flash at 0x08000000, 4 KiB each.
class PlainTarget final : public gdb::DebugTarget {
public:
    std::optional<std::uint64_t> read_register(int n) override {
        if (n < 0 || n >= gdb::kRegisterCount) return std::nullopt;
        return regs_[static_cast<std::size_t>(n)];
    }
    bool write_register(int n, std::uint64_t value) override {
        if (n < 0 || n >= gdb::kRegisterCount) return false;
        regs_[static_cast<std::size_t>(n)] = value;
        return true;
    }
    // The whole span must lie in one of the two memories. RAM is tried first, then flash, and a
    // failed read leaves the caller's buffer untouched.
    bool read_memory(std::uint32_t address, std::span<std::uint8_t> to) override {
        std::uint8_t* from = at(ram_, kRam, address, to.size());
        if (!from) from = at(flash_, kFlash, address, to.size());
        if (!from) return false;
        if (!to.empty()) std::memcpy(to.data(), from, to.size());
        return true;
    }
    // Only RAM takes plain writes; an address in flash is refused, so flash changes through
    // erase_flash and program_flash alone.
    bool write_memory(std::uint32_t address, std::span<const std::uint8_t> from) override {
        std::uint8_t* to = at(ram_, kRam, address, from.size());
        if (!to) return false;
        std::memcpy(to, from.data(), from.size());
        return true;
    }
    std::vector<gdb::MemoryRegion> memory_map() const override {
        return {{gdb::MemoryRegion::Type::flash, kFlash, kSize, 0x400}, {gdb::MemoryRegion::Type::ram, kRam, kSize, 0}};
    }
    // Erased bytes read 0xFF, which leaves every bit for program_flash to clear. The length is
    // checked by at() before anything is set.
    bool erase_flash(std::uint32_t address, std::uint32_t length) override {
        std::uint8_t* to = at(flash_, kFlash, address, length);
        if (to) std::memset(to, 0xFF, length);
        return to != nullptr;
    }
    // Programming can clear bits but not set them, as in real flash: 0xF0 over an erased 0xFF
    // gives 0xF0, and 0x0F over that gives 0x00.
    bool program_flash(std::uint32_t address, std::span<const std::uint8_t> data) override {
        std::uint8_t* to = at(flash_, kFlash, address, data.size());
        if (!to) return false;
        for (std::size_t k = 0; k < data.size(); ++k) to[k] &= data[k];
        return true;
    }
    void flash_done() override {}
    // The first 63 insertions succeed and later ones are refused until remove_all sets the count
    // back; remove does not lower it.
    bool insert(gdb::BreakKind, std::uint32_t, std::uint32_t) override { return ++points_ < 64; }
    bool remove(gdb::BreakKind, std::uint32_t, std::uint32_t) override { return true; }
    void remove_all() override { points_ = 0; }
    // Registers alone are cleared; RAM and flash keep what earlier packets put there.
    void power_on_reset() override { regs_.fill(0); }
    std::string describe_state() override { return "pc 0"; }

private:
    static constexpr std::uint32_t kRam = 0x20000000, kFlash = 0x08000000, kSize = 0x1000;
    // Gives a pointer to n bytes at address, or null unless all of them fit. The tests run in this
    // order so that neither subtraction can wrap. For 16 bytes the last offset taken is 0xFF0, as
    // 0x1000 - 0x10 = 0xFF0; 0xFF1 is refused.
    static std::uint8_t* at(std::array<std::uint8_t, kSize>& m, std::uint32_t base, std::uint32_t address,
                            std::size_t n) {
        if (address < base || n > kSize || address - base > kSize - n) return nullptr;
        return m.data() + (address - base);
    }
    std::array<std::uint64_t, gdb::kRegisterCount> regs_{};
    std::array<std::uint8_t, kSize> ram_{}, flash_{};
    unsigned points_ = 0;
};

bool same(const gdb::ReaderEvent& a, const gdb::ReaderEvent& b) { return a.kind == b.kind && a.payload == b.payload; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::vector<gdb::ReaderEvent> whole, split;
    gdb::PacketReader one, many;
    one.feed(bytes, whole);
    // The first byte picks a chunk size for the second reading.
    const std::size_t chunk = size ? 1 + data[0] % 7 : 1;
    // A first byte of 9 gives chunks of 1 + 9 % 7 = 3, so 7 bytes arrive as 3, 3 and 1. A packet
    // can thus be cut at its start, inside its payload or in its checksum.
    for (std::size_t at = 0; at < size; at += chunk) many.feed(bytes.subspan(at, std::min(chunk, size - at)), split);
    // The counts must agree before the events are compared, as the loop below indexes both lists
    // by the length of one.
    FUZZ_CHECK(whole.size() == split.size(), "%zu events whole, %zu split", whole.size(), split.size());
    for (std::size_t k = 0; k < whole.size(); ++k) FUZZ_CHECK(same(whole[k], split[k]), "event %zu differs", k);

    // One session and one target serve all packets of an input, so a packet meets the registers,
    // memory and break count that earlier ones left.
    PlainTarget target;
    gdb::Session session(target);
    for (const gdb::ReaderEvent& e : whole) {
        if (e.kind != gdb::ReaderEvent::Kind::packet) continue;
        FUZZ_CHECK(e.payload.size() <= gdb::kMaxPayload, "a payload of %zu bytes", e.payload.size());
        std::vector<gdb::ReaderEvent> back;
        // A fresh reader for each payload, so nothing left from another packet can affect the
        // result, and exactly one event is expected.
        gdb::PacketReader r;
        r.feed(gdb::frame(e.payload), back);
        FUZZ_CHECK(back.size() == 1 && back[0].kind == gdb::ReaderEvent::Kind::packet && back[0].payload == e.payload,
                   "a payload of %zu bytes does not read back", e.payload.size());
        const gdb::Outcome o = session.handle(e.payload);
        for (const std::string& reply : o.replies)
            FUZZ_CHECK(reply.size() <= gdb::kMaxPayload, "a reply of %zu bytes to a %zu-byte packet", reply.size(),
                       e.payload.size());
        // No core runs behind this target. When a packet asks to resume or step, the session is
        // told at once that a step ended, which puts its stop replies under the same size limit.
        gdb::Stop step;
        step.kind = gdb::Stop::Kind::step;
        if (o.action == gdb::Action::resume || o.action == gdb::Action::step)
            for (const std::string& reply : session.stopped(step))
                FUZZ_CHECK(reply.size() <= gdb::kMaxPayload, "a stop reply of %zu bytes", reply.size());
    }
    return 0;
}
