#pragma once

#include "platform/Platform.h"

#include <functional>

// While it lives, an interrupt that ends the process runs the action first
// (see platformAddInterruptEnding): for what must not outlive the process,
// such as a lock file. Once it is gone, the action is not running and never
// will.
class InterruptEnding
{
public:
    explicit InterruptEnding(std::function<void(int signalNumber)> action)
        : m_id(platformAddInterruptEnding(std::move(action)))
    {
    }
    ~InterruptEnding() { platformRemoveInterruptEnding(m_id); }
    InterruptEnding(const InterruptEnding &) = delete;
    InterruptEnding &operator=(const InterruptEnding &) = delete;

private:
    int m_id;
};
