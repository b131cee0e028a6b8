// The heap this test program holds, counted by its own operator new and
// delete: for checks on how much memory a reader takes for a file.
#pragma once

#include <cstddef>

namespace heap_use {

std::size_t live();  // bytes allocated and not yet freed
std::size_t peak();  // the most live() has been since the last reset_peak()
void reset_peak();

}  // namespace heap_use
