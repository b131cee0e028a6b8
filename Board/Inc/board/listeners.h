// Who listens to something the model reports (pin levels, frames, bytes):
// a handle each, so that a listener can go away while others stay.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace board {

template <typename... Args>
class Listeners {
public:
    using Handle = std::size_t;
    using Listener = std::function<void(Args...)>;

    Handle add(Listener listener) {
        for (Handle h = 0; h < slots_.size(); ++h)
            if (!slots_[h]) {
                slots_[h] = std::move(listener);
                return h;
            }
        slots_.push_back(std::move(listener));
        return slots_.size() - 1;
    }
    void remove(Handle h) {
        if (h < slots_.size()) slots_[h] = nullptr;
    }
    void operator()(Args... args) const {
        for (const Listener& l : slots_)
            if (l) l(args...);
    }

private:
    std::vector<Listener> slots_;
};

}  // namespace board
