#pragma once
// An engine on the simulated ZR7V, driven by a VirtualHost. The engine loads the
// simulator's libusb by path, as the program loads the platform's by name.

#include "ProgEngine.h"
#include "SimControl.h"
#include "VirtualHost.h"

#include <memory>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A frame as the device sends it (the simulator's own framing, not the engine's).
inline Bytes DeviceFrame(std::uint8_t command, const Bytes& payload = {})
{
    return zr7vsim::MakeFrame(command, payload);
}

inline Bytes Le16(unsigned v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
inline Bytes Le32(std::uint32_t v)
{
    Bytes out;
    zr7vsim::PutU32(out, v);
    return out;
}
inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One request the device received: command, and for data commands the address and
// the chunk length asked for.
struct Request {
    std::uint8_t command = 0;
    std::uint32_t address = 0;
    unsigned length = 0;
    bool operator==(const Request&) const = default;
};

struct SimRig {
    static constexpr const char* Identified = "Устройство подключено и идентифицировано.";

    explicit SimRig(std::uint8_t mode = ProgMode::Read, const char* library = ZR7V_SIM_LIBRARY)
    {
        Sim.Reset();
        Engine = std::make_unique<TProgEngine>(Host, mode, library);
        Host.Attach(*Engine);
    }
    ~SimRig()
    {
        Host.Detach();
        if (Engine)
            Engine->FormDestroy();
    }

    // The first identification after opening: connected, identified, queue empty.
    bool WaitIdentified(VirtualHost::Ms limit = 10000)
    {
        return Host.RunUntil([this] { return Host.Status() == Identified && Engine->TaskList().empty(); },
                             limit);
    }
    bool WaitIdle(VirtualHost::Ms limit = 20000)
    {
        return Host.RunUntil([this] { return Engine->TaskList().empty(); }, limit);
    }
    bool WaitClosed(VirtualHost::Ms limit = 30000)
    {
        return Host.RunUntil([this] { return Host.ModalResult != 0; }, limit);
    }

    // Hands bytes to the engine as if a read transfer had returned them.
    void Inject(const Bytes& bytes) { Engine->AppendReceived(bytes.data(), bytes.size()); }

    // The requests the device received since the last ClearLog, ping excluded unless asked.
    std::vector<Request> Requests(bool withPing = false) const
    {
        std::vector<Request> out;
        for (const auto& f : Sim.FramesReceived()) {
            Request r;
            r.command = f[6];
            if (r.command == 0 && !withPing)
                continue;
            const std::size_t payload = f.size() - 8;
            if (payload >= 6) {
                r.address = static_cast<std::uint32_t>(f[7] | f[8] << 8 | f[9] << 16 | f[10] << 24);
                r.length = static_cast<unsigned>(f[11] | f[12] << 8);
            }
            out.push_back(r);
        }
        return out;
    }
    std::vector<Request> RequestsWith(std::uint8_t command) const
    {
        std::vector<Request> out;
        for (const auto& r : Requests(true))
            if (r.command == command)
                out.push_back(r);
        return out;
    }
    void ClearLog() { Sim.ClearTransfers(); }
    bool SawStatus(const std::string& s) const { return Host.SawStatus(s); }

    zr7vsim::SimHandle Sim;
    VirtualHost Host;
    std::unique_ptr<TProgEngine> Engine;
};

// Records what a task's handlers were called with.
struct TaskProbe {
    int Done = 0;
    std::vector<std::pair<int, bool>> Errors;
    int DataCalls = 0;
};
