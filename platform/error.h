#pragma once
// Failures of the system services (settings, the restart script), in the program's one
// exception family.
#include "base/error.h"

namespace platform {

class PlatformError : public vdy::Error {
public:
    using vdy::Error::Error;
};

} // namespace platform
