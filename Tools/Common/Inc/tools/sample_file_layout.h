// Where a WAV or NumPy (.npy) file keeps its samples and how it describes
// them, read once for each reader of such files; what a reader accepts, and
// how it words a refusal, stays with the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

struct WavLayout {
    bool have_format = false;
    unsigned format = 0;          // the format chunk's tag
    unsigned sample_format = 0;   // the tag, or an extensible chunk's sub-format
    unsigned channels = 0, bits = 0;
    std::uint32_t rate = 0;
    bool have_data = false;
    std::size_t samples_at = 0, samples_bytes = 0;
    // Why the file's structure is broken; empty when whole. The walk stops
    // there, so the fields hold what came before.
    std::string broken;
    // A chunk that runs past the end: its id, size and the bytes after its header.
    std::string overrun_id;
    std::size_t overrun_size = 0, overrun_room = 0;
};

// `data` starts with "RIFF".
WavLayout wav_layout(std::string_view data);

struct NpyHeader {
    std::string header;      // the dict as written
    std::string descr;       // empty when the dict names none
    bool fortran_order = true;
    std::optional<std::size_t> length;   // set only for one dimension
    std::size_t samples_at = 0;
    std::string broken;      // empty when the header is whole
};

// `data` starts with the NumPy magic.
NpyHeader npy_header(std::string_view data);

}  // namespace tools
