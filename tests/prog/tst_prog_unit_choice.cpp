// Which unit the engine opens, and the lock that keeps a second program off it:
// several simulated ZR7Vs, in virtual time.
#include "SimRig.h"
#include "UnitChoice.h"
#include "UnitList.h"

#include <QtTest>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// With matching_devices = 3 the simulator's bus 1 holds a foreign device (001) and a
// ZR7V (002); bus 2 holds two more ZR7Vs (001, 002).
constexpr int ThreeUnits = 3;

// A second program's engine on the same simulator, with a host of its own; it leaves
// the simulator's state as it is.
struct SecondEngine {
    SecondEngine() : Engine(Host, ProgMode::Read, ZR7V_SIM_LIBRARY) { Host.Attach(Engine); }
    ~SecondEngine()
    {
        Host.Detach();
        Engine.FormDestroy();
    }
    SecondEngine(const SecondEngine&) = delete;
    SecondEngine& operator=(const SecondEngine&) = delete;
    long Count(const std::string& line) const { return std::count(Host.MemoHistory.begin(), Host.MemoHistory.end(), line); }

    VirtualHost Host;
    TProgEngine Engine;
};

// What the dialog shows when its operation meets a unit it cannot use.
struct ShownFailure {
    std::vector<std::string> Statuses;
    std::vector<std::string> Memo;
    int ModalResult = 0;
    bool ApplyEnabled = false;
};

ShownFailure StartReadOnUnusableUnit()
{
    SecondEngine dialog;
    dialog.Engine.btnApplyClick();
    dialog.Host.RunFor(3500);  // and three more attempts of Timer1
    return {dialog.Host.Statuses, dialog.Host.Memo, dialog.Host.ModalResult, dialog.Host.ApplyEnabled};
}

} // namespace

class TestProgUnitChoice : public QObject {
    Q_OBJECT
private slots:
    void choiceOpensMatchingUnit_data();
    void choiceOpensMatchingUnit();
    void pinnedUnitReconnectsToItselfOrFails();
    void lockedUnitGetsNoTransfer();
    void busyUnitTakesTheConnectFailurePath();
    void unitWithoutLockFileIsStillUsed();
    void listUnits();
    void listUnitsScanFailure_data();
    void listUnitsScanFailure();
    void enumerationIsSerialised();
    void enginesInThreadsEachFindTheirUnit();
};

void TestProgUnitChoice::choiceOpensMatchingUnit_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("opened");  // as the simulator names it
    QTest::addColumn<QString>("unit");
    QTest::newRow("no choice: the first ZR7V") << "" << 0 << "bus1/dev2" << "001:002";
    QTest::newRow("bus:device") << "002:002" << 0 << "bus2/dev2" << "002:002";
    QTest::newRow("bus:device short") << "2:1" << 0 << "bus2/dev1" << "002:001";
    QTest::newRow("the foreign device") << "001:001" << 1 << "" << "";
    QTest::newRow("nothing there") << "003:001" << 1 << "" << "";
    QTest::newRow("port path: the simulator has no sysfs") << "1-4.2" << 1 << "" << "";
}

void TestProgUnitChoice::choiceOpensMatchingUnit()
{
    QFETCH(QString, choice);
    QFETCH(int, result);
    QFETCH(QString, opened);
    QFETCH(QString, unit);
    SimRig rig;
    rig.Sim.SetKnob("matching_devices", ThreeUnits);
    rig.Engine->SetUnitChoice(Choice(choice));
    QCOMPARE(rig.Engine->Connect(), result);
    QCOMPARE(QString::fromStdString(rig.Sim.OpenedDevice()), opened);
    QCOMPARE(rig.Engine->IsConnected(), result == 0);
    QCOMPARE(rig.Engine->ConnectedUnit().has_value(), result == 0);
    QCOMPARE(rig.Engine->LastUnit().has_value(), result == 0);
    QCOMPARE(rig.Engine->LastConnectRefusal(), TProgEngine::TConnectRefusal::None);
    if (result != 0) {
        QVERIFY(rig.Sim.Transfers().empty());
        QCOMPARE(rig.Host.Status(), std::string("Подключение..."));
        return;
    }
    QCOMPARE(QString::fromStdString(rig.Engine->ConnectedUnit()->Name()), unit);
    QVERIFY(rig.Engine->ConnectedUnit()->PortPath.empty());
    // Connected through the choice, the engine identifies as ever.
    QVERIFY(rig.WaitIdentified());
    QCOMPARE(rig.Engine->Disconnect(), 0);
    QVERIFY(!rig.Engine->ConnectedUnit());
    QCOMPARE(QString::fromStdString(rig.Engine->LastUnit()->Name()), unit);
}

// A run pins its unit: when that unit has left the bus, a reconnect fails instead of
// adopting another one, and it finds the unit again once it is back.
void TestProgUnitChoice::pinnedUnitReconnectsToItselfOrFails()
{
    SimRig rig;
    rig.Sim.SetKnob("matching_devices", ThreeUnits);
    rig.Engine->SetUnitChoice(Choice("002:002"));
    QCOMPARE(rig.Engine->Connect(), 0);
    const TUsbUnit unit = *rig.Engine->ConnectedUnit();
    rig.Engine->SetUnitChoice(TUnitSelector::Exactly(unit));
    QCOMPARE(rig.Engine->Disconnect(), 0);

    rig.Sim.SetKnob("matching_devices", 2);  // 002:002 is gone; 001:002 and 002:001 stay
    const int opens = rig.Sim.OpenCount();
    rig.ClearLog();
    QCOMPARE(rig.Engine->Connect(), 1);
    QCOMPARE(rig.Sim.OpenCount(), opens);
    QVERIFY(rig.Sim.Transfers().empty());
    QVERIFY(!rig.Engine->ConnectedUnit());
    QVERIFY(rig.Engine->LastUnit()->SameDevice(unit));
    // The host's Timer1 keeps trying, and keeps finding nothing.
    rig.Host.RunFor(3000);
    QVERIFY(!rig.Engine->IsConnected());
    QCOMPARE(rig.Sim.OpenCount(), opens);

    rig.Sim.SetKnob("matching_devices", ThreeUnits);
    QVERIFY(rig.WaitIdentified());
    QCOMPARE(rig.Sim.OpenedDevice(), std::string("bus2/dev2"));
    QVERIFY(rig.Engine->ConnectedUnit()->SameDevice(unit));
}

// A second engine on a unit that another holds sends not one byte; it tells who
// holds it once per spell of refusals, and connects once the unit is free.
void TestProgUnitChoice::lockedUnitGetsNoTransfer()
{
    SimRig holder;
    QVERIFY(holder.WaitIdentified());
    const int opens = holder.Sim.OpenCount();
    holder.ClearLog();

    SecondEngine second;
    QCOMPARE(second.Engine.Connect(), 2);
    QCOMPARE(second.Engine.Connect(), 2);
    QVERIFY(holder.Sim.Transfers().empty());
    QCOMPARE(holder.Sim.OpenCount(), opens);
    QVERIFY(!second.Engine.IsConnected());
    QVERIFY(!second.Host.ReadTimerEnabled());
    QCOMPARE(second.Engine.LastConnectRefusal(), TProgEngine::TConnectRefusal::Busy);
    QCOMPARE(second.Engine.BusyHolderPid(), static_cast<int>(::getpid()));
    QCOMPARE(second.Count(BusyLine(::getpid())), 1L);

    // Free again: the second connects, and now the first is the one kept off.
    QCOMPARE(holder.Engine->Disconnect(), 0);
    QCOMPARE(second.Engine.Connect(), 0);
    QCOMPARE(second.Engine.LastConnectRefusal(), TProgEngine::TConnectRefusal::None);
    QCOMPARE(second.Engine.BusyHolderPid(), 0);
    const int holderMemo = static_cast<int>(holder.Host.MemoHistory.size());
    QCOMPARE(holder.Engine->Connect(), 2);
    QCOMPARE(holder.Host.MemoHistory.size(), std::size_t(holderMemo + 1));
    QCOMPARE(holder.Host.MemoHistory.back(), BusyLine(::getpid()));

    // A new spell of refusals for the second tells it again.
    QCOMPARE(second.Engine.Disconnect(), 0);
    QCOMPARE(holder.Engine->Connect(), 0);
    QCOMPARE(second.Engine.Connect(), 2);
    QCOMPARE(second.Count(BusyLine(::getpid())), 2L);
}

// To the dialog a busy unit is a unit that cannot be opened: the same statuses, the
// same error lines, the dialog stays open; only the one busy line is added.
void TestProgUnitChoice::busyUnitTakesTheConnectFailurePath()
{
    SimRig holder;
    holder.Sim.SetKnob("open_fails", 1);
    const ShownFailure refused = StartReadOnUnusableUnit();
    holder.Sim.SetKnob("open_fails", 0);

    QCOMPARE(holder.Engine->Connect(), 0);
    holder.ClearLog();
    const ShownFailure busy = StartReadOnUnusableUnit();
    QVERIFY(holder.Sim.Transfers().empty());

    QVERIFY(!refused.Memo.empty());
    QCOMPARE(busy.Statuses, refused.Statuses);
    QCOMPARE(busy.ModalResult, refused.ModalResult);
    QCOMPARE(busy.ApplyEnabled, refused.ApplyEnabled);
    std::vector<std::string> withoutBusyLine = busy.Memo;
    const auto busyLine = std::find(withoutBusyLine.begin(), withoutBusyLine.end(), BusyLine(::getpid()));
    QVERIFY(busyLine != withoutBusyLine.end());
    withoutBusyLine.erase(busyLine);
    QCOMPARE(withoutBusyLine, refused.Memo);
    QVERIFY(std::find(refused.Statuses.begin(), refused.Statuses.end(), "Не удается подключиться к устройству.") !=
            refused.Statuses.end());
}

// The lock keeps two programs apart; where no lock can be had at all (no runtime
// folder to put the lock file in), the unit is used as it was before there was one.
void TestProgUnitChoice::unitWithoutLockFileIsStillUsed()
{
    QTemporaryDir dir;
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", dir.filePath("missing").toLocal8Bit());
    SimRig rig;
    const auto lockState = TUnitLock::Take(TUsbUnit{1, 1, ""}).State();
    const bool identified = rig.WaitIdentified();
    qputenv("XDG_RUNTIME_DIR", old);
    QCOMPARE(lockState, TUnitLock::TState::Failed);
    QVERIFY(identified);
    QCOMPARE(rig.Engine->LastConnectRefusal(), TProgEngine::TConnectRefusal::None);
    QVERIFY(std::find(rig.Host.Memo.begin(), rig.Host.Memo.end(), BusyLine(::getpid())) == rig.Host.Memo.end());
}

void TestProgUnitChoice::listUnits()
{
    SimRig rig;
    rig.Sim.SetKnob("matching_devices", ThreeUnits);
    rig.Engine->SetUnitChoice(Choice("2:1"));
    QCOMPARE(rig.Engine->Connect(), 0);

    TLibUsb0 library(ZR7V_SIM_LIBRARY);
    library.Init();
    int scan = -1;
    const auto units = ListUnits(library, scan);
    QCOMPARE(scan, 0);
    QStringList listed;
    for (const auto& entry : units)
        listed << QString("%1 %2 %3")
                      .arg(QString::fromStdString(entry.Unit.Name()))
                      .arg(static_cast<int>(entry.Access))
                      .arg(entry.HolderPid);
    const int busy = static_cast<int>(TUnitAccess::Busy);
    QCOMPARE(listed, (QStringList{"001:002 0 0", QString("002:001 %1 %2").arg(busy).arg(::getpid()), "002:002 0 0"}));
    for (const auto& entry : units)
        QVERIFY(entry.Unit.PortPath.empty());
    // Listing sends nothing and leaves the holder's lock alone.
    QCOMPARE(rig.Sim.OpenCount(), 1);
    QCOMPARE(rig.Engine->Disconnect(), 0);
    QCOMPARE(rig.Engine->Connect(), 0);
}

void TestProgUnitChoice::listUnitsScanFailure_data()
{
    QTest::addColumn<QString>("knob");
    QTest::addColumn<int>("result");
    QTest::newRow("bus scan") << "find_busses_negative" << 4;
    QTest::newRow("device scan") << "find_devices_negative" << 5;
}

void TestProgUnitChoice::listUnitsScanFailure()
{
    QFETCH(QString, knob);
    QFETCH(int, result);
    SimRig rig;
    rig.Sim.SetKnob(knob.toStdString(), 1);
    TLibUsb0 library(ZR7V_SIM_LIBRARY);
    library.Init();
    int scan = 0;
    QVERIFY(ListUnits(library, scan).empty());
    QCOMPARE(scan, result);
}

// While one thread walks the bus list, another's scan waits for it.
void TestProgUnitChoice::enumerationIsSerialised()
{
    SimRig rig;
    TLibUsb0 library(ZR7V_SIM_LIBRARY);
    std::atomic<bool> walking{true};
    std::atomic<bool> scanSawWalk{false};
    std::thread scanner;
    {
        const auto walk = TLibUsb0::LockEnumeration();
        scanner = std::thread([&] {
            library.FindBusses();
            scanSawWalk = walking.load();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        walking = false;
    }
    scanner.join();
    QVERIFY(!scanSawWalk);
}

// Engines in threads of one process rescan the bus and walk its list at the same
// time: each still finds its own unit every time.
void TestProgUnitChoice::enginesInThreadsEachFindTheirUnit()
{
    SimRig rig;
    rig.Sim.SetKnob("matching_devices", ThreeUnits);
    const QStringList units{"001:002", "002:001", "002:002"};
    constexpr int Rounds = 100;
    std::vector<int> found(static_cast<std::size_t>(units.size()), 0);
    std::vector<std::thread> threads;
    for (qsizetype i = 0; i < units.size(); ++i) {
        threads.emplace_back([&found, &units, i] {
            SecondEngine engine;
            engine.Engine.SetUnitChoice(Choice(units[i]));
            for (int round = 0; round < Rounds; ++round) {
                if (engine.Engine.Connect() == 0 &&
                    engine.Engine.ConnectedUnit()->BusDevice() == units[i].toStdString())
                    ++found[static_cast<std::size_t>(i)];
                engine.Engine.Disconnect();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    QCOMPARE(found, std::vector<int>(found.size(), Rounds));
}

QTEST_GUILESS_MAIN(TestProgUnitChoice)
#include "tst_prog_unit_choice.moc"
