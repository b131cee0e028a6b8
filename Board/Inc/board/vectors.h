// Exception numbers by the names of the image's vector table
// (Core/Startup/vector_table.def), the one list the start-up code lays out,
// the host runner serves from and the board's rows name their lines by:
// vector::ADC_IRQHandler is 34, the converters' line 18.
#pragma once

#include "board/exceptions.h"

namespace board {
namespace vector {
#define QUARNEL_VECTOR(number, name) inline constexpr int name = number;
#define QUARNEL_HANDLER(number, name) inline constexpr int name = number;
#define QUARNEL_RESERVED(number)
#include "vector_table.def"
#undef QUARNEL_VECTOR
#undef QUARNEL_HANDLER
#undef QUARNEL_RESERVED
}  // namespace vector

// Which exceptions the chip has: those with a vector, not a reserved word
// (the device has no interrupt 79). The interrupt controller takes its
// interrupts from here.
namespace detail {
struct VectorList {
    bool listed[kExceptionCount] = {};
    int count = 0;   // words of the table after the reset entry's, and those two
    constexpr VectorList() {
#define QUARNEL_VECTOR(number, name) listed[number] = true, count = number + 1;
#define QUARNEL_HANDLER(number, name) listed[number] = true, count = number + 1;
#define QUARNEL_RESERVED(number) count = number + 1;
#include "vector_table.def"
#undef QUARNEL_VECTOR
#undef QUARNEL_HANDLER
#undef QUARNEL_RESERVED
    }
};
inline constexpr VectorList kVectorList{};
}  // namespace detail
static_assert(detail::kVectorList.count == kExceptionCount, "the interrupt controller models the table's interrupts");

constexpr bool has_vector(int exception) {
    return exception >= 0 && exception < kExceptionCount && detail::kVectorList.listed[exception];
}

// A device interrupt's line by its vector's name.
constexpr int line_of(int exception) { return exception - kFirstDevice; }

}  // namespace board
