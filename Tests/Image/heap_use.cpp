/*
 * Replaces the global operator new and delete so that allocations feed one running byte total and
 * its high-water mark. Both sides count malloc_usable_size, not the requested size, so a free
 * takes off exactly what its allocation added.
 */
#include "heap_use.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* allocate(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t now = g_live += malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop stops once another thread has stored a higher
    // value.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    g_live -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

namespace heap_use {

std::size_t live() { return g_live; }
std::size_t peak() { return g_peak; }
void reset_peak() { g_peak = g_live.load(); }

}  // namespace heap_use

// The array and nothrow forms of the library call these.
void* operator new(std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
