// The simulated ZR7V seen the way the configurator sees it: through the
// libusb 0.1 functions of the shim, with frames built and parsed here.
#include <QtTest>

#include "SimControl.h"

#include <usb.h>

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace zr7vsim;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes ToBytes(const QByteArray& array)
{
    return Bytes(array.begin(), array.end());
}

QByteArray ToArray(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QByteArray Frame(std::uint8_t command, const Bytes& payload = {})
{
    return ToArray(MakeFrame(command, payload));
}

Bytes AddressAndCount(std::uint32_t address, unsigned count, const Bytes& data = {})
{
    Bytes payload;
    PutU32(payload, address);
    PutU16(payload, count);
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

Bytes U32(std::uint32_t value)
{
    Bytes out;
    PutU32(out, value);
    return out;
}

// The libusb functions of a loaded library, looked up like the program does.
class UsbLibrary {
public:
    explicit UsbLibrary(const char* path) : handle_(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~UsbLibrary()
    {
        if (handle_)
            ::dlclose(handle_);
    }
    UsbLibrary(const UsbLibrary&) = delete;
    UsbLibrary& operator=(const UsbLibrary&) = delete;

    bool Loaded() const { return handle_ != nullptr; }
    void* Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }
    template <typename F>
    F Fn(const char* name) const
    {
        return reinterpret_cast<F>(Symbol(name));
    }

    void Init() const { Fn<void (*)()>("usb_init")(); }
    int FindBusses() const { return Fn<int (*)()>("usb_find_busses")(); }
    int FindDevices() const { return Fn<int (*)()>("usb_find_devices")(); }
    usb_bus* Busses() const { return Fn<usb_bus* (*)()>("usb_get_busses")(); }
    usb_dev_handle* Open(struct usb_device* device) const
    {
        return Fn<usb_dev_handle* (*)(struct usb_device*)>("usb_open")(device);
    }
    int Close(usb_dev_handle* device) const { return Fn<int (*)(usb_dev_handle*)>("usb_close")(device); }
    int Control(usb_dev_handle* device, int requestType, char* bytes, int size) const
    {
        using ControlFn = int (*)(usb_dev_handle*, int, int, int, int, char*, int, int);
        return Fn<ControlFn>("usb_control_msg")(device, requestType, 0, 0, 0, bytes, size, 5000);
    }

    // The first ZR7V in bus order, after a scan.
    struct usb_device* FindZr7v() const
    {
        for (usb_bus* bus = Busses(); bus; bus = bus->next)
            for (struct usb_device* device = bus->devices; device; device = device->next)
                if (device->descriptor.idVendor == 0x1000 && device->descriptor.idProduct == 0x6666)
                    return device;
        return nullptr;
    }

private:
    void* handle_;
};

// An opened ZR7V with frame-level helpers.
class Link {
public:
    explicit Link(const UsbLibrary& usb) : usb_(usb)
    {
        usb_.Init();
        usb_.FindBusses();
        usb_.FindDevices();
        if (struct usb_device* device = usb_.FindZr7v())
            handle_ = usb_.Open(device);
    }
    ~Link()
    {
        if (handle_)
            usb_.Close(handle_);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool IsOpen() const { return handle_ != nullptr; }
    usb_dev_handle* Handle() const { return handle_; }
    int Write(QByteArray bytes) { return usb_.Control(handle_, 0x40, bytes.data(), static_cast<int>(bytes.size())); }
    int Read(QByteArray* received, int size = 256)
    {
        QByteArray buffer(size, '\0');
        const int result = usb_.Control(handle_, 0xC0, buffer.data(), size);
        if (result > 0)
            received->append(buffer.left(result));
        return result;
    }
    // Everything the device has queued, read the way the host polls.
    QByteArray ReadAll(QList<int>* chunkSizes = nullptr)
    {
        QByteArray received;
        for (int guard = 0; guard < 1000; ++guard) {
            const int result = Read(&received);
            if (chunkSizes)
                chunkSizes->append(result);
            if (result <= 0)
                break;
        }
        return received;
    }

private:
    const UsbLibrary& usb_;
    usb_dev_handle* handle_ = nullptr;
};

struct ScopedEnv {
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    const char* name_;
    QByteArray old_;
    bool had_;
};

} // namespace

class TestSimDevice : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        sim_ = std::make_unique<SimHandle>();
        sim_->Reset();
        usb_ = std::make_unique<UsbLibrary>(ZR7V_SIM_LIBRARY);
        QVERIFY(usb_->Loaded());
    }
    void cleanup()
    {
        usb_.reset();
        sim_.reset();
    }

    void commandReplies_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("replyPayload");

        const Bytes description = {16, 'Z', 'R', '7', 'V', ',', ' ', '1', '6', ' ', 0xE2, 0xFB, 0xF5, 0xEE, 0xE4, 0xEE, 0xE2};
        QTest::newRow("ping") << 0x00 << QByteArray() << QByteArray();
        QTest::newRow("description in Windows-1251") << 0x01 << QByteArray() << ToArray(description);
        QTest::newRow("program size") << 0x10 << QByteArray() << ToArray(U32(131072));
        QTest::newRow("eeprom size") << 0x20 << QByteArray() << ToArray(U32(2048));
        QTest::newRow("table size") << 0x30 << QByteArray() << ToArray(U32(8192));
        QTest::newRow("read version table")
            << 0x33 << ToArray(AddressAndCount(0, 7)) << ToArray(AddressAndCount(0, 7, {'z', 'r', '7', '1', 0, 0, 1}));
        QTest::newRow("read straddling the end gives what is there")
            << 0x23 << ToArray(AddressAndCount(2044, 16)) << ToArray(AddressAndCount(2044, 4, {0xFF, 0xFF, 0xFF, 0xFF}));
        QTest::newRow("read past the end gives nothing")
            << 0x33 << ToArray(AddressAndCount(8192, 16)) << ToArray(AddressAndCount(8192, 0));
        QTest::newRow("read of zero bytes") << 0x13 << ToArray(AddressAndCount(5, 0)) << ToArray(AddressAndCount(5, 0));
        QTest::newRow("write acknowledges its bytes")
            << 0x21 << ToArray(AddressAndCount(0x100, 3, {1, 2, 3})) << ToArray(AddressAndCount(0x100, 3));
        QTest::newRow("write past the end accepts nothing")
            << 0x11 << ToArray(AddressAndCount(131072, 2, {1, 2})) << ToArray(AddressAndCount(131072, 0));
        QTest::newRow("verify of equal bytes")
            << 0x22 << ToArray(AddressAndCount(0, 4, {'Z', 'R', '7', 'V'})) << ToArray(AddressAndCount(0, 4, {0}));
        QTest::newRow("verify of different bytes")
            << 0x22 << ToArray(AddressAndCount(0, 4, {'Z', 'R', '7', 'X'})) << ToArray(AddressAndCount(0, 4, {1}));
        QTest::newRow("verify against erased flash")
            << 0x12 << ToArray(AddressAndCount(64, 2, {0xFF, 0xFF})) << ToArray(AddressAndCount(64, 2, {0}));
        QTest::newRow("read request without its header is not answered")
            << 0x23 << QByteArray("\x00\x00", 2) << QByteArray("none");
        QTest::newRow("write shorter than announced is not answered")
            << 0x21 << ToArray(AddressAndCount(0, 4, {1, 2})) << QByteArray("none");
        QTest::newRow("unknown command is not answered") << 0x44 << QByteArray() << QByteArray("none");
    }
    void commandReplies()
    {
        QFETCH(int, command);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, replyPayload);
        Link link(*usb_);
        QVERIFY(link.IsOpen());

        const QByteArray request = Frame(static_cast<std::uint8_t>(command), ToBytes(payload));
        QCOMPARE(link.Write(request), request.size());
        const QByteArray expected = replyPayload == "none" ? QByteArray() : Frame(static_cast<std::uint8_t>(command), ToBytes(replyPayload));
        QCOMPARE(link.ReadAll().toHex(' '), expected.toHex(' '));
        QCOMPARE(sim_->FramesReceived(), std::vector<Bytes>{ToBytes(request)});
    }

    void writesLandInTheRightArea_data()
    {
        QTest::addColumn<int>("area");
        QTest::addColumn<int>("writeCommand");
        QTest::newRow("program memory") << int(Area::Program) << 0x11;
        QTest::newRow("eeprom") << int(Area::Eeprom) << 0x21;
        QTest::newRow("table memory") << int(Area::Table) << 0x31;
    }
    void writesLandInTheRightArea()
    {
        QFETCH(int, area);
        QFETCH(int, writeCommand);
        const Bytes before[3] = {sim_->Memory(Area::Program), sim_->Memory(Area::Eeprom), sim_->Memory(Area::Table)};
        Link link(*usb_);
        const Bytes data = {0x10, 0x20, 0x30, 0x40, 0x50};
        link.Write(Frame(static_cast<std::uint8_t>(writeCommand), AddressAndCount(300, 5, data)));
        link.Write(Frame(static_cast<std::uint8_t>(writeCommand + 1), AddressAndCount(300, 5, data)));
        link.Write(Frame(static_cast<std::uint8_t>(writeCommand + 2), AddressAndCount(299, 7)));

        const QByteArray expected = Frame(static_cast<std::uint8_t>(writeCommand), AddressAndCount(300, 5))
                                    + Frame(static_cast<std::uint8_t>(writeCommand + 1), AddressAndCount(300, 5, {0}))
                                    + Frame(static_cast<std::uint8_t>(writeCommand + 2),
                                            AddressAndCount(299, 7, {before[area - 1][299], 0x10, 0x20, 0x30, 0x40, 0x50,
                                                                     before[area - 1][305]}));
        QCOMPARE(link.ReadAll().toHex(' '), expected.toHex(' '));
        for (int a = 1; a <= 3; ++a) {
            Bytes wanted = before[a - 1];
            if (a == area)
                std::copy(data.begin(), data.end(), wanted.begin() + 300);
            QCOMPARE(sim_->Memory(static_cast<Area>(a)), wanted);
        }
    }

    void longRepliesArriveInChunksOf256()
    {
        Link link(*usb_);
        link.Write(Frame(0x00));
        link.Write(Frame(0x13, AddressAndCount(0, 1000)));
        const QByteArray expected = Frame(0x00) + Frame(0x13, AddressAndCount(0, 1000, Bytes(1000, 0xFF)));

        QList<int> chunks;
        QCOMPARE(link.ReadAll(&chunks).toHex(' '), expected.toHex(' '));
        // 1022 bytes: four reads, then an empty one when nothing is left.
        QCOMPARE(chunks, (QList<int>{256, 256, 256, 254, 0}));

        // A smaller read gets no more than it asks for.
        link.Write(Frame(0x00));
        QByteArray small;
        QCOMPARE(link.Read(&small, 5), 5);
        QCOMPARE(small + link.ReadAll(), Frame(0x00));
    }

    void framesAreFoundInWhatTheHostWrites_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<int>("framesReceived");

        const QByteArray ping = Frame(0x00);
        QByteArray badSum = ping;
        badSum[7] = char(0x04);
        QTest::newRow("wake bytes, then a frame") << QList<QByteArray>{"+++", ping} << 1;
        QTest::newRow("junk in front of a frame") << QList<QByteArray>{QByteArray("\x53\x52\x00\x01junk", 8) + ping} << 1;
        QTest::newRow("a frame with a wrong sum is skipped") << QList<QByteArray>{badSum, ping} << 1;
        QTest::newRow("a frame split over two writes") << QList<QByteArray>{ping.left(3), ping.mid(3)} << 1;
        QTest::newRow("two frames in one write") << QList<QByteArray>{ping + ping} << 2;
        QTest::newRow("an unfinished frame does not hold up the next")
            << QList<QByteArray>{Frame(0x21, AddressAndCount(0, 4, {1, 2, 3, 4})).left(10), ping} << 1;
    }
    void framesAreFoundInWhatTheHostWrites()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(int, framesReceived);
        const Bytes eepromBefore = sim_->Memory(Area::Eeprom);
        Link link(*usb_);
        for (const QByteArray& bytes : writes)
            QCOMPARE(link.Write(bytes), bytes.size());

        QByteArray expected;
        for (int i = 0; i < framesReceived; ++i)
            expected += Frame(0x00);
        QCOMPARE(link.ReadAll().toHex(' '), expected.toHex(' '));
        QCOMPARE(int(sim_->FramesReceived().size()), framesReceived);
        QCOMPARE(sim_->Memory(Area::Eeprom), eepromBefore);  // the unfinished write changed nothing
    }

    void replyKnobs_data()
    {
        QTest::addColumn<QString>("knobName");
        QTest::addColumn<qlonglong>("value");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("times");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray ping = Frame(0x00);
        QByteArray badPing = ping;
        badPing[7] = char(0x04);
        const QByteArray write = Frame(0x21, AddressAndCount(16, 2, {7, 7}));
        const QByteArray verify = Frame(0x22, AddressAndCount(0, 2, {'Z', 'R'}));
        const QByteArray read = Frame(0x33, AddressAndCount(0, 7));

        QTest::newRow("silent") << knob::Silent << 1LL << ping << 2 << QByteArray();
        QTest::newRow("ignore_command 1 ignores the ping") << knob::IgnoreCommand << 1LL << ping << 1 << QByteArray();
        QTest::newRow("ignore_command of another command") << knob::IgnoreCommand << 0x22LL << ping << 1 << ping;
        QTest::newRow("reply_command") << knob::ReplyCommand << 0x21LL << ping << 1 << Frame(0x20);
        QTest::newRow("garbage_before_frames") << knob::GarbageBeforeFrames << 3LL << ping << 1
                                               << QByteArray("\xA5\x00\xA5", 3) + ping;
        QTest::newRow("corrupt_sum counts down") << knob::CorruptSum << 1LL << ping << 2 << badPing + ping;
        QTest::newRow("corrupt_sum -1 spoils every reply") << knob::CorruptSum << -1LL << ping << 2 << badPing + badPing;
        QTest::newRow("bad_ack_address counts down") << knob::BadAckAddress << 1LL << write << 2
                                                     << Frame(0x21, AddressAndCount(17, 2)) + Frame(0x21, AddressAndCount(16, 2));
        QTest::newRow("bad_ack_zero_length") << knob::BadAckZeroLength << 1LL << verify << 1
                                             << Frame(0x22, AddressAndCount(0, 0, {0}));
        QTest::newRow("overlong_ack counts down") << knob::OverlongAck << 1LL << write << 2
                                                 << Frame(0x21, AddressAndCount(16, 3)) + Frame(0x21, AddressAndCount(16, 2));
        QTest::newRow("verify_mismatch") << knob::VerifyMismatch << 1LL << verify << 1
                                         << Frame(0x22, AddressAndCount(0, 2, {1}));
        QTest::newRow("read_chunk_limit") << knob::ReadChunkLimit << 5LL << read << 1
                                          << Frame(0x33, AddressAndCount(0, 5, {'z', 'r', '7', '1', 0}));
        QTest::newRow("empty_read_reply") << knob::EmptyReadReply << 1LL << read << 1 << Frame(0x33, AddressAndCount(0, 0));
        QTest::newRow("prog_size 0") << knob::ProgSize << 0LL << Frame(0x10) << 1 << Frame(0x10, U32(0));
        QTest::newRow("table_size 100") << knob::TableSize << 100LL << Frame(0x30) << 1 << Frame(0x30, U32(100));
        QTest::newRow("duplicate_replies") << knob::DuplicateReplies << 1LL << ping << 1 << ping + ping;
    }
    void replyKnobs()
    {
        QFETCH(QString, knobName);
        QFETCH(qlonglong, value);
        QFETCH(QByteArray, request);
        QFETCH(int, times);
        QFETCH(QByteArray, expected);

        sim_->SetKnob(knobName.toStdString(), value);
        Link link(*usb_);
        for (int i = 0; i < times; ++i)
            QCOMPARE(link.Write(request), request.size());
        QCOMPARE(link.ReadAll().toHex(' '), expected.toHex(' '));
    }

    void dropWritesAcknowledgesButKeepsMemory()
    {
        sim_->SetKnob(knob::DropWrites, 1);
        const Bytes before = sim_->Memory(Area::Eeprom);
        Link link(*usb_);
        link.Write(Frame(0x21, AddressAndCount(0, 2, {0, 0})));
        QCOMPARE(link.ReadAll(), Frame(0x21, AddressAndCount(0, 2)));
        QCOMPARE(sim_->Memory(Area::Eeprom), before);
    }

    void replyLatencyHoldsRepliesBack()
    {
        sim_->SetKnob(knob::ReplyLatencyReads, 2);
        Link link(*usb_);
        link.Write(Frame(0x00));
        QByteArray received;
        QCOMPARE(link.Read(&received), 0);
        QCOMPARE(link.Read(&received), 0);
        QCOMPARE(link.Read(&received), 8);
        QCOMPARE(received, Frame(0x00));
    }

    void replyLatencyInTimeHoldsRepliesBackUntilDue()
    {
        sim_->SetKnob(knob::ReplyLatencyMs, 30);
        Link link(*usb_);
        QElapsedTimer sent;
        sent.start();
        link.Write(Frame(0x00));
        QByteArray received;
        const int early = link.Read(&received);
        if (sent.elapsed() < 30)  // a slow machine may already be past the due time
            QCOMPARE(early, 0);
        while (sent.elapsed() < 32)
            QTest::qSleep(2);
        QCOMPARE(link.Read(&received), 8);
        QCOMPARE(received, Frame(0x00));
    }

    void failingTransfers_data()
    {
        QTest::addColumn<QString>("knobName");
        QTest::addColumn<qlonglong>("value");
        QTest::addColumn<QList<int>>("readResults");
        QTest::addColumn<QList<int>>("writeResults");
        QTest::newRow("fail_reads_count 2") << knob::FailReadsCount << 2LL << QList<int>{-5, -5, 0, 0} << QList<int>{8, 8, 8, 8};
        QTest::newRow("fail_reads_from 3") << knob::FailReadsFrom << 3LL << QList<int>{0, 0, -5, -5} << QList<int>{8, 8, 8, 8};
        QTest::newRow("fail_writes_count 1") << knob::FailWritesCount << 1LL << QList<int>{0, 0, 0, 0} << QList<int>{-5, 8, 8, 8};
        QTest::newRow("fail_writes_from 2") << knob::FailWritesFrom << 2LL << QList<int>{0, 0, 0, 0} << QList<int>{8, -5, -5, -5};
    }
    void failingTransfers()
    {
        QFETCH(QString, knobName);
        QFETCH(qlonglong, value);
        QFETCH(QList<int>, readResults);
        QFETCH(QList<int>, writeResults);

        Link link(*usb_);
        sim_->SetKnob(knobName.toStdString(), value);
        QList<int> reads;
        QList<int> writes;
        for (int i = 0; i < 4; ++i) {
            QByteArray ignored;
            reads.append(link.Read(&ignored));
        }
        for (int i = 0; i < 4; ++i)
            writes.append(link.Write(Frame(0x00)));
        QCOMPARE(reads, readResults);
        QCOMPARE(writes, writeResults);
        // A failed write never reaches the device.
        QCOMPARE(int(sim_->FramesReceived().size()), int(writeResults.count(8)));
    }

    void busWalk_data()
    {
        QTest::addColumn<QString>("knobName");
        QTest::addColumn<qlonglong>("value");
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QString>("opened");

        QTest::newRow("one ZR7V") << QString() << 0LL << QStringList{"1/1 1000:6666"} << "bus1/dev1";
        QTest::newRow("matching_devices 3") << knob::MatchingDevices << 3LL
                                            << QStringList{"1/1 046d:c077", "1/2 1000:6666", "2/1 1000:6666", "2/2 1000:6666"}
                                            << "bus1/dev2";
        QTest::newRow("other_product_device comes first") << knob::OtherProductDevice << 1LL
                                                          << QStringList{"1/1 1000:6667", "1/2 1000:6666"} << "bus1/dev2";
        QTest::newRow("device_absent") << knob::DeviceAbsent << 1LL << QStringList{} << QString();
    }
    void busWalk()
    {
        QFETCH(QString, knobName);
        QFETCH(qlonglong, value);
        QFETCH(QStringList, devices);
        QFETCH(QString, opened);

        if (!knobName.isEmpty())
            sim_->SetKnob(knobName.toStdString(), value);
        usb_->Init();
        QVERIFY(usb_->FindBusses() >= 0);
        QVERIFY(usb_->FindDevices() >= 0);
        QStringList seen;
        int busNumber = 0;
        for (usb_bus* bus = usb_->Busses(); bus; bus = bus->next) {
            ++busNumber;
            int deviceNumber = 0;
            for (struct usb_device* device = bus->devices; device; device = device->next) {
                QCOMPARE(device->bus, bus);
                seen << QString("%1/%2 %3:%4").arg(busNumber).arg(++deviceNumber)
                            .arg(device->descriptor.idVendor, 4, 16, QChar('0'))
                            .arg(device->descriptor.idProduct, 4, 16, QChar('0'));
            }
        }
        QCOMPARE(seen, devices);

        Link link(*usb_);
        QCOMPARE(link.IsOpen(), !opened.isEmpty());
        QCOMPARE(QString::fromStdString(sim_->OpenedDevice()), opened);
    }

    void linkFailureKnobs()
    {
        usb_->Init();
        sim_->SetKnob(knob::FindBussesNegative, 1);
        QVERIFY(usb_->FindBusses() < 0);
        sim_->SetKnob(knob::FindDevicesNegative, 1);
        QVERIFY(usb_->FindDevices() < 0);
        sim_->Reset();

        usb_->FindBusses();
        usb_->FindDevices();
        struct usb_device* device = usb_->FindZr7v();
        QVERIFY(device);
        sim_->SetKnob(knob::OpenFails, 1);
        QCOMPARE(usb_->Open(device), nullptr);
        QCOMPARE(sim_->OpenCount(), 0);

        sim_->SetKnob(knob::OpenFails, 0);
        sim_->SetKnob(knob::CloseFails, 1);
        usb_dev_handle* handle = usb_->Open(device);
        QVERIFY(handle);
        QVERIFY(usb_->Close(handle) != 0);
        QCOMPARE(sim_->OpenCount(), 1);
        QCOMPARE(sim_->CloseCount(), 1);
        // The handle is gone all the same: transfers on it fail.
        char byte = 0;
        QVERIFY(usb_->Control(handle, 0xC0, &byte, 1) < 0);

        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, sim_->SetKnob("no_such_knob", 1));
    }

    void foreignRequestsAreRefused_data()
    {
        QTest::addColumn<int>("requestType");
        QTest::newRow("standard request") << 0x80;
        QTest::newRow("vendor request to an interface") << 0x41;
    }
    void foreignRequestsAreRefused()
    {
        QFETCH(int, requestType);
        Link link(*usb_);
        link.Write(Frame(0x00));
        QByteArray buffer(256, '\0');
        QVERIFY(usb_->Control(link.Handle(), requestType, buffer.data(), 256) < 0);
        QCOMPARE(link.ReadAll(), Frame(0x00));  // the refused request took nothing away
    }

    void transferLogShowsWhatMoved()
    {
        Link link(*usb_);
        sim_->ClearTransfers();
        link.Write("+++");
        link.Write(Frame(0x00));
        QByteArray received;
        link.Read(&received);
        link.Read(&received);

        const auto transfers = sim_->Transfers();
        QCOMPARE(transfers.size(), std::size_t(4));
        QCOMPARE(transfers[0].requestType, 0x40);
        QCOMPARE(transfers[0].data, (Bytes{'+', '+', '+'}));
        QCOMPARE(transfers[1].data, ToBytes(Frame(0x00)));
        QCOMPARE(transfers[2].requestType, 0xC0);
        QCOMPARE(transfers[2].result, 8);
        QCOMPARE(transfers[2].data, ToBytes(Frame(0x00)));
        QCOMPARE(transfers[3].result, 0);
        QVERIFY(transfers[3].data.empty());
        // The wake bytes are no frame.
        QCOMPARE(sim_->FramesReceived(), std::vector<Bytes>{ToBytes(Frame(0x00))});
    }

    void controlSetsWhatTheDeviceReports()
    {
        sim_->SetMemory(Area::Eeprom, Bytes(100, 0x42));
        sim_->SetDescription({'T', 'e', 's', 't'});
        sim_->SetVersionTable("zr71", 7, 2);
        Link link(*usb_);
        link.Write(Frame(0x20));
        link.Write(Frame(0x01));
        link.Write(Frame(0x33, AddressAndCount(0, 7)));
        QCOMPARE(link.ReadAll().toHex(' '), (Frame(0x20, U32(100)) + Frame(0x01, {4, 'T', 'e', 's', 't'})
                                             + Frame(0x33, AddressAndCount(0, 7, {'z', 'r', '7', '1', 0, 7, 2})))
                                                .toHex(' '));
    }

    void scriptedReadsReplaceTheReplies()
    {
        sim_->ScriptReads({1, 2, 3, 4, 5, 6}, {2, -5, 0, 300, 1});
        Link link(*usb_);
        link.Write(Frame(0x20));  // reaches the device, whose reply is never read
        QByteArray received;
        QList<int> results;
        for (int size : {256, 256, 256, 2, 256, 256})
            results.append(link.Read(&received, size));
        // A read smaller than its piece takes what fits, and the stream goes on from
        // there with the next piece; after the script the device is silent.
        QCOMPARE(results, (QList<int>{2, -5, 0, 2, 1, 0}));
        QCOMPARE(received.toHex(' '), QByteArray("01 02 03 04 05"));
        QCOMPARE(sim_->FramesReceived(), std::vector<Bytes>{ToBytes(Frame(0x20))});

        sim_->Reset();  // ends the script: the device answers again
        Link again(*usb_);
        again.Write(Frame(0x00));
        QCOMPARE(again.ReadAll().toHex(' '), Frame(0x00).toHex(' '));
    }

    void factoryEepromHoldsAValidImage()
    {
        // Catalogue check value of CRC-8/SMBUS.
        const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
        QCOMPARE(ImageCrc8(check), std::uint8_t(0xF4));

        const Bytes eeprom = sim_->Memory(Area::Eeprom);
        QCOMPARE(Bytes(eeprom.begin(), eeprom.begin() + 4), (Bytes{'Z', 'R', '7', 'V'}));
        const std::size_t size = eeprom[4] | (eeprom[5] << 8);
        QVERIFY(size >= 149 && size <= eeprom.size());
        QCOMPARE(ImageCrc8(eeprom.data(), size - 1), eeprom[size - 1]);
        QCOMPARE(eeprom[10], std::uint8_t(7));
        // The comment record leads to the welcome text.
        auto u16 = [&eeprom](std::size_t at) { return std::size_t(eeprom[at] | (eeprom[at + 1] << 8)); };
        const std::size_t record = u16(11);
        QString comment;
        for (std::size_t i = 0; i < u16(record + 2); ++i)
            comment += QChar(char16_t(u16(u16(record) + 2 * i)));
        QVERIFY2(comment.startsWith(QStringLiteral("Добро пожаловать!\r\n")), qPrintable(comment));
        int usedSlots = 0;
        for (std::size_t slot = 16; slot < 80; slot += 4)
            usedSlots += (eeprom[slot] | eeprom[slot + 1] | u16(slot + 2)) != 0 ? 1 : 0;
        QCOMPARE(usedSlots, 3);
    }

    void memoriesSurviveAnUnloadThroughTheStateFile()
    {
        cleanup();  // the library must really go away in between
        {
            QTemporaryDir dir;
            const QString path = dir.filePath("device.state");
            ScopedEnv state("ZR7V_SIM_STATE", path.toUtf8());
            {
                SimHandle sim;
                UsbLibrary usb(ZR7V_SIM_LIBRARY);
                Link link(usb);
                link.Write(Frame(0x21, AddressAndCount(0, 3, {'N', 'E', 'W'})));
                QCOMPARE(link.ReadAll(), Frame(0x21, AddressAndCount(0, 3)));
                QVERIFY(QFileInfo::exists(path));
            }
            QCOMPARE(::dlopen(ZR7V_SIM_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
            {
                SimHandle sim;
                const Bytes eeprom = sim.Memory(Area::Eeprom);
                QCOMPARE(eeprom.size(), std::size_t(2048));
                QCOMPARE(Bytes(eeprom.begin(), eeprom.begin() + 3), (Bytes{'N', 'E', 'W'}));
                QCOMPARE(sim.Memory(Area::Program).size(), std::size_t(131072));
            }
            // A damaged file does not stop the device: it starts from the factory state.
            {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write("ZR7VSIM1\xff\xff\xff\xff");
            }
            {
                SimHandle sim;
                const Bytes loaded = sim.Memory(Area::Eeprom);
                sim.Reset();
                QCOMPARE(loaded, sim.Memory(Area::Eeprom));
                QCOMPARE(Bytes(loaded.begin(), loaded.begin() + 4), (Bytes{'Z', 'R', '7', 'V'}));
            }
        }
        init();
    }

    void loadsByFileNameThroughTheLibraryPath()
    {
        if (!qgetenv("LD_LIBRARY_PATH").contains(ZR7V_SIM_LIBRARY_DIR))
            QSKIP("run through ctest, which points LD_LIBRARY_PATH at the simulator");
        cleanup();
        void* byName = ::dlopen("libusb-0.1.so.4", RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(byName, ::dlerror());
        QVERIFY(::dlsym(byName, "zr7vsim_reset"));  // the simulator, not the system's libusb
        ::dlclose(byName);
        init();
    }

    void incompleteLibraryLacksFindDevices()
    {
        UsbLibrary nofunc(ZR7V_SIM_NOFUNC_LIBRARY);
        QVERIFY(nofunc.Loaded());
        QVERIFY(nofunc.Symbol("usb_init"));
        QCOMPARE(nofunc.FindBusses(), 0);
        QCOMPARE(nofunc.Busses(), nullptr);
        QCOMPARE(nofunc.Symbol("usb_find_devices"), nullptr);
    }

private:
    std::unique_ptr<SimHandle> sim_;
    std::unique_ptr<UsbLibrary> usb_;
};

QTEST_GUILESS_MAIN(TestSimDevice)
#include "tst_sim_device.moc"
