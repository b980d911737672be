#pragma once
// The command line's sense of time. The real clock sleeps; the tests' clock jumps,
// so that a five-second silence time-out runs in an instant while the host's timer
// logic stays exactly the one the program uses.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class ICliClock {
public:
    using Micros = std::int64_t;
    virtual ~ICliClock() = default;
    virtual Micros Now() = 0;
    virtual void SleepUntil(Micros when) = 0;
    void SleepFor(Micros span) { SleepUntil(Now() + span); }
    // The clock of one unit's run among several in parallel, each in its own
    // thread. Real time is the same for all of them; a virtual clock gives each unit
    // a clock of its own, starting now.
    virtual std::unique_ptr<ICliClock> MakeUnitClock() = 0;
    // After the units' runs: this clock stands at least at `when` (the latest unit's).
    virtual void CatchUp(Micros when) { (void)when; }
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
    std::unique_ptr<ICliClock> MakeUnitClock() override { return std::make_unique<TSteadyClock>(); }
};

// Moves only when slept on. `OnAdvance` lets a test act at a point in time (plug a
// unit in, pull it out, interrupt the run). A unit clock made from it moves on its
// own and calls `OnUnitAdvance` of the clock it was made from, one unit at a time.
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
    std::unique_ptr<ICliClock> MakeUnitClock() override
    {
        auto unit = std::make_unique<TVirtualClock>();
        unit->Clock = Clock;
        TVirtualClock* self = this;
        TVirtualClock* unitClock = unit.get();
        unit->OnAdvance = [self, unitClock](Micros) {
            const std::lock_guard<std::mutex> lock(self->UnitMutex);
            if (self->OnUnitAdvance)
                self->OnUnitAdvance(*unitClock);
        };
        return unit;
    }
    void CatchUp(Micros when) override { SleepUntil(when); }

    Micros Clock = 0;
    std::function<void(Micros)> OnAdvance;
    std::function<void(TVirtualClock& unitClock)> OnUnitAdvance;

private:
    std::mutex UnitMutex;
};
