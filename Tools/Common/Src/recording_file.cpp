/*
 * Reads a recording from CSV, WAV, NumPy, sigrok session or raw bytes into one form: the format
 * and a list of 16-bit records. The file is loaded whole, its leading bytes or its name choose a
 * reader, and that reader checks the layout before it converts samples. A file that does not fit
 * is refused whole with std::invalid_argument, its message opening with the file's name, so no
 * partial recording is returned. A recording without samples is refused in each format.
 */
#include "tools/recording_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "tools/dump_format.h"
#include "tools/number.h"
#include "tools/sample_file_layout.h"

namespace tools {
namespace {

// Never returns, so code after a failed check may rely on what was checked, such as an optional
// being set.
[[noreturn]] void refuse(const std::string& name, const std::string& what) { throw std::invalid_argument(name + ": " + what); }

// Builds the value from the highest byte down, whatever the machine's own byte order: bytes 34 12
// give 0x1234. Nothing is checked here: the caller makes sure that at + bytes is within s, and
// bytes is at most 4.
std::uint32_t le_at(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(k)]);
    return v;
}

std::uint16_t record_of(const std::string& name, double value, std::size_t k) {
    // The range test is written as a negation so that NaN fails it, and it comes before the cast,
    // which is undefined for a double out of range.
    if (!(value >= 0 && value <= 65535) || value != std::floor(value))
        refuse(name, "sample " + std::to_string(k) + " is " + std::to_string(value) + ", not a record (a whole number from 0 to 65535)");
    return static_cast<std::uint16_t>(value);
}

// Empty fields are kept, so "a,,b" gives three and a trailing comma adds an empty last one; the
// column count check depends on that. Quotes have no special meaning.
std::vector<std::string> split(std::string_view line) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = line.find(',', from);
        out.emplace_back(line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (comma == std::string_view::npos) return out;
        from = comma + 1;
    }
}

// The columns the tools write: sample,seconds,value,volts.
RecordingFile read_csv(const std::string& name, const std::string& text) {
    RecordingFile r{Format::csv, {}};
    // Skips the UTF-8 byte order mark, which would otherwise stick to the first column's name and
    // hide it.
    std::size_t from = text.starts_with("\xEF\xBB\xBF") ? 3 : 0, line_number = 0;
    // Column positions, -1 for a column the header lacks. Columns may come in any order, and ones
    // with other names are ignored.
    int sample = -1, seconds = -1, value = -1, volts_column = -1;
    // Zero until the header is read; split gives at least one field, so it is never zero
    // afterwards.
    std::size_t columns = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        from = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines count for the line numbers in messages but not as samples.
        if (line.empty()) continue;
        const std::vector<std::string> f = split(line);
        const std::string where = "line " + std::to_string(line_number);
        if (columns == 0) {
            for (std::size_t k = 0; k < f.size(); ++k) {
                if (f[k] == "sample") sample = static_cast<int>(k);
                if (f[k] == "seconds") seconds = static_cast<int>(k);
                if (f[k] == "value") value = static_cast<int>(k);
                if (f[k] == "volts") volts_column = static_cast<int>(k);
            }
            if (value < 0 && volts_column < 0)
                refuse(name, where + ": no \"value\" or \"volts\" column in \"" + line +
                                 "\" (a recording's CSV has the columns sample,seconds,value,volts)");
            columns = f.size();
            continue;
        }
        if (f.size() != columns)
            refuse(name, where + ": " + std::to_string(f.size()) + " columns where the header names " + std::to_string(columns));
        // The number of records so far is the index this row must have, which the sample and time
        // checks compare against.
        const std::size_t k = r.records.size();
        auto number = [&](int column, const char* what) {
            const std::optional<double> v = parse_number(f[static_cast<std::size_t>(column)]);
            if (!v) refuse(name, where + ": " + what + " \"" + f[static_cast<std::size_t>(column)] + "\" is not a number");
            return *v;
        };
        // Rows must run 0, 1, 2 and so on, so a missing, repeated or reordered row is refused
        // here.
        if (sample >= 0 && number(sample, "sample") != static_cast<double>(k))
            refuse(name, where + ": sample " + f[static_cast<std::size_t>(sample)] + " where " + std::to_string(k) + " comes next");
        // The tolerance of one microsecond lets through times rounded to six decimals: sample 3 is
        // due at 0.000300036 s, and 0.000300 passes.
        if (seconds >= 0 && std::abs(number(seconds, "time") - static_cast<double>(k) * kSamplePeriodSeconds) > 1e-6)
            refuse(name, where + ": " + f[static_cast<std::size_t>(seconds)] +
                             " s is not the time of sample " + std::to_string(k) + " at the recorder's sampling period (100.012 us)");
        // The value column wins when both are there, and volts are then not looked at. Volts
        // become codes by 4096 steps to the reference, so half the reference gives 2048.
        const double code = value >= 0 ? number(value, "value") : number(volts_column, "volts") * 4096 / kReferenceVolts;
        // Codes worked out from volts are rounded, as printed decimals seldom give a whole number;
        // a value column gets no rounding, so 12.5 there is refused.
        r.records.push_back(record_of(name, value >= 0 ? code : std::round(code), k));
    }
    if (r.records.empty()) refuse(name, "no samples");
    return r;
}

// 16-bit mono PCM at the rounded rate, code 2048 at zero, 16 steps a code.
RecordingFile read_wav(const std::string& name, const std::string& data) {
    const WavLayout w = wav_layout(data);
    // The format is judged before a break past it, as the chunks come.
    if (w.have_format) {
        if (w.format != 1 || w.channels != 1 || w.bits != 16)
            refuse(name, "a WAV of format " + std::to_string(w.format) + ", " + std::to_string(w.channels) + " channels, " +
                             std::to_string(w.bits) + "-bit: the tools write 16-bit mono PCM");
        if (w.rate != kWholeHzRate)
            refuse(name, "a WAV at " + std::to_string(w.rate) + " Hz: a recording is written at " + std::to_string(kWholeHzRate) +
                             " Hz, the recorder's rate rounded");
    }
    // Must come before the sample positions are used, as they mean nothing in a broken layout.
    if (!w.broken.empty()) refuse(name, w.broken);
    const std::size_t samples_at = w.samples_at, samples_bytes = w.samples_bytes;
    if (samples_bytes % 2) refuse(name, "WAV data of an odd number of bytes");
    RecordingFile r{Format::wav, {}};
    for (std::size_t k = 0; k < samples_bytes / 2; ++k) {
        // The cast to a signed type brings back the sign: bytes 00 80 give -32768, which is code
        // 0. The highest multiple of 16, 32752, gives 4095.
        const auto s = static_cast<std::int16_t>(le_at(data, samples_at + 2 * k, 2));
        // The remainder of a negative number is negative or zero in C++, so the test against zero
        // holds on both sides of the middle.
        if (s % 16 != 0) refuse(name, "sample " + std::to_string(k) + " (" + std::to_string(s) + ") is not a 12-bit code's 16 steps");
        r.records.push_back(static_cast<std::uint16_t>(s / 16 + 2048));
    }
    if (r.records.empty()) refuse(name, "no samples");
    return r;
}

// Takes one-dimensional unsigned 16-bit arrays of either byte order. Bytes after the declared
// count are ignored.
RecordingFile read_npy(const std::string& name, const std::string& data) {
    const NpyHeader n = npy_header(data);
    if (!n.broken.empty()) refuse(name, n.broken);
    const std::string& header = n.header;
    const bool little = n.descr == "<u2", big = n.descr == ">u2";
    if (!little && !big) refuse(name, "a NumPy array not of unsigned 16-bit integers (descr '<u2'): " + header);
    if (n.fortran_order) refuse(name, "a NumPy array in Fortran order");
    if (!n.length) refuse(name, "a NumPy array not of one dimension: " + header);
    const std::size_t count = *n.length, samples_at = n.samples_at;
    // Divides the bytes at hand instead of doubling count, which could overflow on a huge declared
    // length. It also comes before the vector is sized, so such a length allocates nothing.
    if ((data.size() - samples_at) / 2 < count)
        refuse(name, "a NumPy array of " + std::to_string(count) + " values holds only " + std::to_string((data.size() - samples_at) / 2));
    RecordingFile r{Format::npy, std::vector<std::uint16_t>(count)};
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t v = le_at(data, samples_at + 2 * k, 2);
        // le_at reads low byte first, so big-endian data needs its bytes swapped: 12 34 is read as
        // 0x3412 and becomes 0x1234.
        r.records[k] = static_cast<std::uint16_t>(little ? v : (v >> 8 | (v & 0xFF) << 8));
    }
    if (r.records.empty()) refuse(name, "no samples");
    return r;
}

struct ZipMember {
    std::string name;
    std::string data;
};

// The members of a ZIP archive as the tools write it: stored, not compressed.
std::vector<ZipMember> zip_members(const std::string& name, const std::string& data) {
    std::vector<ZipMember> out;
    std::size_t at = 0;
    // Walks the local file headers, 30 fixed bytes each and then name, extra field and data. It
    // stops at the first other signature, normally the central directory, which is not read.
    while (at + 30 <= data.size() && le_at(data, at, 4) == 0x04034B50) {
        const std::uint32_t flags = le_at(data, at + 6, 2), method = le_at(data, at + 8, 2), size = le_at(data, at + 18, 4);
        const std::size_t name_size = le_at(data, at + 26, 2), extra = le_at(data, at + 28, 2);
        const std::size_t body = at + 30 + name_size + extra;
        // The first test keeps the subtraction in the second from wrapping below zero.
        if (body > data.size() || size > data.size() - body) refuse(name, "a session member runs past the end of the file");
        const std::string member = data.substr(at + 30, name_size);
        // Flag bit 3 means the sizes may follow the data instead of standing in the header, so the
        // next member could not be found from here.
        if (method != 0 || (flags & 8))
            refuse(name, "member \"" + member + "\" is compressed: this reads the sessions the tools write, stored as they are");
        out.push_back({member, data.substr(body, size)});
        at = body + size;
    }
    if (out.empty()) refuse(name, "not a ZIP archive of a sigrok session");
    return out;
}

// A sigrok session of one analog channel in volts at the rounded rate.
RecordingFile read_session(const std::string& name, const std::string& data) {
    const std::vector<ZipMember> members = zip_members(name, data);
    const ZipMember* metadata = nullptr;
    // Pointers into members, which must stay unchanged for as long as they are used.
    std::vector<const ZipMember*> chunks;
    for (const ZipMember& m : members) {
        if (m.name == "metadata") metadata = &m;
        if (m.name.starts_with("analog-1-1-")) chunks.push_back(&m);
    }
    if (!metadata) refuse(name, "a sigrok session without metadata");
    // The line end is part of the search, so the line must stop right after the unit.
    const std::string rate = "samplerate=" + std::to_string(kWholeHzRate) + " Hz\n";
    if (metadata->data.find(rate) == std::string::npos)
        refuse(name, "a sigrok session not at " + std::to_string(kWholeHzRate) + " Hz, the rate the tools write a recording at");
    if (chunks.empty()) refuse(name, "a sigrok session without the samples of its analog channel");
    // Chunks go in the order of their numbers, not of the archive.
    std::sort(chunks.begin(), chunks.end(), [](const ZipMember* a, const ZipMember* b) {
        // The shorter name goes first, then the alphabet decides: analog-1-1-2 comes before
        // analog-1-1-10, which plain text order would reverse.
        return a->name.size() != b->name.size() ? a->name.size() < b->name.size() : a->name < b->name;
    });
    RecordingFile r{Format::sr, {}};
    for (const ZipMember* c : chunks) {
        if (c->data.size() % 4) refuse(name, "member \"" + c->name + "\" is not whole 32-bit samples");
        for (std::size_t at = 0; at < c->data.size(); at += 4) {
            const std::uint32_t bits = le_at(c->data, at, 4);
            float v;
            // Copies the bit pattern into the float; a cast would convert the integer's value
            // instead.
            std::memcpy(&v, &bits, sizeof v);
            const double code = static_cast<double>(v) * 4096 / kReferenceVolts;
            const std::size_t k = r.records.size();
            // Volts held as a 32-bit float seldom give an exact code, so a hundredth of a step is
            // allowed: 2047.996 passes as 2048, 2047.9 does not. Infinity and NaN are refused
            // before rounding.
            if (!std::isfinite(code) || std::abs(code - std::round(code)) > 0.01)
                refuse(name, "sample " + std::to_string(k) + " (" + std::to_string(v) + " V) is not the volts of a 12-bit code");
            r.records.push_back(record_of(name, std::round(code), k));
        }
    }
    if (r.records.empty()) refuse(name, "no samples");
    return r;
}

}  // namespace

// The leading bytes are tried before the name, so a WAV named .bin is still read as a WAV. Raw
// dumps have no mark of their own and go by name alone; they must be tried before the text checks,
// as their bytes can hold anything, zeros included. What is left is read as CSV.
RecordingFile read_recording(const std::string& name, const std::string& bytes) {
    if (bytes.compare(0, 6, "\x93NUMPY") == 0) return read_npy(name, bytes);
    if (bytes.compare(0, 4, "RIFF") == 0) return read_wav(name, bytes);
    if (bytes.compare(0, 4, "PK\x03\x04") == 0) return read_session(name, bytes);
    if (format_of_file(name) == Format::raw || name.ends_with(".raw")) {
        if (bytes.empty()) refuse(name, "no samples");
        if (bytes.size() % 2) refuse(name, "a raw dump of " + std::to_string(bytes.size()) + " bytes is not whole records");
        // Raw records are stored high byte first, unlike the other formats' usual order: bytes 08
        // 00 give 2048.
        RecordingFile r{Format::raw, std::vector<std::uint16_t>(bytes.size() / 2)};
        for (std::size_t k = 0; k < r.records.size(); ++k)
            r.records[k] = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * k]) << 8 | static_cast<unsigned char>(bytes[2 * k + 1]));
        return r;
    }
    // A trace is text too, and would otherwise be read as a CSV without its columns.
    const std::size_t first = bytes.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && bytes[first] == '$')
        refuse(name, "a Value Change Dump (a pin trace, as quarnel-emu --trace writes), not a recording; GTKWave and sigrok-cli read it");
    if (bytes.find('\0') != std::string::npos)
        refuse(name, "not a recording: a CSV, WAV, NumPy (.npy) or sigrok (.sr) file, or a raw dump named .bin");
    return read_csv(name, bytes);
}

// The path also serves as the name, so its ending decides whether the bytes may be a raw dump.
RecordingFile load_recording(const std::string& path) {
    std::error_code ec;
    // Asked first because opening a folder for reading can succeed on some systems and fail only
    // later. With ec the query does not throw; a path that cannot be examined goes on to the open,
    // which reports it.
    if (std::filesystem::is_directory(path, ec)) refuse(path, "is a folder, not a recording");
    std::ifstream in(path, std::ios::binary);
    if (!in) refuse(path, std::string("cannot read: ") + std::strerror(errno));
    std::string data;
    try {
        // The iterators read the stream's buffer directly, and a failed read can come out of it as
        // an exception, hence the catch.
        data.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        refuse(path, std::string("cannot read: ") + std::strerror(errno));
    }
    if (in.bad()) refuse(path, std::string("cannot read: ") + std::strerror(errno));
    return read_recording(path, data);
}

}  // namespace tools
