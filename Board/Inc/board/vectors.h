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

// A device interrupt's line by its vector's name.
constexpr int line_of(int exception) { return exception - kFirstDevice; }

}  // namespace board
