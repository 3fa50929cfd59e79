#pragma once

#include "platform/Platform.h"

// While a guard lives, interrupts (Ctrl-C, a request to terminate, a hang-up)
// only set the flag that platformInterruptRequested reads; when it goes,
// whichever way the scope is left, their default action is back.
class InterruptGuard
{
public:
    InterruptGuard() { platformCatchInterrupts(); }
    ~InterruptGuard() { platformDefaultInterrupts(); }
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;
};
