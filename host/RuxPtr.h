// The host layer holds references with the boundary's own owning pointer.
#pragma once

#include "boundary/RuxPtr.h"

namespace ruxhost {

using rux::RuxPtr;

} // namespace ruxhost
