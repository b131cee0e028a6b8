// The WAV reader of --pa2-file on any bytes after "RIFF" (see signal_checks.h).
#include "signal_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.starts_with("RIFF")) return 0;   // the CSV reader's, fuzz_signal_csv
    check_signal_file(bytes);
    return 0;
}
