/*
 * Describes the board to GDB as XML: one document for the registers, one for the memory map. The
 * table behind registers() is the single source for register order, width and type; target_xml
 * numbers the registers by their place in it, and register_bytes looks widths up by the same
 * number. The memory regions come from the caller instead.
 */
#include "gdb/description.h"

#include <cstdio>

namespace gdb {
namespace {

// GDB recognizes a feature by its exact name, so these strings are part of the protocol.
constexpr const char* kCore = "org.gnu.gdb.arm.m-profile";
constexpr const char* kSystem = "org.gnu.gdb.arm.m-system";
constexpr const char* kFpu = "org.gnu.gdb.arm.vfp";

// The position in this list is the register's number: r0 to r12 are 0 to 12, sp 13, xpsr 16,
// control 22, d0 23 and fpscr 39. The constants that engine_register switches on must agree, so an
// entry put in the middle renumbers all that follow.
std::vector<RegisterInfo> make_registers() {
    std::vector<RegisterInfo> r;
    static const char* const kLow[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6",
                                       "r7", "r8", "r9", "r10", "r11", "r12"};
    for (const char* n : kLow) r.push_back({n, 32, "uint32", kCore});
    r.push_back({"sp", 32, "data_ptr", kCore});
    r.push_back({"lr", 32, "uint32", kCore});
    r.push_back({"pc", 32, "code_ptr", kCore});
    r.push_back({"xpsr", 32, "uint32", kCore});
    // Registers of one feature stay together, because target_xml opens a new feature element at
    // each change of name.
    for (const char* n : {"msp", "psp"}) r.push_back({n, 32, "data_ptr", kSystem});
    for (const char* n : {"primask", "basepri", "faultmask", "control"}) r.push_back({n, 32, "uint32", kSystem});
    static const char* const kDoubles[] = {"d0", "d1", "d2",  "d3",  "d4",  "d5",  "d6",  "d7",
                                           "d8", "d9", "d10", "d11", "d12", "d13", "d14", "d15"};
    for (const char* n : kDoubles) r.push_back({n, 64, "ieee_double", kFpu});
    r.push_back({"fpscr", 32, "int", kFpu});
    return r;
}

const char* type_name(MemoryRegion::Type t) {
    switch (t) {
        case MemoryRegion::Type::ram: return "ram";
        case MemoryRegion::Type::rom: return "rom";
        case MemoryRegion::Type::flash: return "flash";
    }
    return "ram";
}

}  // namespace

const std::vector<RegisterInfo>& registers() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<RegisterInfo> r = make_registers();
    return r;
}

// A number outside the table throws std::out_of_range; a negative one does too, as the cast makes
// it huge.
unsigned register_bytes(int n) { return registers().at(static_cast<std::size_t>(n)).bits / 8; }

std::string target_xml() {
    std::string x =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "<architecture>arm</architecture>\n";
    const char* open = nullptr;
    int n = 0;
    for (const RegisterInfo& r : registers()) {
        // Compares the text, not the pointers; the null test covers the first register, when no
        // feature is open yet.
        if (!open || std::string(open) != r.feature) {
            if (open) x += "</feature>\n";
            open = r.feature;
            x += std::string("<feature name=\"") + open + "\">\n";
        }
        const std::string f = r.feature;
        const char* group = f == kCore ? "" : f == kFpu ? " group=\"float\"" : " group=\"system\"";
        char line[160];
        std::snprintf(line, sizeof line, "<reg name=\"%s\" bitsize=\"%u\" regnum=\"%d\" type=\"%s\"%s/>\n", r.name,
                      r.bits, n++, r.type, group);
        x += line;
    }
    // Closes the last feature, which no change of name has closed.
    x += "</feature>\n</target>\n";
    return x;
}

std::string memory_map_xml(const std::vector<MemoryRegion>& regions) {
    std::string x =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
        "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
        "<memory-map>\n";
    for (const MemoryRegion& r : regions) {
        char line[160];
        // The tag is left open here: a flash region still needs its blocksize property inside the
        // element, while the others close at once.
        std::snprintf(line, sizeof line, "<memory type=\"%s\" start=\"0x%08x\" length=\"0x%x\"", type_name(r.type),
                      r.start, r.length);
        x += line;
        if (r.type == MemoryRegion::Type::flash) {
            std::snprintf(line, sizeof line, ">\n<property name=\"blocksize\">0x%x</property>\n</memory>\n", r.block);
            x += line;
        } else {
            x += "/>\n";
        }
    }
    x += "</memory-map>\n";
    return x;
}

}  // namespace gdb
