#ifndef DELAY_SLEEP_H
#define DELAY_SLEEP_H

#include <stdint.h>

namespace platform {

// The wait, with kernel32's meaning: returns once at least this many
// milliseconds have passed. 0xFFFFFFFF, kernel32's "forever", is never asked
// for. On Windows it is a high-resolution timer or kernel32's Sleep, checked
// against the performance counter; elsewhere a layer of our own, which, where
// the system refuses every way it has to wait, says so on standard error and
// ends the process with status 1 rather than return early.
void Sleep(uint32_t milliseconds);

} // namespace platform

#endif
