// The CSV reader of --pa2-file on any text (see signal_checks.h).
#include "signal_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.starts_with("RIFF")) return 0;   // the WAV reader's, fuzz_signal_wav
    check_signal_file(text);
    return 0;
}
