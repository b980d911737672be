// A ZR7V this user may not use, through Debian's libusb 0.1, in the three forms it
// takes: a node opened read-only (every request refused with EPERM), a node whose
// opening was refused after the scan had seen it (a handle without a descriptor:
// EBADF), and a node the user may not open at all (EACCES: libusb's scan passes over
// it). Each must take the connect-failure path, say why in the memo, and never reach
// the device.
//
// File modes only count for a process without the file access capabilities, so the
// program drops them before anything else runs (tests run as root in CI). Each data
// row runs in a process of its own: umockdev gives up after 50 refused opens of an
// emulated node in one process.
#include "UnitList.h"
#include "UsbfsRig.h"

#include <QCoreApplication>
#include <QtTest>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

const std::string CannotConnect = "Не удается подключиться к устройству.";
const std::string PermissionHint =
    "Недостаточно прав, чтобы открыть устройство: установите правило udev packaging/udev/60-zr7v.rules.";

// Drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH for good, from every set of this
// thread and from the bounding set, before any other thread is started.
void DropFileAccessCapabilities()
{
    if (geteuid() != 0)
        return;  // an ordinary user has none to drop
    const unsigned dropped = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    data[0].effective &= ~dropped;
    data[0].permitted &= ~dropped;
    data[0].inheritable &= ~dropped;
    syscall(SYS_capset, &header, data);
}

long Count(const std::vector<std::string>& lines, const std::string& line)
{
    return std::count(lines.begin(), lines.end(), line);
}

} // namespace

class TestUsbfsPermissions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedForLackOfPermission_data();
    void refusedForLackOfPermission();
    void absentDeviceIsNotFound();
};

void TestUsbfsPermissions::initTestCase()
{
    // Without this the cases below would prove nothing.
    char path[] = "/tmp/zr7v-modeXXXXXX";
    const int file = mkstemp(path);
    QVERIFY(file >= 0);
    close(file);
    chmod(path, 0);
    const int again = open(path, O_RDONLY);
    if (again >= 0)
        close(again);
    unlink(path);
    QVERIFY2(again < 0, "file modes are not enforced for this process");
}

void TestUsbfsPermissions::refusedForLackOfPermission_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("modeAfterScan");  // -1: unchanged

    QTest::newRow("read-only node (EPERM)") << 0444 << -1;
    QTest::newRow("node refused after the scan (EBADF)") << 0644 << 0;
    QTest::newRow("node nobody may open (EACCES)") << 0 << -1;
}

void TestUsbfsPermissions::refusedForLackOfPermission()
{
    QFETCH(int, mode);
    QFETCH(int, modeAfterScan);

    UsbfsRig rig(ProgMode::Read);
    rig.Device.SetNodeMode(static_cast<mode_t>(mode));
    if (modeAfterScan >= 0)
        rig.Device.SetNodeModeAfterScan(static_cast<mode_t>(modeAfterScan));

    QCOMPARE(rig.Engine->Connect(), 2);
    QVERIFY(!rig.Engine->IsConnected());
    QVERIFY(!rig.Host.ReadTimerEnabled());
    QCOMPARE(Count(rig.Host.Memo, PermissionHint), 1L);

    rig.Host.RunFor(2500);  // tried again at every tick; said once
    QCOMPARE(rig.Host.Status(), CannotConnect);
    QCOMPARE(Count(rig.Host.Memo, PermissionHint), 1L);

    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitIdle());
    QCOMPARE(rig.Host.Status(), CannotConnect);
    QCOMPARE(Count(rig.Host.Memo, "Ошибка: 2 [Can't set connection.]"), 1L);
    QCOMPARE(rig.Host.ModalResult, 0);
    QVERIFY(rig.Host.InfoBoxes.empty());
    const auto transfers = rig.Device.Transfers();
    QVERIFY(std::all_of(transfers.begin(), transfers.end(), [](const UsbControlTransfer& t) { return t.Error == EPERM; }));
    QVERIFY(rig.Device.WithModel([](zr7vsim::DeviceModel& model) { return model.FramesReceived().empty(); }));

    // The list of units names it, and says why it cannot be used.
    TLibUsb0 library(TProgEngine::DefaultLibUsbFile());
    library.Init();
    int scan = -1;
    const auto units = ListUnits(library, scan);
    QCOMPARE(scan, 0);
    QCOMPARE(units.size(), std::size_t{1});
    QCOMPARE(units[0].Unit.PortPath, std::string("1-1"));
    QCOMPARE(units[0].Unit.BusDevice(), std::string("001:002"));
    QCOMPARE(units[0].Access, TUnitAccess::NoPermission);

    // Once the rule gives the user the device, the same dialog goes on.
    rig.Device.SetNodeMode(0666);
    QVERIFY(rig.WaitIdentified());
    QCOMPARE(rig.Host.ModalResult, 0);
}

// Nothing on the bus is still "not found", not a lack of permission.
void TestUsbfsPermissions::absentDeviceIsNotFound()
{
    UsbfsRig rig(ProgMode::Read);
    rig.Device.Unplug();
    QCOMPARE(rig.Engine->Connect(), 1);
    rig.Host.RunFor(1500);
    QCOMPARE(rig.Host.Status(), std::string("Устройство не найдено."));
    QVERIFY(rig.Host.Memo.empty());
}

int main(int argc, char** argv)
{
    DropFileAccessCapabilities();
    QCoreApplication app(argc, argv);
    TestUsbfsPermissions test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_usbfs_permissions.moc"
