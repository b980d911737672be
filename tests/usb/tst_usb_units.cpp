// Units by name: the selector a user writes, sysfs' port paths, libusb's record
// names, and the unit lock with its holder, without a device or a library.
#include "UnitList.h"
#include "UnitLock.h"
#include "UsbNodeAccess.h"
#include "UsbUnit.h"

#include "NonRegularFiles.h"

#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// A device folder of a fake sysfs: its attribute files, as the kernel writes them.
void WriteAttributes(const QString& folder, const QMap<QString, QString>& attributes)
{
    // QVERIFY inside a helper returns only from the helper; the calling test records the failure
    // but keeps running.
    QVERIFY(QDir().mkpath(folder));
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        QFile file(folder + "/" + it.key());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each value ends with a newline, as sysfs attribute files do, so the code under test sees
        // that trailing newline.
        file.write((it.value() + "\n").toUtf8());
    }
}

// Vendor and product stay as the hex text sysfs shows; bus and device are written in decimal.
QMap<QString, QString> DeviceAttributes(const QString& vendor, const QString& product, int bus, int device)
{
    return {{"idVendor", vendor}, {"idProduct", product}, {"busnum", QString::number(bus)},
            {"devnum", QString::number(device)}};
}

// Sets XDG_RUNTIME_DIR for one test and puts the old value back.
class TRuntimeDir {
public:
    // Keeps the old value before changing anything; a null value unsets the variable so the test
    // sees it as absent.
    explicit TRuntimeDir(const char* value)
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            Old = old;
        if (value)
            ::setenv("XDG_RUNTIME_DIR", value, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Puts back what was there, absence included, so later tests see the environment unchanged.
    ~TRuntimeDir()
    {
        if (Old)
            ::setenv("XDG_RUNTIME_DIR", Old->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Not copyable: each copy would write the old value back again when it is destroyed.
    TRuntimeDir(const TRuntimeDir&) = delete;
    TRuntimeDir& operator=(const TRuntimeDir&) = delete;

private:
    // Empty when the variable was unset at construction.
    std::optional<std::string> Old;
};

} // namespace

// Slots run in declaration order; each one makes its files inside a QTemporaryDir, or changes the
// runtime folder only for its own scope.
class TestUsbUnits : public QObject {
    Q_OBJECT
private slots:
    void selectorParse_data();
    void selectorParse();
    void exactlyPinsBusAndDevice();
    void unitNames_data();
    void unitNames();
    void recordNumber_data();
    void recordNumber();
    void sysfsDevices();
    void sysfsMissingRoot();
    void lockPath();
    void lockIsExclusiveUntilReleased();
    void lockRefusesWhatIsNoLockFile_data();
    void lockRefusesWhatIsNoLockFile();
    void probeTakesNothing();
    void holderPidFromLocksText_data();
    void holderPidFromLocksText();
};

void TestUsbUnits::selectorParse_data()
{
    // Valid rows give a unit (bus, device, port path) and whether the selector matches it; invalid
    // rows leave those columns at 0 and empty.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // The unit the selector is tried on.
    QTest::addColumn<int>("bus");
    QTest::addColumn<int>("device");
    QTest::addColumn<QString>("portPath");
    QTest::addColumn<bool>("matches");

    // A port-path selector compares the unit's port path text: the same bus and device under
    // another path fail, a shorter prefix fails, and an empty path, as for a unit sysfs does not
    // know, never matches.
    QTest::newRow("port path") << "1-4.2" << true << 1 << 7 << "1-4.2" << true;
    QTest::newRow("port path: another socket") << "1-4.2" << true << 1 << 7 << "1-4.3" << false;
    QTest::newRow("port path: a prefix of the unit's") << "1-4" << true << 1 << 7 << "1-4.2" << false;
    QTest::newRow("port path: unit unknown to sysfs") << "1-4.2" << true << 1 << 7 << "" << false;
    QTest::newRow("port path on the root hub") << "3-1" << true << 3 << 2 << "3-1" << true;
    QTest::newRow("port path seven deep") << "2-1.2.3.4.5.6.7" << true << 2 << 9 << "2-1.2.3.4.5.6.7" << true;
    // The bus:device form compares numbers and ignores the port path, so both 001:007 and 1:7
    // match bus 1, device 7.
    QTest::newRow("bus:device as libusb writes it") << "001:007" << true << 1 << 7 << "1-4.2" << true;
    QTest::newRow("bus:device short") << "1:7" << true << 1 << 7 << "" << true;
    QTest::newRow("bus:device: other device") << "001:007" << true << 1 << 8 << "" << false;
    QTest::newRow("bus:device: other bus") << "002:007" << true << 1 << 7 << "" << false;
    // Each side takes at most three digits, so 999 is the largest; 1000 and 0007 are refused
    // below.
    QTest::newRow("bus:device largest") << "999:999" << true << 999 << 999 << "" << true;

    // Invalid: zero numbers, four digits, signs, spaces, empty or zero ports, leading zeros in a
    // port, more than seven ports, and the names sysfs gives root hubs and interfaces.
    QTest::newRow("empty") << "" << false << 0 << 0 << "" << false;
    QTest::newRow("a word") << "first" << false << 0 << 0 << "" << false;
    QTest::newRow("bus 0") << "0:7" << false << 0 << 0 << "" << false;
    QTest::newRow("device 0") << "1:000" << false << 0 << 0 << "" << false;
    QTest::newRow("bus of four digits") << "1000:1" << false << 0 << 0 << "" << false;
    QTest::newRow("device of four digits") << "1:0007" << false << 0 << 0 << "" << false;
    QTest::newRow("no device") << "1:" << false << 0 << 0 << "" << false;
    QTest::newRow("no bus") << ":7" << false << 0 << 0 << "" << false;
    QTest::newRow("three parts") << "1:7:9" << false << 0 << 0 << "" << false;
    QTest::newRow("signed") << "+1:7" << false << 0 << 0 << "" << false;
    QTest::newRow("negative") << "1:-7" << false << 0 << 0 << "" << false;
    QTest::newRow("space before") << " 1:7" << false << 0 << 0 << "" << false;
    QTest::newRow("space after") << "1-4.2 " << false << 0 << 0 << "" << false;
    QTest::newRow("no ports") << "1-" << false << 0 << 0 << "" << false;
    QTest::newRow("no bus in port path") << "-4" << false << 0 << 0 << "" << false;
    QTest::newRow("empty port") << "1-4..2" << false << 0 << 0 << "" << false;
    QTest::newRow("trailing dot") << "1-4." << false << 0 << 0 << "" << false;
    QTest::newRow("leading zero port") << "1-04" << false << 0 << 0 << "" << false;
    QTest::newRow("port 0") << "1-0" << false << 0 << 0 << "" << false;
    // Eight ports after the bus are one too many; seven passed above.
    QTest::newRow("eight deep") << "2-1.2.3.4.5.6.7.8" << false << 0 << 0 << "" << false;
    QTest::newRow("root hub") << "usb1" << false << 0 << 0 << "" << false;
    QTest::newRow("interface") << "1-4.2:1.0" << false << 0 << 0 << "" << false;
    QTest::newRow("path") << "/dev/bus/usb/001/007" << false << 0 << 0 << "" << false;
}

void TestUsbUnits::selectorParse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, bus);
    QFETCH(int, device);
    QFETCH(QString, portPath);
    QFETCH(bool, matches);

    // Seeded with text so the test proves that success leaves the error empty.
    std::string error = "left from before";
    const auto selector = TUnitSelector::Parse(text.toStdString(), error);
    QCOMPARE(selector.has_value(), valid);
    if (!valid) {
        // The message quotes what was given and shows both forms.
        QVERIFY2(error.find("\"" + text.toStdString() + "\"") != std::string::npos, error.c_str());
        QVERIFY(error.find("1-4.2") != std::string::npos && error.find("001:007") != std::string::npos);
        return;
    }
    QVERIFY(error.empty());
    // Text() gives the selector back exactly as written, so 001:007 stays zero-padded and 1:7
    // stays short.
    QCOMPARE(QString::fromStdString(selector->Text()), text);
    QCOMPARE(selector->Matches(TUsbUnit{bus, device, portPath.toStdString()}), matches);
}

// A pinned unit is its bus:device: the same socket after a re-plug (a new device
// number) is another unit, and so is another socket.
void TestUsbUnits::exactlyPinsBusAndDevice()
{
    const TUsbUnit unit{2, 5, "1-4.2"};
    const TUnitSelector pinned = TUnitSelector::Exactly(unit);
    // Text shows the port path when the unit has one, yet matching stays by bus and device, as
    // ByPortPath being false shows.
    QCOMPARE(pinned.Text(), std::string("1-4.2"));
    QVERIFY(!pinned.ByPortPath());
    QVERIFY(pinned.Matches(unit));
    // An empty port path still matches, because only bus and device are compared.
    QVERIFY(pinned.Matches(TUsbUnit{2, 5, ""}));
    QVERIFY(!pinned.Matches(TUsbUnit{2, 6, "1-4.2"}));
    QVERIFY(!pinned.Matches(TUsbUnit{3, 5, "1-4.2"}));
    // Without a port path the text falls back to bus:device, each side padded to three digits.
    QCOMPARE(TUnitSelector::Exactly(TUsbUnit{1, 1, ""}).Text(), std::string("001:001"));
}

void TestUsbUnits::unitNames_data()
{
    QTest::addColumn<int>("bus");
    QTest::addColumn<int>("device");
    QTest::addColumn<QString>("portPath");
    QTest::addColumn<QString>("busDevice");
    QTest::addColumn<QString>("name");
    // Name is the port path when there is one; otherwise it is the same text as BusDevice.
    QTest::newRow("known to sysfs") << 1 << 7 << "1-4.2" << "001:007" << "1-4.2";
    QTest::newRow("simulator") << 2 << 1 << "" << "002:001" << "002:001";
    QTest::newRow("three digits") << 123 << 127 << "" << "123:127" << "123:127";
}

void TestUsbUnits::unitNames()
{
    QFETCH(int, bus);
    QFETCH(int, device);
    QFETCH(QString, portPath);
    QFETCH(QString, busDevice);
    QFETCH(QString, name);
    const TUsbUnit unit{bus, device, portPath.toStdString()};
    QCOMPARE(QString::fromStdString(unit.BusDevice()), busDevice);
    QCOMPARE(QString::fromStdString(unit.Name()), name);
    // SameDevice compares bus and device only, so a different port path still counts as the same
    // and a different device number does not.
    QVERIFY(unit.SameDevice(TUsbUnit{bus, device, "9-9"}));
    QVERIFY(!unit.SameDevice(TUsbUnit{bus, device + 1, portPath.toStdString()}));
}

void TestUsbUnits::recordNumber_data()
{
    QTest::addColumn<QByteArray>("record");  // the record's bytes, not terminated
    QTest::addColumn<int>("number");
    QTest::newRow("three digits") << QByteArray("007") << 7;
    QTest::newRow("one digit") << QByteArray("9") << 9;
    QTest::newRow("largest") << QByteArray("999") << 999;
    // Anything that is not one to three decimal digits gives 0, so 0 also stands for "no number".
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("not a number") << QByteArray("0x7") << 0;
    QTest::newRow("four digits") << QByteArray("1234") << 0;
    QTest::newRow("a name") << QByteArray("usb1") << 0;
}

void TestUsbUnits::recordNumber()
{
    QFETCH(QByteArray, record);
    QFETCH(int, number);
    // Exactly as long as the record: the function must stop at its capacity.
    std::vector<char> bytes(record.begin(), record.end());
    QCOMPARE(RecordNumber(bytes.data(), bytes.size()), number);
    // The second call counts a terminating NUL in the size and must give the same number, so the
    // NUL ends the digits rather than spoiling them.
    bytes.push_back('\0');
    QCOMPARE(RecordNumber(bytes.data(), bytes.size()), number);
}

// Laid out as /sys/bus/usb/devices: links to the device folders, hubs, root hubs,
// interfaces and folders whose attributes are missing or bad.
void TestUsbUnits::sysfsDevices()
{
    // The real folders live under devices/pci0000:00/usb1, and the scanned root holds only links
    // to them, so the scan has to follow links.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString devices = dir.filePath("devices");
    const QString root = dir.filePath("bus/usb/devices");
    QVERIFY(QDir().mkpath(root));
    // Writes the folder's attributes, then links it into the root under the same name.
    const auto add = [&](const QString& name, const QMap<QString, QString>& attributes) {
        const QString real = devices + "/pci0000:00/usb1/" + name;
        WriteAttributes(real, attributes);
        QVERIFY(QFile::link(real, root + "/" + name));
    };
    add("usb1", DeviceAttributes("1d6b", "0002", 1, 1));
    add("1-4", DeviceAttributes("05e3", "0608", 1, 3));
    add("1-4.1", DeviceAttributes("1000", "6666", 1, 5));
    add("1-4.2", DeviceAttributes("1000", "6666", 1, 6));
    add("1-4.2:1.0", DeviceAttributes("1000", "6666", 1, 6));
    add("2-1", DeviceAttributes("1000", "6666", 2, 2));
    add("2-2", {{"idVendor", "1000"}, {"idProduct", "6666"}, {"busnum", "2"}});  // no devnum
    add("2-3", DeviceAttributes("zz", "6666", 2, 4));
    add("2-4", DeviceAttributes("1000", "6666", 2, 1000));
    add("port2-5", DeviceAttributes("1000", "6666", 2, 5));  // a name that is no port path

    // Only four entries survive: usb1, the interface 1-4.2:1.0, 2-2 without devnum, 2-3 with a
    // non-hex vendor, 2-4 with device 1000 and port2-5 are all left out.
    auto found = SysfsUsbDevices(root.toStdString());
    // Sorted so that the comparison does not depend on the order in which the scan returns
    // entries.
    std::sort(found.begin(), found.end(),
              [](const TSysfsUsbDevice& a, const TSysfsUsbDevice& b) { return a.PortPath < b.PortPath; });
    QStringList listed;
    // Vendor and product are printed as four zero-padded hex digits so they line up with the
    // attribute text.
    for (const auto& device : found)
        listed << QString("%1 %2/%3 %4:%5")
                      .arg(QString::fromStdString(device.PortPath))
                      .arg(device.Bus)
                      .arg(device.Device)
                      .arg(device.VendorId, 4, 16, QChar('0'))
                      .arg(device.ProductId, 4, 16, QChar('0'));
    QCOMPARE(listed, (QStringList{"1-4 1/3 05e3:0608", "1-4.1 1/5 1000:6666", "1-4.2 1/6 1000:6666",
                                  "2-1 2/2 1000:6666"}));

    // Bus, device, vendor and product must all agree: the hub at 1/3 is found only with its own
    // IDs, and 1/7 is in no folder at all.
    QCOMPARE(SysfsPortPath(found, 1, 6, Zr7vVendorId, Zr7vProductId), std::string("1-4.2"));
    QCOMPARE(SysfsPortPath(found, 2, 2, Zr7vVendorId, Zr7vProductId), std::string("2-1"));
    QCOMPARE(SysfsPortPath(found, 1, 3, Zr7vVendorId, Zr7vProductId), std::string());  // the hub
    QCOMPARE(SysfsPortPath(found, 1, 3, 0x05e3, 0x0608), std::string("1-4"));
    QCOMPARE(SysfsPortPath(found, 1, 7, Zr7vVendorId, Zr7vProductId), std::string());
}

void TestUsbUnits::sysfsMissingRoot()
{
    QTemporaryDir dir;
    // A root that does not exist and a root with no entries both give an empty list.
    QVERIFY(SysfsUsbDevices(dir.filePath("absent").toStdString()).empty());
    QVERIFY(SysfsUsbDevices(dir.path().toStdString()).empty());
}

void TestUsbUnits::lockPath()
{
    // Only a sysfs entry with the Zr7v IDs at the same bus and device makes the device node the
    // lock; any other list gives the per-unit file in the runtime folder.
    const TUsbUnit unit{1, 7, ""};
    const std::vector<TSysfsUsbDevice> zr7vThere{{"1-4.2", 1, 7, Zr7vVendorId, Zr7vProductId}};
    const std::vector<TSysfsUsbDevice> otherThere{{"1-4.2", 1, 7, 0x05e3, 0x0608}};
    // Same IDs but device 8: another unit, so the node is not used.
    const std::vector<TSysfsUsbDevice> zr7vElsewhere{{"1-4.2", 1, 8, Zr7vVendorId, Zr7vProductId}};
    {
        const TRuntimeDir runtime("/run/user/1000");
        QCOMPARE(TUnitLock::LockPath(unit, zr7vThere), std::string("/dev/bus/usb/001/007"));
        QCOMPARE(TUnitLock::LockPath(unit, otherThere), std::string("/run/user/1000/zr7v-unit-001-007.lock"));
        QCOMPARE(TUnitLock::LockPath(unit, zr7vElsewhere), std::string("/run/user/1000/zr7v-unit-001-007.lock"));
        QCOMPARE(TUnitLock::LockPath(unit, {}), std::string("/run/user/1000/zr7v-unit-001-007.lock"));
    }
    {
        const TRuntimeDir runtime(nullptr);
        QCOMPARE(TUnitLock::LockPath(unit, {}), std::string("/tmp/zr7v-unit-001-007.lock"));
    }
    {
        const TRuntimeDir runtime("relative/folder");  // not a place to trust
        // A relative value is treated like an unset one and falls back to the same temporary
        // folder.
        QCOMPARE(TUnitLock::LockPath(unit, {}), std::string("/tmp/zr7v-unit-001-007.lock"));
    }
}

void TestUsbUnits::lockIsExclusiveUntilReleased()
{
    QTemporaryDir dir;
    // The file does not exist yet; taking the lock creates it, as the isFile check shows.
    const std::string path = dir.filePath("zr7v-unit-001-001.lock").toStdString();

    TUnitLock first(path);
    QCOMPARE(first.State(), TUnitLock::TState::Taken);
    QVERIFY(first.Held());
    QVERIFY(QFileInfo(QString::fromStdString(path)).isFile());

    // Another open file in this very process: refused, and the holder named.
    const TUnitLock second(path);
    QCOMPARE(second.State(), TUnitLock::TState::Busy);
    // The holder is found by pid, so here it is this very process.
    QCOMPARE(second.HolderPid(), static_cast<int>(::getpid()));

    // Moved, the lock stays held; released, it is free for the next.
    TUnitLock moved = std::move(first);
    // The moved-from lock reports None; the lock now belongs to moved.
    QCOMPARE(first.State(), TUnitLock::TState::None);
    // A temporary lock built on this line still finds the file busy, because moved holds it.
    QCOMPARE(TUnitLock(path).State(), TUnitLock::TState::Busy);
    moved.Release();
    QCOMPARE(moved.State(), TUnitLock::TState::None);
    // After Release the next opener gets Taken.
    TUnitLock third(path);
    QCOMPARE(third.State(), TUnitLock::TState::Taken);

    // Assigning over a held lock lets the old one go.
    third = TUnitLock(dir.filePath("other.lock").toStdString());
    // third now holds other.lock, so the first path is free again; the temporary taken here is
    // dropped at the end of the statement.
    QCOMPARE(TUnitLock(path).State(), TUnitLock::TState::Taken);
}

void TestUsbUnits::lockRefusesWhatIsNoLockFile_data()
{
    QTest::addColumn<QString>("kind");
    // Each kind puts something other than a plain file, or nothing reachable, where the lock file
    // should be.
    QTest::newRow("link to a file") << "link";
    QTest::newRow("named pipe") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("missing folder") << "missing";
}

// A planted link is not followed (its target stays untouched), and nothing makes
// the lock wait.
void TestUsbUnits::lockRefusesWhatIsNoLockFile()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    QString path = dir.filePath("zr7v-unit-001-001.lock");
    if (kind == "link") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(target, path));
    } else if (kind == "fifo") {
        // The helper gives the new pipe's path, or an empty string when it could not make one.
        path = SpecialFile(dir, kind, "zr7v-unit-001-001.lock");
        QVERIFY(!path.isEmpty());
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else {
        path = dir.filePath("missing/zr7v-unit-001-001.lock");
    }
    const TFifoWatchdog watchdog(path);
    const TUnitLock lock(path.toStdString());
    // Every kind ends in Failed with a nonzero error, never in Busy or Taken.
    QCOMPARE(lock.State(), TUnitLock::TState::Failed);
    QVERIFY(lock.Error() != 0);
    if (kind == "link")
        QCOMPARE(FlockHolderPid(target.toStdString()), 0);
}

void TestUsbUnits::probeTakesNothing()
{
    QTemporaryDir dir;
    // The runtime folder points at the temporary folder, so the lock file is made there and goes
    // away with it.
    const TRuntimeDir runtime(dir.path().toLocal8Bit().constData());
    const TUsbUnit unit{1, 1, ""};
    // With an empty device list, Take below uses this same file, as the Path check shows.
    const std::string path = TUnitLock::LockFilePath(unit);

    // An empty device list means the unit is locked by file, not by its device node.
    const auto free = TUnitLock::Probe(unit, {});
    QVERIFY(!free.Busy);
    QVERIFY(!QFileInfo::exists(QString::fromStdString(path)));  // looking makes no file

    TUnitLock held = TUnitLock::Take(unit, {});
    QVERIFY(held.Held());
    QCOMPARE(held.Path(), path);
    const auto busy = TUnitLock::Probe(unit, {});
    QVERIFY(busy.Busy);
    QCOMPARE(busy.HolderPid, static_cast<int>(::getpid()));
    // The probe left the lock with its holder.
    QCOMPARE(TUnitLock::Take(unit, {}).State(), TUnitLock::TState::Busy);
    held.Release();
    // Once released, a probe reports the unit free again.
    QVERIFY(!TUnitLock::Probe(unit, {}).Busy);
}

void TestUsbUnits::holderPidFromLocksText_data()
{
    QTest::addColumn<QString>("line");  // %1: the file's major:minor:inode
    QTest::addColumn<int>("pid");
    // A line counts only if it is a FLOCK, not a waiter marked with ->, its id matches the file's,
    // and its pid is a valid number; every other case gives 0.
    QTest::newRow("flock of the file") << "1: FLOCK  ADVISORY  WRITE 4183 %1 0 EOF" << 4183;
    QTest::newRow("after other locks") << "1: POSIX  ADVISORY  WRITE 11 00:01:2 0 EOF\n"
                                          "2: FLOCK  ADVISORY  WRITE 12 %1 0 EOF" << 12;
    QTest::newRow("a waiter only") << "1: -> FLOCK  ADVISORY  WRITE 77 %1 0 EOF" << 0;
    QTest::newRow("a POSIX lock of the file") << "1: POSIX  ADVISORY  WRITE 55 %1 0 EOF" << 0;
    QTest::newRow("another file") << "1: FLOCK  ADVISORY  WRITE 4183 00:00:1 0 EOF" << 0;
    QTest::newRow("no pid") << "1: FLOCK  ADVISORY  WRITE x %1 0 EOF" << 0;
    // Too large for a pid, so it is refused rather than cut down.
    QTest::newRow("pid out of range") << "1: FLOCK  ADVISORY  WRITE 99999999999 %1 0 EOF" << 0;
    QTest::newRow("cut short") << "1: FLOCK  ADVISORY" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestUsbUnits::holderPidFromLocksText()
{
    QFETCH(QString, line);
    QFETCH(int, pid);
    QTemporaryDir dir;
    const QString path = dir.filePath("unit.lock");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // stat supplies the device and inode by which the locks text names the file.
    struct stat status {};
    QCOMPARE(::stat(path.toLocal8Bit().constData(), &status), 0);
    // /proc/locks writes the device's major and minor in hex, the inode in decimal.
    const QString id = QString("%1:%2:%3")
                           .arg(major(status.st_dev), 2, 16, QChar('0'))
                           .arg(minor(status.st_dev), 2, 16, QChar('0'))
                           .arg(static_cast<qulonglong>(status.st_ino));
    // Each %1 in the row becomes the file's id, so rows without %1 name another file.
    const std::string locks = QString(line).replace("%1", id).toStdString();
    QCOMPARE(FlockHolderPidIn(path.toStdString(), locks), pid);
    // Against a file that does not exist, the same text gives 0.
    QCOMPARE(FlockHolderPidIn(dir.filePath("absent").toStdString(), locks), 0);
}

QTEST_GUILESS_MAIN(TestUsbUnits)
#include "tst_usb_units.moc"
