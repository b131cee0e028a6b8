// The application's statics as the host build's linker script would list
// them: a variable added to the application with static storage is added
// here, so every power-up on the host starts from the same contents.
#include "startup_host.h"

#include <cstring>
#include <vector>

#include "main.h"

namespace quarnel::startup {
namespace {

// A variable and its contents when the program was loaded, taken before
// any code of the application runs.
class LoadImage {
public:
    template <typename T>
    explicit LoadImage(T& variable)
        : at_(&variable), bytes_(reinterpret_cast<const unsigned char*>(&variable),
                                 reinterpret_cast<const unsigned char*>(&variable) + sizeof(T)) {}
    void restore() const { std::memcpy(at_, bytes_.data(), bytes_.size()); }

private:
    void* at_;
    std::vector<unsigned char> bytes_;
};

const LoadImage kData[] = {LoadImage(Results), LoadImage(ResultsPointer), LoadImage(SystemCoreClock)};

}  // namespace

void initialise_data() {
    for (const LoadImage& d : kData) d.restore();
}

}  // namespace quarnel::startup
