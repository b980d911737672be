// Which unit the engine opens, and the lock that keeps a second program off it:
// several independent simulated ZR7Vs, each with its own memories and logs, in
// virtual time.
#include "SimRig.h"
#include "UnitChoice.h"
#include "UnitList.h"

#include <QtTest>

#include <unistd.h>
#include <usb.h>  // the bus and device record layouts

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The units the tests plug: unit 0 is on the bus from the start as 001:001, each
// plugged unit takes the next device number.
const QStringList ThreeUnitNames{"001:001", "001:002", "001:003"};
// The simulator's device of the same maker with another product id, listed in front
// of the units.
const QString OtherProductName = "001:126";

// Plugs units until `count` are on the bus; their ids, in bus order.
std::vector<int> PlugUnitsUpTo(zr7vsim::SimHandle& sim, std::size_t count)
{
    while (sim.PluggedUnits().size() < count)
        sim.PlugUnit();
    return sim.PluggedUnits();
}

QStringList UnitNames(const zr7vsim::SimHandle& sim, const std::vector<int>& ids)
{
    QStringList names;
    for (const int id : ids)
        names << QString::fromStdString(sim.Unit(id).Name());
    return names;
}

// The units among `ids` that saw any transfer since their logs were last cleared.
QStringList UnitsReached(const zr7vsim::SimHandle& sim, const std::vector<int>& ids)
{
    QStringList reached;
    for (const int id : ids)
        if (!sim.Unit(id).Transfers().empty())
            reached << QString::fromStdString(sim.Unit(id).Name());
    return reached;
}

void ClearLogs(const zr7vsim::SimHandle& sim, const std::vector<int>& ids)
{
    for (const int id : ids)
        sim.Unit(id).ClearTransfers();
}

// Every device record on the bus list, in bus order: "bus:device vendor:product".
QStringList BusList()
{
    TLibUsb0 library(ZR7V_SIM_LIBRARY);
    library.Init();
    const auto walk = TLibUsb0::LockEnumeration();
    library.FindBusses();
    library.FindDevices();
    QStringList records;
    for (usb_bus* bus = library.GetBusses(); bus; bus = bus->next)
        for (struct usb_device* device = bus->devices; device; device = device->next)
            records << QString("%1:%2 %3:%4")
                           .arg(bus->dirname)
                           .arg(device->filename)
                           .arg(device->descriptor.idVendor, 4, 16, QChar('0'))
                           .arg(device->descriptor.idProduct, 4, 16, QChar('0'));
    return records;
}

// A second program's engine on the same simulator, with a host of its own and the
// unit it is told to take; it leaves the simulator's state as it is.
struct SecondEngine {
    explicit SecondEngine(const QString& choice = {}) : Engine(Host, ProgMode::Read, ZR7V_SIM_LIBRARY)
    {
        Host.Attach(Engine);
        Engine.SetUnitChoice(Choice(choice));
    }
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
    void lockKeepsOffItsUnitOnly();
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
    QTest::addColumn<QString>("gone");    // a unit unplugged before the engine connects
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("opened");  // the record's place, as the simulator names it
    QTest::addColumn<QString>("unit");
    QTest::newRow("no choice: the first ZR7V") << "" << "" << 0 << "bus1/dev2" << "001:001";
    QTest::newRow("no choice: the first ZR7V left") << "001:001" << "" << 0 << "bus1/dev2" << "001:002";
    QTest::newRow("bus:device") << "" << "001:003" << 0 << "bus1/dev4" << "001:003";
    QTest::newRow("bus:device short") << "" << "1:2" << 0 << "bus1/dev3" << "001:002";
    QTest::newRow("bus:device of a unit that left") << "001:002" << "001:002" << 1 << "" << "";
    QTest::newRow("another product of the maker") << "" << OtherProductName << 1 << "" << "";
    QTest::newRow("no device at that number") << "" << "001:004" << 1 << "" << "";
    QTest::newRow("no such bus") << "" << "003:001" << 1 << "" << "";
    QTest::newRow("port path: the simulator has no sysfs") << "" << "1-4.2" << 1 << "" << "";
}

// The engine opens the unit the choice names, or without a choice the first ZR7V in
// bus order, and sends to that unit only; a choice that names no ZR7V opens nothing.
void TestProgUnitChoice::choiceOpensMatchingUnit()
{
    QFETCH(QString, gone);
    QFETCH(QString, choice);
    QFETCH(int, result);
    QFETCH(QString, opened);
    QFETCH(QString, unit);
    SimRig rig;
    rig.Sim.SetKnob("other_product_device", 1);
    const auto ids = PlugUnitsUpTo(rig.Sim, 3);
    QCOMPARE(UnitNames(rig.Sim, ids), ThreeUnitNames);
    QCOMPARE(BusList(), (QStringList{OtherProductName + " 1000:6667", "001:001 1000:6666", "001:002 1000:6666",
                                     "001:003 1000:6666"}));
    if (!gone.isEmpty())
        QVERIFY(rig.Sim.UnplugUnit(ids[static_cast<std::size_t>(ThreeUnitNames.indexOf(gone))]));

    rig.Engine->SetUnitChoice(Choice(choice));
    QCOMPARE(rig.Engine->Connect(), result);
    QCOMPARE(QString::fromStdString(rig.Sim.OpenedDevice()), opened);
    QCOMPARE(rig.Engine->IsConnected(), result == 0);
    QCOMPARE(rig.Engine->ConnectedUnit().has_value(), result == 0);
    QCOMPARE(rig.Engine->LastUnit().has_value(), result == 0);
    QCOMPARE(rig.Engine->LastConnectRefusal(), TProgEngine::TConnectRefusal::None);
    if (result != 0) {
        QCOMPARE(rig.Sim.OpenCount(), 0);
        QCOMPARE(UnitsReached(rig.Sim, ids), QStringList{});
        QCOMPARE(rig.Host.Status(), std::string("Подключение..."));
        return;
    }
    QCOMPARE(QString::fromStdString(rig.Engine->ConnectedUnit()->Name()), unit);
    QVERIFY(rig.Engine->ConnectedUnit()->PortPath.empty());
    // Connected through the choice, the engine identifies as ever, with that unit.
    QVERIFY(rig.WaitIdentified());
    QCOMPARE(UnitsReached(rig.Sim, ids), QStringList{unit});
    QCOMPARE(rig.Engine->Disconnect(), 0);
    QVERIFY(!rig.Engine->ConnectedUnit());
    QCOMPARE(QString::fromStdString(rig.Engine->LastUnit()->Name()), unit);
    for (const int id : ids)
        QCOMPARE(rig.Sim.Unit(id).OpenHandles(), 0);
}

// A run pins its unit: it reconnects to that unit while it is on the bus, and once
// it has left, a reconnect fails instead of adopting another one.
void TestProgUnitChoice::pinnedUnitReconnectsToItselfOrFails()
{
    SimRig rig;
    auto ids = PlugUnitsUpTo(rig.Sim, 3);
    QCOMPARE(UnitNames(rig.Sim, ids), ThreeUnitNames);
    const int pinnedId = ids[1];
    rig.Engine->SetUnitChoice(Choice("001:002"));
    QCOMPARE(rig.Engine->Connect(), 0);
    const TUsbUnit unit = *rig.Engine->ConnectedUnit();
    rig.Engine->SetUnitChoice(TUnitSelector::Exactly(unit));
    QCOMPARE(rig.Engine->Disconnect(), 0);

    // Off the bus list for a while, with a new unit plugged meanwhile: the host's
    // Timer1 keeps trying and finds nothing; back, it is the one taken again.
    rig.Sim.Unit(pinnedId).SetKnob("device_absent", 1);
    ids.push_back(rig.Sim.PlugUnit());
    QCOMPARE(rig.Sim.Unit(ids.back()).Name(), std::string("001:004"));
    ClearLogs(rig.Sim, ids);
    const int opens = rig.Sim.OpenCount();
    QCOMPARE(rig.Engine->Connect(), 1);
    QCOMPARE(rig.Sim.OpenCount(), opens);
    QVERIFY(!rig.Engine->ConnectedUnit());
    QVERIFY(rig.Engine->LastUnit()->SameDevice(unit));
    rig.Host.RunFor(3000);
    QVERIFY(!rig.Engine->IsConnected());
    QCOMPARE(rig.Sim.OpenCount(), opens);
    QCOMPARE(UnitsReached(rig.Sim, ids), QStringList{});

    rig.Sim.Unit(pinnedId).SetKnob("device_absent", 0);
    QVERIFY(rig.WaitIdentified());
    QCOMPARE(rig.Sim.OpenCount(), opens + 1);
    QCOMPARE(rig.Sim.OpenedDevice(), std::string("bus1/dev2"));
    QVERIFY(rig.Engine->ConnectedUnit()->SameDevice(unit));
    QCOMPARE(UnitsReached(rig.Sim, ids), QStringList{"001:002"});

    // Unplugged while connected, with another unit plugged in after it: the run
    // loses its unit and never sends to the other.
    QVERIFY(rig.Sim.UnplugUnit(pinnedId));
    ids.push_back(rig.Sim.PlugUnit());
    QCOMPARE(rig.Sim.Unit(ids.back()).Name(), std::string("001:005"));
    ClearLogs(rig.Sim, ids);
    rig.Host.RunFor(5000);
    QVERIFY(!rig.Engine->IsConnected());
    QVERIFY(rig.Engine->LastUnit()->SameDevice(unit));
    QCOMPARE(rig.Sim.OpenCount(), opens + 1);
    QCOMPARE(rig.Sim.Unit(pinnedId).OpenHandles(), 0);
    ids.erase(std::find(ids.begin(), ids.end(), pinnedId));
    QCOMPARE(UnitsReached(rig.Sim, ids), QStringList{});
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

// The lock is the unit's: a unit another engine holds gets no transfer, while an
// engine that chooses another unit connects to it and sends to it alone.
void TestProgUnitChoice::lockKeepsOffItsUnitOnly()
{
    SimRig holder;
    const auto ids = PlugUnitsUpTo(holder.Sim, 2);
    QCOMPARE(UnitNames(holder.Sim, ids), ThreeUnitNames.mid(0, 2));
    holder.Engine->SetUnitChoice(Choice("001:002"));
    QVERIFY(holder.WaitIdentified());
    QCOMPARE(QString::fromStdString(holder.Engine->ConnectedUnit()->Name()), QString("001:002"));
    const int opens = holder.Sim.OpenCount();
    ClearLogs(holder.Sim, ids);

    SecondEngine kept("001:002");
    QCOMPARE(kept.Engine.Connect(), 2);
    QCOMPARE(kept.Engine.LastConnectRefusal(), TProgEngine::TConnectRefusal::Busy);
    QCOMPARE(kept.Engine.BusyHolderPid(), static_cast<int>(::getpid()));
    QCOMPARE(holder.Sim.OpenCount(), opens);
    QCOMPARE(UnitsReached(holder.Sim, ids), QStringList{});

    SecondEngine other("001:001");
    QCOMPARE(other.Engine.Connect(), 0);
    QVERIFY(other.Host.RunUntil([&other] { return other.Host.Status() == SimRig::Identified; }, 10000));
    QCOMPARE(other.Engine.LastConnectRefusal(), TProgEngine::TConnectRefusal::None);
    QCOMPARE(other.Engine.BusyHolderPid(), 0);
    QCOMPARE(other.Count(BusyLine(::getpid())), 0L);
    QCOMPARE(UnitsReached(holder.Sim, ids), QStringList{"001:001"});
    QVERIFY(holder.Engine->IsConnected());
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

// Every ZR7V on the bus and no other device, in bus order, with the one another
// engine holds marked busy by this process.
void TestProgUnitChoice::listUnits()
{
    SimRig rig;
    rig.Sim.SetKnob("other_product_device", 1);
    const auto ids = PlugUnitsUpTo(rig.Sim, 3);
    QCOMPARE(UnitNames(rig.Sim, ids), ThreeUnitNames);
    rig.Engine->SetUnitChoice(Choice("1:2"));
    QCOMPARE(rig.Engine->Connect(), 0);
    ClearLogs(rig.Sim, ids);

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
    QCOMPARE(listed, (QStringList{"001:001 0 0", QString("001:002 %1 %2").arg(busy).arg(::getpid()), "001:003 0 0"}));
    for (const auto& entry : units)
        QVERIFY(entry.Unit.PortPath.empty());
    // Listing opens nothing, sends nothing and leaves the holder's lock alone.
    QCOMPARE(rig.Sim.OpenCount(), 1);
    QCOMPARE(UnitsReached(rig.Sim, ids), QStringList{});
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
// time: each still finds its own unit every time, and each unit hears from its own
// engine only, as often as that engine connected.
void TestProgUnitChoice::enginesInThreadsEachFindTheirUnit()
{
    SimRig rig;
    const auto ids = PlugUnitsUpTo(rig.Sim, 3);
    QCOMPARE(UnitNames(rig.Sim, ids), ThreeUnitNames);
    constexpr int Rounds = 100;
    // An engine of its own that connects to `unit` and disconnects, round after
    // round; how many times it found that unit.
    const auto connectRounds = [](const QString& unit) {
        SecondEngine engine(unit);
        int found = 0;
        for (int round = 0; round < Rounds; ++round) {
            if (engine.Engine.Connect() == 0 && engine.Engine.ConnectedUnit()->BusDevice() == unit.toStdString())
                ++found;
            engine.Engine.Disconnect();
        }
        return found;
    };
    // What the rounds send to a unit, measured on the first unit with no other engine about.
    QCOMPARE(connectRounds(ThreeUnitNames[0]), Rounds);
    const std::size_t framesOfRounds = rig.Sim.Unit(ids[0]).FramesReceived().size();
    QVERIFY(framesOfRounds >= std::size_t(Rounds));
    ClearLogs(rig.Sim, ids);
    const int opens = rig.Sim.OpenCount();

    std::vector<int> found(static_cast<std::size_t>(ThreeUnitNames.size()), 0);
    std::vector<std::thread> threads;
    for (qsizetype i = 0; i < ThreeUnitNames.size(); ++i)
        threads.emplace_back([&found, &connectRounds, i] {
            found[static_cast<std::size_t>(i)] = connectRounds(ThreeUnitNames[i]);
        });
    for (auto& thread : threads)
        thread.join();
    QCOMPARE(found, std::vector<int>(found.size(), Rounds));
    for (const int id : ids) {
        QCOMPARE(rig.Sim.Unit(id).FramesReceived().size(), framesOfRounds);
        QCOMPARE(rig.Sim.Unit(id).OpenHandles(), 0);
    }
    QCOMPARE(rig.Sim.OpenCount(), opens + 3 * Rounds);
}

QTEST_GUILESS_MAIN(TestProgUnitChoice)
#include "tst_prog_unit_choice.moc"
