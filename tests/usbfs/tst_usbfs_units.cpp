// Several ZR7Vs on one hub, through Debian's libusb 0.1 and umockdev's usbfs nodes:
// the units are listed by port path and bus:device, a chosen unit gets the frames
// and the other none, and a unit's lock on its node keeps a second engine off it.
#include "UnitChoice.h"
#include "UnitList.h"
#include "UnitLock.h"
#include "UsbfsRig.h"

#include <QtTest>

#include <unistd.h>

#include <cstdlib>

class TestUsbfsUnits : public QObject {
    Q_OBJECT
private slots:
    void listNamesEveryUnit();
    void choiceReachesThatUnitOnly_data();
    void choiceReachesThatUnitOnly();
    void lockOnTheNodeStopsSecondEngine();
};

void TestUsbfsUnits::listNamesEveryUnit()
{
    UsbfsHubRig rig;
    TLibUsb0 library(TProgEngine::DefaultLibUsbFile());
    QVERIFY(library.Loaded());
    library.Init();
    int scan = -1;
    const auto units = ListUnits(library, scan);
    QCOMPARE(scan, 0);
    QStringList listed;
    for (const auto& entry : units)
        listed << QString("%1 %2 %3")
                      .arg(QString::fromStdString(entry.Unit.PortPath))
                      .arg(QString::fromStdString(entry.Unit.BusDevice()))
                      .arg(static_cast<int>(entry.Access));
    QCOMPARE(listed, (QStringList{"1-4.1 001:005 0", "1-4.2 001:006 0"}));
    QVERIFY(rig.First.Transfers().empty());
    QVERIFY(rig.Second.Transfers().empty());
}

void TestUsbfsUnits::choiceReachesThatUnitOnly_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("portPath");  // of the unit that must get the frames
    QTest::addColumn<int>("device");
    QTest::newRow("port path 1-4.2") << "1-4.2" << "1-4.2" << 6;
    QTest::newRow("port path 1-4.1") << "1-4.1" << "1-4.1" << 5;
    QTest::newRow("bus:device") << "001:006" << "1-4.2" << 6;
    QTest::newRow("bus:device short") << "1:5" << "1-4.1" << 5;
}

void TestUsbfsUnits::choiceReachesThatUnitOnly()
{
    QFETCH(QString, choice);
    QFETCH(QString, portPath);
    QFETCH(int, device);
    UsbfsHubRig rig;
    UsbfsHubRig::Engine engine(Choice(choice));
    QVERIFY(engine.WaitIdentified());
    const bool first = portPath == "1-4.1";
    const EmulatedZr7v& chosen = first ? rig.First : rig.Second;
    const EmulatedZr7v& other = first ? rig.Second : rig.First;
    QVERIFY(!chosen.Transfers().empty());
    QVERIFY(other.Transfers().empty());
    QVERIFY(engine.Prog.ConnectedUnit());
    QCOMPARE(QString::fromStdString(engine.Prog.ConnectedUnit()->PortPath), portPath);
    QCOMPARE(engine.Prog.ConnectedUnit()->Bus, 1);
    QCOMPARE(engine.Prog.ConnectedUnit()->Device, device);
}

// The lock is a flock of the unit's usbfs node, since sysfs confirms the ZR7V there:
// no lock file is made, and the holder is found in /proc/locks.
void TestUsbfsUnits::lockOnTheNodeStopsSecondEngine()
{
    UsbfsHubRig rig;
    UsbfsHubRig::Engine holder(Choice("1-4.1"));
    QVERIFY(holder.WaitIdentified());
    QCOMPARE(FlockHolderPid(rig.First.DevicePath()), static_cast<int>(::getpid()));
    QCOMPARE(FlockHolderPid(rig.Second.DevicePath()), 0);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime)
        QVERIFY(QDir(runtime).entryList({"zr7v-unit-*"}).isEmpty());
    rig.First.ClearTransfers();

    UsbfsHubRig::Engine second(Choice("001:005"));  // the same unit by its other name
    QCOMPARE(second.Prog.Connect(), 2);
    QVERIFY(rig.First.Transfers().empty());
    QVERIFY(OnlyScanRequests(rig.First));
    QCOMPARE(second.Prog.LastConnectRefusal(), TProgEngine::TConnectRefusal::Busy);
    QCOMPARE(second.Prog.BusyHolderPid(), static_cast<int>(::getpid()));
    QCOMPARE(second.Host.Memo, std::vector<std::string>{BusyLine(::getpid())});

    // The listing tells the same, and the other unit is free for a third engine.
    TLibUsb0 library(TProgEngine::DefaultLibUsbFile());
    library.Init();
    int scan = -1;
    const auto units = ListUnits(library, scan);
    QCOMPARE(units.size(), std::size_t{2});
    QCOMPARE(units[0].Access, TUnitAccess::Busy);
    QCOMPARE(units[0].HolderPid, static_cast<int>(::getpid()));
    QCOMPARE(units[1].Access, TUnitAccess::Ok);
    UsbfsHubRig::Engine third(Choice("1-4.2"));
    QVERIFY(third.WaitIdentified());
    QVERIFY(rig.First.Transfers().empty());

    // Once the holder lets go, the unit is the second engine's.
    QCOMPARE(holder.Prog.Disconnect(), 0);
    QCOMPARE(FlockHolderPid(rig.First.DevicePath()), 0);
    QVERIFY(second.WaitIdentified());
    QVERIFY(!rig.First.Transfers().empty());
}

QTEST_GUILESS_MAIN(TestUsbfsUnits)
#include "tst_usbfs_units.moc"
