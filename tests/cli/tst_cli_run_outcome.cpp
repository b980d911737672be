// How an operation of zr7v-cli ended is what its own run said when it ended. A
// flash that fails its verify pass on a device that repeats every reply, with a
// read failing right after: the repeated reply makes the engine handle its
// messages, the failed read disconnects, and the repetition reconnects, all
// before the command looks at the result. Nothing of that may replace the
// outcome, and no identification may start after the run.
#include <QtTest>

#include "DeviceSession.h"
#include "ExitCodes.h"
#include "NffBuilder.h"
#include "SimControl.h"

#include <QTemporaryDir>

#include <fstream>
#include <sstream>

using Bytes = std::vector<std::uint8_t>;

namespace {

const std::string VerifyFailed = "Ошибка верификации данных! Попробуйте повторить операцию.";
const std::string VerifyCodeLine = "Ошибка: 11 [Verify error (device return result <> 0).]";

// True when `bytes` hold the start of a frame with `command`.
bool HoldsFrame(const std::uint8_t* bytes, int size, std::uint8_t command)
{
    for (int i = 0; i + 7 <= size; ++i)
        if (bytes[i] == 0x53 && bytes[i + 1] == 0x52 && bytes[i + 2] == 0x51 && bytes[i + 3] == 0x0C &&
            bytes[i + 6] == command)
            return true;
    return false;
}

} // namespace

class TestCliRunOutcome : public QObject {
    Q_OBJECT

private slots:
    void failedFlashKeepsItsOutcome_data()
    {
        QTest::addColumn<int>("failedReads");
        QTest::newRow("the reconnection works") << 1;
        QTest::newRow("the unit stays unreadable") << 40;
    }

    void failedFlashKeepsItsOutcome()
    {
        QFETCH(int, failedReads);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string firmware = dir.filePath(QStringLiteral("fw.nff")).toStdString();
        const Bytes file = nfftest::NffBuilder().AddBlock(1, 0x100, Bytes(16, 0x5A)).Build();
        std::ofstream(firmware, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

        zr7vsim::SimHandle sim;
        sim.Reset();
        sim.SetKnob(zr7vsim::knob::DuplicateReplies, 1);
        sim.SetKnob(zr7vsim::knob::VerifyMismatch, 1);

        std::ostringstream out;
        std::ostringstream err;
        TVirtualClock clock;
        // Polled at every step while a request is outstanding: the first verify reply's
        // message handling posts the read that its repetition's handling then runs.
        TCliContext context{out, err, clock, ZR7V_SIM_LIBRARY, false, 0};
        TDeviceSession session(context, ProgMode::Reflash, nullptr);
        session.Host().FirmwareFile = firmware;
        bool armed = false;
        session.Engine().SetTransferObserver([&](int type, const std::uint8_t* bytes, int size, int result) {
            if (!armed && type == 0xC0 && result > 0 && HoldsFrame(bytes, size, 0x12)) {
                sim.SetKnob(zr7vsim::knob::FailReadsCount, failedReads);
                armed = true;
            }
        });

        const std::optional<TOutcome> identified = session.Identify(false);
        QVERIFY(identified && identified->Ok());
        sim.ClearTransfers();
        const std::optional<TOutcome> outcome = session.Operate();
        QVERIFY(outcome);
        QVERIFY(armed);
        QCOMPARE(outcome->Exit, ExitCode::VerifyMismatch);
        QCOMPARE(outcome->ErrorCode, 11);
        QCOMPARE(outcome->Message, VerifyFailed + "\n" + VerifyCodeLine);

        // The reconnection happened, and asked the unit for nothing but the ping.
        QVERIFY(sim.OpenCount() >= 2);
        const auto frames = sim.FramesReceived();
        const auto lastVerify = std::find_if(frames.rbegin(), frames.rend(),
                                             [](const Bytes& f) { return f[6] == 0x12; });
        QVERIFY(lastVerify != frames.rend());
        QVERIFY(std::all_of(frames.rbegin(), lastVerify, [](const Bytes& f) { return f[6] == 0x00; }));
        QCOMPARE(session.Engine().TaskList().size(), std::size_t{0});
    }
};

QTEST_GUILESS_MAIN(TestCliRunOutcome)
#include "tst_cli_run_outcome.moc"
