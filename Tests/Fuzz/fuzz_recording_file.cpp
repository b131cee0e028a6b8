// quarnel-analyze's reader on any bytes, under a name the first byte picks:
// an error naming the file, or records that the format read writes back to
// a file that reads as the same records; and the measurements of them with
// their figures where they can be.
#include <cmath>
#include <stdexcept>
#include <string>

#include "analysis/measurements.h"
#include "fuzz_check.h"
#include "tools/formats.h"
#include "tools/recording_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const kNames[] = {"r.csv", "r.bin", "r.raw", "r.npy", "r.wav", "r.sr", "r"};
    const std::string name = kNames[data[0] % 7];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    tools::RecordingFile r;
    try {
        r = tools::read_recording(name, bytes);
    } catch (const std::invalid_argument& e) {
        FUZZ_CHECK(std::string(e.what()).starts_with(name + ": "), "%s", e.what());
        return 0;
    }
    FUZZ_CHECK(!r.records.empty(), "no records from %s", name.c_str());
    const tools::RecordingFile again = tools::read_recording(name, tools::encode(r.format, r.records));
    FUZZ_CHECK(again.records == r.records, "%s does not read back as written", std::string(tools::name_of(r.format)).c_str());

    // A recording's length is where the measurements' time goes; a part of it is enough here.
    const std::size_t n = std::min<std::size_t>(r.records.size(), 4096);
    const analysis::Measurements m = analysis::measure(std::span(r.records).first(n));
    FUZZ_CHECK(m.stats.minimum >= 0 && m.stats.maximum <= 4095 && std::isfinite(m.stats.rms), "statistics out of range");
    if (m.frequency_hz) FUZZ_CHECK(*m.frequency_hz > 0 && *m.frequency_hz < m.rate_hz / 2, "frequency %g", *m.frequency_hz);
    else FUZZ_CHECK(!m.no_frequency.empty(), "no frequency and no reason");
    if (m.sine) FUZZ_CHECK(std::isfinite(m.sine->sinad_db) && std::isfinite(m.sine->enob_bits), "figures not finite");
    return 0;
}
