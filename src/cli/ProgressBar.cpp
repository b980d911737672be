/*
 * Draws one self-overwriting line on stderr from Update calls, and erases it on Finish or
 * destruction. Running marks that a run's start time is set; Drawn marks that a line is on screen
 * and must be erased. Finish resets both, so the next Update starts timing afresh.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr ICliClock::Micros RedrawInterval = 100'000;
constexpr int BarWidth = 30;
}

TProgressBar::TProgressBar(std::ostream& err, ICliClock& clock, bool enabled)
    : Err(err), Clock(clock), Enabled(enabled)
{
}

TProgressBar::~TProgressBar()
{
    Finish();
}

void TProgressBar::Update(std::uint64_t done, std::uint64_t total)
{
    if (!Enabled || total == 0)
        return;  // identification alone moves no data worth a bar
    const ICliClock::Micros now = Clock.Now();
    if (!Running) {
        // The rate counts from the first data of this run, not from the wait for a unit.
        Running = true;
        Start = now;
    }
    // Skips a redraw within 100 ms of the last one, unless the run is complete. With calls at 0,
    // 50 and 120 ms, lines are drawn at 0 and 120. The final done == total state is always shown.
    if (Drawn && now - LastDraw < RedrawInterval && done != total)
        return;
    LastDraw = now;
    // Clamped to one microsecond, so the first draw, at zero elapsed time, does not divide by
    // zero.
    const double seconds = std::max<double>(1e-6, static_cast<double>(now - Start) / 1e6);
    const double fraction = total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0;
    // Rounds to the nearest cell. With 1 of 3 bytes done, 1/3 × 30 + 0.5 = 10.5 gives 10 filled
    // cells.
    const int filled = static_cast<int>(fraction * BarWidth + 0.5);
    char line[160];
    // The precision takes `filled` characters of the 30 '#' string, and the width pads them with
    // spaces to 30.
    std::snprintf(line, sizeof line, "\r[%-*.*s] %7.1f / %.1f КиБ  %7.1f КиБ/с", BarWidth, filled,
                  "##############################", static_cast<double>(done) / 1024.0,
                  static_cast<double>(total) / 1024.0, static_cast<double>(done) / 1024.0 / seconds);
    Err << line << std::flush;
    Drawn = true;
}

void TProgressBar::Finish()
{
    Running = false;
    if (!Drawn)
        return;
    // Carriage return, then the terminal sequence that erases to the end of the line, leaves the
    // cursor at an empty line.
    Err << "\r\033[K" << std::flush;
    Drawn = false;
}
