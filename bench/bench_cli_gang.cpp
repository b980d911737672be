// How zr7v-cli flashes several units at once: `flash --all` of 128 KiB (one
// program-memory block, then its verify pass) into N = 1, 2, 4, 8 simulated units
// that answer 1 ms after each request. Each unit runs in its own thread with its own
// engine, so N units should take about the time of one.
//
//   build/bench/zr7v-bench-cli-gang

#include "CliCommands.h"
#include "BenchFirmware.h"
#include "SimControl.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t FirmwareSize = 128 * 1024;
constexpr long long LatencyMs = 1;

struct Figures {
    int exit = -1;
    double seconds = 0;
    int unitsOk = 0;
};

Figures FlashAll(zr7vsim::SimHandle& sim, const std::string& file, int units)
{
    sim.Reset();
    while (static_cast<int>(sim.PluggedUnits().size()) < units)
        sim.PlugUnit();
    for (const int id : sim.PluggedUnits())
        sim.Unit(id).SetKnob(zr7vsim::knob::ReplyLatencyMs, LatencyMs);
    std::ostringstream out;
    std::ostringstream err;
    TSteadyClock clock;
    TCliContext context{out, err, clock, ZR7V_SIM_LIBRARY, false};
    Figures f;
    const auto start = std::chrono::steady_clock::now();
    f.exit = RunCli({"flash", file, "--all", "--json"}, context);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
        f.unitsOk += line.find("\"ok\":true") != std::string::npos;
    if (f.exit != 0)
        std::fprintf(stderr, "flash --all failed (%d): %s\n", f.exit, err.str().c_str());
    return f;
}

} // namespace

int main()
{
    ::setenv("ZR7V_SIM_STATE", "", 1);
    zr7vsim::SimHandle sim;

    const std::string file = "/tmp/zr7v-bench-gang-128k.nff";
    WriteBenchFirmware(file, FirmwareSize);

    std::printf("flash --all of %zu KiB into N simulated units, replies %lld ms after each request\n",
                FirmwareSize / 1024, LatencyMs);
    int failures = 0;
    double one = 0;
    for (const int units : {1, 2, 4, 8}) {
        const Figures f = FlashAll(sim, file, units);
        failures += f.exit != 0 || f.unitsOk != units;
        if (units == 1)
            one = f.seconds;
        std::printf("N = %d   whole command %6.3f s   units OK %d   ratio to N = 1: %.2f\n", units, f.seconds,
                    f.unitsOk, one > 0 ? f.seconds / one : 0.0);
    }
    std::remove(file.c_str());
    return failures == 0 ? 0 : 1;
}
