// How fast zr7v-cli flashes 128 KiB of firmware (one program-memory block, then
// its verify pass) into the simulated ZR7V, with a device that answers at once and
// with one that needs 1 ms per reply. With --dialog it also runs the same flash at
// the programmer dialog's pace (a reply poll every 50 ms) for comparison; that run
// takes about a minute.
//
//   build/bench/zr7v-bench-cli-flash [--dialog]

#include "CliCommands.h"
#include "BenchFirmware.h"
#include "SimControl.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t FirmwareSize = 128 * 1024;

struct Figures {
    int exit = -1;
    double operation = 0;  // the flash itself: write and verify passes
    double total = 0;      // the whole command: start, connect, identification included
};

Figures Flash(zr7vsim::SimHandle& sim, const std::string& file, long long latencyMs, ICliClock::Micros poll)
{
    sim.Reset();
    sim.SetKnob(zr7vsim::knob::ReplyLatencyMs, latencyMs);
    std::ostringstream out;
    std::ostringstream err;
    TSteadyClock clock;
    TCliContext context{out, err, clock, ZR7V_SIM_LIBRARY, false};
    context.BusyPoll = poll;
    const auto start = std::chrono::steady_clock::now();
    Figures f;
    f.exit = RunCli({"flash", file, "--json"}, context);
    f.total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string json = out.str();
    f.operation = QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())))
                      .object()
                      .value("seconds")
                      .toDouble();
    if (f.exit != 0)
        std::fprintf(stderr, "flash failed (%d): %s\n", f.exit, err.str().c_str());
    return f;
}

void Print(const char* who, long long latencyMs, const Figures& f)
{
    const double kib = static_cast<double>(FirmwareSize) / 1024.0;
    std::printf("%-22s latency %2lld ms   flash %7.3f s  %8.1f KiB/s   whole command %7.3f s\n", who, latencyMs,
                f.operation, f.operation > 0 ? kib / f.operation : 0.0, f.total);
}

} // namespace

int main(int argc, char** argv)
{
    const bool dialog = argc > 1 && std::strcmp(argv[1], "--dialog") == 0;
    ::setenv("ZR7V_SIM_STATE", "", 1);
    zr7vsim::SimHandle sim;

    const std::string file = "/tmp/zr7v-bench-128k.nff";
    WriteBenchFirmware(file, FirmwareSize);

    std::printf("Flash of %zu KiB into the simulated ZR7V: %zu write and %zu verify requests of 256 bytes\n",
                FirmwareSize / 1024, FirmwareSize / 256, FirmwareSize / 256);
    int failures = 0;
    for (const long long latency : {0LL, 1LL}) {
        const Figures f = Flash(sim, file, latency, 1'000);
        failures += f.exit != 0;
        Print("zr7v-cli", latency, f);
    }
    if (dialog) {
        const Figures f = Flash(sim, file, 1, 50'000);
        failures += f.exit != 0;
        Print("dialog's 50 ms poll", 1, f);
    }
    std::remove(file.c_str());
    return failures == 0 ? 0 : 1;
}
