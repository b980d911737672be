// The programmer engine under the command line's host moves chunk after chunk
// without touching the heap: a write of 2048 bytes (16 requests) allocates
// exactly as often as one of 256 bytes (2 requests). The device is a stand-in
// that allocates nothing itself, so every allocation counted is the program's.
#include <QtTest>

#include "CliHost.h"
#include "ProgEngine.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> Allocations{0};
}

void* operator new(std::size_t size)
{
    ++Allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

class TestCliAllocations : public QObject {
    Q_OBJECT

    // Allocations from the start button to the end of a write of `size` bytes.
    static long WriteAllocations(std::size_t size)
    {
        TVirtualClock clock;
        TCliHost host(clock);
        TProgEngine engine(host, ProgMode::Write, ZR7V_COUNTING_DEVICE);
        host.Attach(engine);
        engine.InputStream() = TMemoryStream(std::vector<std::uint8_t>(size, 0x5A));
        const auto idle = [&] { return host.Timer1Ticks() >= 1 && engine.TaskList().empty(); };
        if (!host.RunUntil(idle) || host.Status != "Устройство подключено и идентифицировано.")
        {
            qWarning("identification: %s", host.Status.c_str());
            return -1;
        }
        const long before = Allocations;
        engine.btnApplyClick();
        host.RunUntil([&] { return engine.TaskList().empty(); });
        const long count = Allocations - before;
        engine.FormDestroy();
        if (host.ModalResult != 1)
            qWarning("write: %s", host.Status.c_str());
        return host.ModalResult == 1 ? count : -1;
    }

private slots:
    void noAllocationPerChunk()
    {
        const long small = WriteAllocations(256);
        const long large = WriteAllocations(2048);
        QVERIFY(small >= 0 && large >= 0);
        QCOMPARE(large, small);
    }
};

QTEST_GUILESS_MAIN(TestCliAllocations)
#include "tst_cli_allocations.moc"
