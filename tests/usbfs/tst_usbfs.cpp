// The program's real device path: the engine and the programmer dialog load Debian's
// libusb 0.1 by name, and it reaches an emulated ZR7V through umockdev's usbfs node.
// Each scenario checks what the kernel would have received (request type, request,
// value, index, wLength, time-out and the frames) and what the operator sees.
#include "DodeVedProgFrm.h"
#include "MessageRecorder.h"
#include "NffBuilder.h"
#include "UnitLock.h"
#include "UsbWire.h"
#include "UsbfsRig.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

using usbwire::Bytes;
using usbwire::Request;

namespace {

const std::string ReadFailed = "Ошибка чтения данных! Попробуйте повторить операцию.";

// A stored configuration: its signature, its length, then filler. The engine looks
// at the first six bytes only.
Bytes Image(std::size_t size)
{
    Bytes out{'Z', 'R', '7', 'V', static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8)};
    for (std::size_t i = out.size(); i < size; ++i)
        out.push_back(static_cast<std::uint8_t>(i * 13 + 1));
    return out;
}

void StoreConfiguration(EmulatedZr7v& device, const Bytes& image)
{
    device.WithModel([&](zr7vsim::DeviceModel& model) {
        Bytes eeprom = model.Memory(zr7vsim::MemoryArea::Eeprom);
        std::copy(image.begin(), image.end(), eeprom.begin());
        model.SetMemory(zr7vsim::MemoryArea::Eeprom, eeprom);
    });
}

Bytes Memory(EmulatedZr7v& device, zr7vsim::MemoryArea area, std::size_t from, std::size_t count)
{
    return device.WithModel([&](zr7vsim::DeviceModel& model) {
        const Bytes& memory = model.Memory(area);
        return Bytes(memory.begin() + static_cast<std::ptrdiff_t>(from),
                     memory.begin() + static_cast<std::ptrdiff_t>(from + count));
    });
}

Bytes OutputOf(TMemoryStream& stream)
{
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

// The first appearance of each command, in order.
std::vector<std::uint8_t> CommandOrder(const std::vector<Request>& requests)
{
    std::vector<std::uint8_t> out;
    for (const Request& r : requests)
        if (std::find(out.begin(), out.end(), r.Command) == out.end())
            out.push_back(r.Command);
    return out;
}

bool MemoHas(const VirtualHost& host, const std::string& line)
{
    return std::find(host.Memo.begin(), host.Memo.end(), line) != host.Memo.end();
}

// The Qt programmer dialog in read mode, shown, with its message boxes recorded.
struct ShownDialog {
    ShownDialog() : Sink(Recorder), Dialog(nullptr, ProgMode::Read)
    {
        Dialog.show();
        Status = Dialog.findChild<QLabel*>(QStringLiteral("lbStatus"));
        Apply = Dialog.findChild<QPushButton*>(QStringLiteral("btnApply"));
        Memo = Dialog.findChild<QPlainTextEdit*>(QStringLiteral("InfoMemo"));
    }
    bool Found() const { return Status && Apply && Memo; }

    TMessageRecorder Recorder;
    TScopedMessageSink Sink;
    TDodeVedProgForm Dialog;
    QLabel* Status = nullptr;
    QPushButton* Apply = nullptr;
    QPlainTextEdit* Memo = nullptr;
};

} // namespace

class TestUsbfs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void identification();
    void readsConfigurationInChunks();
    void writesAndVerifies();
    void flashesFirmware();
    void kernelFaults_data();
    void kernelFaults();
    void unpluggedMidRun();
    void dialogReadsConfiguration();
    void dialogOnUnitAnotherProgramHolds();
};

void TestUsbfs::initTestCase()
{
    const char* preload = std::getenv("LD_PRELOAD");
    QVERIFY2(preload && std::strstr(preload, "umockdev"), "run me under umockdev-wrapper");
    // The library the program loads by name must be the system's, not the simulator.
    void* library = dlopen(TProgEngine::DefaultLibUsbFile().c_str(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(library, "Debian's libusb-0.1-4 is not installed");
    link_map* map = nullptr;
    QVERIFY(dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map);
    const QString path = QString::fromLocal8Bit(map->l_name);
    dlclose(library);
    QVERIFY2(!path.contains(QLatin1String("/sim/")), qPrintable(path));
}

// From the first tick on: the scan finds the device, the wake bytes and the ping are
// the first writes, then the identification requests in their order.
void TestUsbfs::identification()
{
    UsbfsRig rig;
    QVERIFY(rig.WaitIdentified());

    const auto transfers = rig.Device.Transfers();
    QCOMPARE(usbwire::RuleBreach(transfers), std::string());
    // Before its first write the program empties what an earlier session may have left
    // in the device: reads, up to the first empty one.
    const auto firstWrite = std::find_if(transfers.begin(), transfers.end(),
                                         [](const UsbControlTransfer& t) { return !t.In(); });
    QVERIFY(firstWrite != transfers.begin());
    QVERIFY(std::distance(firstWrite, transfers.end()) >= 3);
    QCOMPARE(firstWrite[0].Data, usbwire::WakeBytes);
    QCOMPARE(firstWrite[1].Data, usbwire::PingFrame);
    QCOMPARE(firstWrite[2].Data, zr7vsim::MakeFrame(0x01, {}));
    QCOMPARE(CommandOrder(usbwire::Requests(transfers)), (std::vector<std::uint8_t>{0x00, 0x01, 0x30, 0x10, 0x20, 0x33}));
    QVERIFY(std::any_of(transfers.begin(), transfers.end(), [](const UsbControlTransfer& t) { return t.In(); }));
    QVERIFY(rig.OnlyScanRequestsBesideControl());

    QVERIFY(MemoHas(rig.Host, "Устройство: ZR7V, 16 выходов"));
    QVERIFY(rig.Host.SawStatus("Подключение..."));
    QCOMPARE(rig.Engine->EepromSize(), 2048u);
    QVERIFY(rig.Host.ErrorBoxes.empty());
}

// 600 bytes: three read requests and three verify requests, each reply delivered in
// reads of at most 256 bytes.
void TestUsbfs::readsConfigurationInChunks()
{
    UsbfsRig rig(ProgMode::Read);
    const Bytes image = Image(600);
    StoreConfiguration(rig.Device, image);
    QVERIFY(rig.RunOperation());

    const auto transfers = rig.Device.Transfers();
    QCOMPARE(usbwire::RuleBreach(transfers), std::string());
    QCOMPARE(usbwire::Requests(transfers, 0x23), usbwire::Chunks(0x23, 0, 600));
    QCOMPARE(usbwire::Requests(transfers, 0x22), usbwire::Chunks(0x22, 0, 600));
    QCOMPARE(rig.Host.ModalResult, 1);
    QCOMPARE(OutputOf(rig.Engine->OutputStream()), image);
    QCOMPARE(rig.Host.InfoBoxes, std::vector<std::string>{"Конфигурация прочитана с устройства."});
}

void TestUsbfs::writesAndVerifies()
{
    UsbfsRig rig(ProgMode::Write);
    const Bytes image = Image(700);
    rig.Engine->InputStream().Write(image.data(), image.size());
    rig.Engine->InputStream().Seek(0);
    QVERIFY(rig.RunOperation());

    const auto transfers = rig.Device.Transfers();
    QCOMPARE(usbwire::RuleBreach(transfers), std::string());
    QCOMPARE(usbwire::Requests(transfers, 0x21), usbwire::Chunks(0x21, 0, 700));
    QCOMPARE(usbwire::Requests(transfers, 0x22), usbwire::Chunks(0x22, 0, 700));
    QCOMPARE(Memory(rig.Device, zr7vsim::MemoryArea::Eeprom, 0, image.size()), image);
    QCOMPARE(rig.Host.ModalResult, 1);
    QCOMPARE(rig.Host.InfoBoxes, std::vector<std::string>{"Данные записаны."});
}

void TestUsbfs::flashesFirmware()
{
    QTemporaryDir dir;
    Bytes code(700);
    for (std::size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const Bytes eepromPart(100, 0x5C);
    const Bytes file = nfftest::NffBuilder().AddBlock(1, 0x200, code).AddBlock(2, 0x100, eepromPart).Build();
    const std::string path = dir.filePath(QStringLiteral("fw.nff")).toStdString();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

    UsbfsRig rig(ProgMode::Reflash);
    rig.Host.ChooserAnswers.push_back(path);
    QVERIFY(rig.RunOperation());

    const auto transfers = rig.Device.Transfers();
    QCOMPARE(usbwire::RuleBreach(transfers), std::string());
    QCOMPARE(usbwire::Requests(transfers, 0x11), usbwire::Chunks(0x11, 0x200, 700));
    QCOMPARE(usbwire::Requests(transfers, 0x12), usbwire::Chunks(0x12, 0x200, 700));
    QCOMPARE(usbwire::Requests(transfers, 0x21), usbwire::Chunks(0x21, 0x100, 100));
    QCOMPARE(usbwire::Requests(transfers, 0x22), usbwire::Chunks(0x22, 0x100, 100));
    QCOMPARE(Memory(rig.Device, zr7vsim::MemoryArea::Program, 0x200, code.size()), code);
    QCOMPARE(Memory(rig.Device, zr7vsim::MemoryArea::Eeprom, 0x100, eepromPart.size()), eepromPart);
    QCOMPARE(rig.Host.ModalResult, 1);
    QCOMPARE(rig.Host.InfoBoxes, std::vector<std::string>{"Перепрошивка завершена."});
}

void TestUsbfs::kernelFaults_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("lasting");  // every request from then on, or a single read
    QTest::addColumn<int>("code");      // 0: the run completes all the same

    QTest::newRow("a read stalls (EPIPE)") << EPIPE << false << 0;
    QTest::newRow("a read times out (ETIMEDOUT)") << ETIMEDOUT << false << 0;
    QTest::newRow("the device stalls (EPIPE)") << EPIPE << true << 8;
    QTest::newRow("the device hangs (ETIMEDOUT)") << ETIMEDOUT << true << 8;
}

// Faults the kernel gives once the configuration read is under way. A passing fault
// costs a reconnection; a lasting one ends the run with the code for reads that keep
// failing, and once the device is well again the next run completes.
void TestUsbfs::kernelFaults()
{
    QFETCH(int, error);
    QFETCH(bool, lasting);
    QFETCH(int, code);

    // Declared before the rig, whose device holds the fault that counts in them; the
    // fault runs on umockdev's thread.
    bool started = false;
    std::atomic<int> failed = 0;
    UsbfsRig rig(ProgMode::Read);
    const Bytes image = Image(600);
    StoreConfiguration(rig.Device, image);
    QVERIFY(rig.WaitIdentified());

    rig.Device.SetFault([&](const UsbControlTransfer& t) {
        started = started || usbwire::Writes(t, 0x23, 256);
        if (!started || (!lasting && (failed > 0 || !t.In())))
            return 0;
        ++failed;
        return error;
    });
    rig.Engine->btnApplyClick();
    if (code == 0) {
        QVERIFY(rig.WaitClosed());
        QCOMPARE(failed.load(), 1);
        QVERIFY(rig.Host.SawStatus("Устройство отключено."));  // the failed read's reconnection
        QCOMPARE(rig.Host.ModalResult, 1);
        QCOMPARE(OutputOf(rig.Engine->OutputStream()), image);
        QCOMPARE(usbwire::RuleBreach(rig.Device.Transfers()), std::string());
        return;
    }

    QVERIFY(rig.WaitIdle());
    QCOMPARE(rig.Host.Status(), ReadFailed);
    QVERIFY(MemoHas(rig.Host, "Ошибка: " + std::to_string(code) + " [Can't reconnect to device.]"));
    QCOMPARE(rig.Engine->ReadFailCount(), 16);
    QCOMPARE(rig.Host.ModalResult, 0);
    QVERIFY(rig.Host.InfoBoxes.empty());
    const auto transfers = rig.Device.Transfers();
    QCOMPARE(usbwire::RuleBreach(transfers), std::string());
    QVERIFY(std::any_of(transfers.begin(), transfers.end(),
                        [&](const UsbControlTransfer& t) { return t.Error == error; }));

    rig.Device.SetFault(nullptr);
    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitClosed());
    QCOMPARE(rig.Host.ModalResult, 1);
    QCOMPARE(OutputOf(rig.Engine->OutputStream()), image);
}

// The cable is pulled while the second chunk is asked for: the request and the next
// read fail with ENODEV, the node is gone, and the reconnection finds no device.
// Plugged in again, the device serves the next run.
void TestUsbfs::unpluggedMidRun()
{
    UsbfsRig rig(ProgMode::Read);
    const Bytes image = Image(600);
    StoreConfiguration(rig.Device, image);
    QVERIFY(rig.WaitIdentified());
    rig.Device.UnplugWhen([](const UsbControlTransfer& t) { return usbwire::Writes(t, 0x23, 256); });

    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitIdle());

    QVERIFY(!rig.Device.Plugged());
    QCOMPARE(rig.Host.Status(), std::string("Устройство не найдено."));
    QVERIFY(MemoHas(rig.Host, "Ошибка: 12 [Can't send package: no connection.]"));
    QVERIFY(!rig.Engine->IsConnected());
    QCOMPARE(rig.Host.ModalResult, 0);
    QVERIFY(rig.Host.InfoBoxes.empty());
    const auto transfers = rig.Device.Transfers();
    QCOMPARE(std::count_if(transfers.begin(), transfers.end(), [](const UsbControlTransfer& t) { return t.Error == ENODEV; }),
             std::ptrdiff_t{2});  // the request and the read after it
    rig.Host.RunFor(3000);  // the dialog keeps looking for the device, quietly
    QCOMPARE(rig.Host.Status(), std::string("Устройство не найдено."));

    rig.Device.Plug();
    QVERIFY(rig.WaitIdentified());
    rig.Engine->btnApplyClick();
    QVERIFY(rig.WaitClosed());
    QCOMPARE(rig.Host.ModalResult, 1);
    QCOMPARE(OutputOf(rig.Engine->OutputStream()), image);
    QCOMPARE(usbwire::RuleBreach(rig.Device.Transfers()), std::string());
}

// The Qt dialog itself, on its real timers, reads a configuration of two chunks.
void TestUsbfs::dialogReadsConfiguration()
{
    EmulatedZr7v device;
    const Bytes image = Image(300);
    StoreConfiguration(device, image);
    ShownDialog shown;
    QVERIFY(shown.Found());
    QVERIFY(QTest::qWaitFor([&] { return shown.Status->text() == QString::fromUtf8(UsbfsRig::Identified); }, 10000));
    QTest::mouseClick(shown.Apply, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return shown.Dialog.ModalResult() != 0; }, 10000));

    QCOMPARE(shown.Dialog.ModalResult(), int(TDodeVedProgForm::mrOk));
    QCOMPARE(OutputOf(shown.Dialog.OutputStream()), image);
    QCOMPARE(shown.Recorder.Messages.size(), std::size_t{1});
    QCOMPARE(shown.Recorder.Messages.front().Kind, TMessageKind::InfoBox);
    QCOMPARE(shown.Recorder.Messages.front().Text, QStringLiteral("Конфигурация прочитана с устройства."));
    const auto transfers = device.Transfers();
    QCOMPARE(usbwire::RuleBreach(transfers), std::string());
    QCOMPARE(usbwire::Requests(transfers, 0x23), usbwire::Chunks(0x23, 0, 300));
    QCOMPARE(usbwire::Requests(transfers, 0x22), usbwire::Chunks(0x22, 0, 300));
}

// While another program holds the unit's lock, the Qt dialog sends it nothing and
// takes its connect-failure path, with the one line that says why (the engine's
// tests show it going on once the unit is free).
void TestUsbfs::dialogOnUnitAnotherProgramHolds()
{
    EmulatedZr7v device;
    TUnitLock otherProgram = TUnitLock::Take(TUsbUnit{1, 2, "1-1"});
    QVERIFY(otherProgram.Held());
    QCOMPARE(otherProgram.Path(), device.DevicePath());
    ShownDialog shown;
    QVERIFY(shown.Found());
    const QString busyLine =
        QString::fromStdString("Устройство занято другой программой (процесс " + std::to_string(::getpid()) + ").");
    QVERIFY(QTest::qWaitFor([&] { return shown.Memo->toPlainText().contains(busyLine); }, 5000));
    QTest::mouseClick(shown.Apply, Qt::LeftButton);
    QCOMPARE(shown.Status->text(), QStringLiteral("Не удается подключиться к устройству."));
    QVERIFY(shown.Memo->toPlainText().contains(QStringLiteral("Ошибка: 2 [Can't set connection.]")));
    QCOMPARE(shown.Memo->toPlainText().count(busyLine), 1);
    QCOMPARE(shown.Dialog.ModalResult(), 0);
    QVERIFY(device.Transfers().empty());
    QVERIFY(shown.Recorder.Messages.empty());
}

QTEST_MAIN(TestUsbfs)
#include "tst_usbfs.moc"
