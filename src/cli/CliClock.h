#pragma once
// The command line's sense of time. The real clock sleeps; the tests' clock jumps,
// so that a five-second silence time-out runs in an instant while the host's timer
// logic stays exactly the one the program uses.

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

class ICliClock {
public:
    using Micros = std::int64_t;
    virtual ~ICliClock() = default;
    virtual Micros Now() = 0;
    virtual void SleepUntil(Micros when) = 0;
    void SleepFor(Micros span) { SleepUntil(Now() + span); }
};

class TSteadyClock : public ICliClock {
public:
    Micros Now() override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void SleepUntil(Micros when) override
    {
        const Micros wait = when - Now();
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
    }
};

// Moves only when slept on. `OnAdvance` lets a test act at a point in time (plug a
// unit in, pull it out, interrupt the run).
class TVirtualClock : public ICliClock {
public:
    Micros Now() override { return Clock; }
    void SleepUntil(Micros when) override
    {
        if (when > Clock)
            Clock = when;
        if (OnAdvance)
            OnAdvance(Clock);
    }
    Micros Clock = 0;
    std::function<void(Micros)> OnAdvance;
};
