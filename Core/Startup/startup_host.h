// The host build's counterpart of what the start-up code does before
// SystemInit: the application's static data back to what the program was
// loaded with (.data copied from its load image, .bss cleared).
#pragma once

namespace quarnel::startup {

void initialise_data();

}  // namespace quarnel::startup
