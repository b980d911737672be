// The simulated ZR7V seen the way the configurator sees it: through the
// libusb 0.1 functions of the shim, with frames built and parsed here.
#include <QtTest>
#include <QThread>

#include "SimControl.h"

#include <usb.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

using namespace zr7vsim;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Copies the array's chars into unsigned bytes, for comparison with the simulator's frame logs.
Bytes ToBytes(const QByteArray& array)
{
    return Bytes(array.begin(), array.end());
}

// The reverse of ToBytes. The size is cast to qsizetype.
QByteArray ToArray(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// A whole frame for command, built by MakeFrame. The payload defaults to empty for commands that
// take no arguments.
QByteArray Frame(std::uint8_t command, const Bytes& payload = {})
{
    return ToArray(MakeFrame(command, payload));
}

// The request and reply layout used by the memory commands: a 32-bit address, a 16-bit count, then
// any data. For example, AddressAndCount(0x100, 3, {1, 2, 3}) is 4 + 2 + 3 = 9 bytes.
Bytes AddressAndCount(std::uint32_t address, unsigned count, const Bytes& data = {})
{
    Bytes payload;
    PutU32(payload, address);
    PutU16(payload, count);
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

// The four-byte value the device sends back for the size commands.
Bytes U32(std::uint32_t value)
{
    Bytes out;
    PutU32(out, value);
    return out;
}

// The libusb functions of a loaded library, looked up like the program does.
class UsbLibrary {
public:
    // RTLD_NOW resolves every symbol while loading, and RTLD_LOCAL keeps them out of the global
    // namespace. A failed load leaves handle_ null, which Loaded() reports.
    explicit UsbLibrary(const char* path) : handle_(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~UsbLibrary()
    {
        // dlclose only for a library that actually loaded.
        if (handle_)
            ::dlclose(handle_);
    }
    // Copying is deleted because each copy would dlclose the same handle.
    UsbLibrary(const UsbLibrary&) = delete;
    UsbLibrary& operator=(const UsbLibrary&) = delete;

    bool Loaded() const { return handle_ != nullptr; }
    // Null when the library did not load or does not export the name.
    void* Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }
    template <typename F>
    F Fn(const char* name) const
    {
        // The symbol is not checked before the cast. Every wrapper below calls the result at once,
        // so the library must export each function they name.
        return reinterpret_cast<F>(Symbol(name));
    }

    // Each wrapper looks its function up again on every call, as the program does.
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
        // usb_control_msg with request, value and index all zero and a 5000 ms timeout.
        // requestType sets the direction: 0x40 is a vendor request from host to device (Write),
        // and 0xC0 is a vendor request from device to host (Read).
        return Fn<ControlFn>("usb_control_msg")(device, requestType, 0, 0, 0, bytes, size, 5000);
    }

    // The first ZR7V in bus order, or the one named "bus:device", after a scan.
    struct usb_device* FindZr7v(const std::string& busDevice = {}) const
    {
        // Walks every bus and every device on it, using the lists from the last
        // usb_find_busses/usb_find_devices. A device matches on vendor 0x1000 and product 0x6666,
        // and also on "dirname:filename" when a name is given.
        for (usb_bus* bus = Busses(); bus; bus = bus->next)
            for (struct usb_device* device = bus->devices; device; device = device->next)
                if (device->descriptor.idVendor == 0x1000 && device->descriptor.idProduct == 0x6666
                    && (busDevice.empty() || busDevice == std::string(bus->dirname) + ":" + device->filename))
                    return device;
        // Null when no device matches, including before any scan.
        return nullptr;
    }
    // "bus:device" of every ZR7V listed, in bus order, after a fresh scan.
    QStringList ListZr7vs() const
    {
        // Rescans first, so the list shows plugs and unplugs made since the last scan.
        FindBusses();
        FindDevices();
        QStringList names;
        for (usb_bus* bus = Busses(); bus; bus = bus->next)
            for (struct usb_device* device = bus->devices; device; device = device->next)
                if (device->descriptor.idVendor == 0x1000 && device->descriptor.idProduct == 0x6666)
                    names << QString("%1:%2").arg(bus->dirname, device->filename);
        return names;
    }

private:
    void* handle_;
};

// An opened ZR7V (the first, or the one named "bus:device") with frame-level helpers.
class Link {
public:
    // Initialises libusb, scans, and opens the first matching device. With no match, handle_ stays
    // null and IsOpen() is false. The UsbLibrary is held by reference and must outlive the Link.
    explicit Link(const UsbLibrary& usb, const std::string& busDevice = {}) : usb_(usb)
    {
        usb_.Init();
        usb_.FindBusses();
        usb_.FindDevices();
        if (struct usb_device* device = usb_.FindZr7v(busDevice))
            handle_ = usb_.Open(device);
    }
    ~Link()
    {
        // Closes only a handle that was opened.
        if (handle_)
            usb_.Close(handle_);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool IsOpen() const { return handle_ != nullptr; }
    usb_dev_handle* Handle() const { return handle_; }
    // Takes the bytes by value because usb_control_msg wants a writable char*. Returns the count
    // sent, or a negative result on failure.
    int Write(QByteArray bytes) { return usb_.Control(handle_, 0x40, bytes.data(), static_cast<int>(bytes.size())); }
    int Read(QByteArray* received, int size = 256)
    {
        // A zeroed buffer of the requested size. A reply longer than size stays queued for the
        // next read, as the small read in longRepliesArriveInChunksOf256 shows.
        QByteArray buffer(size, '\0');
        const int result = usb_.Control(handle_, 0xC0, buffer.data(), size);
        // Only a positive result appends bytes. The raw result is still returned, so callers can
        // tell an empty read (0) from a failure (below 0).
        if (result > 0)
            received->append(buffer.left(result));
        return result;
    }
    // Reads until `size` bytes came, a transfer failed or two seconds passed,
    // as a host polls a device that takes time to answer.
    QByteArray Await(int size)
    {
        QByteArray received;
        QElapsedTimer waited;
        waited.start();
        // Stops once at least size bytes have come, or after 2000 ms. A read may take up to 256
        // bytes, so the result can be longer than size.
        while (received.size() < size && waited.elapsed() < 2000) {
            const int result = Read(&received);
            // A failed transfer ends the wait at once, with what came so far.
            if (result < 0)
                break;
            // Nothing queued yet: waits 200 µs before polling again.
            if (result == 0)
                QThread::usleep(200);
        }
        return received;
    }
    // Everything the device has queued, read the way the host polls.
    QByteArray ReadAll(QList<int>* chunkSizes = nullptr)
    {
        QByteArray received;
        // Caps the loop at 1000 reads, which at 256 bytes a read bounds it to 256000 bytes.
        for (int guard = 0; guard < 1000; ++guard) {
            const int result = Read(&received);
            // Records every result, including the final 0 or negative one.
            if (chunkSizes)
                chunkSizes->append(result);
            // Ends at the first empty or failed read.
            if (result <= 0)
                break;
        }
        return received;
    }

private:
    // A reference: the UsbLibrary must outlive the Link.
    const UsbLibrary& usb_;
    // Null until the constructor finds a device and opens it.
    usb_dev_handle* handle_ = nullptr;
};

// Sets an environment variable for its own lifetime, then restores the old value, or unsets the
// variable if it was not set before. name_ is only a pointer, so the name must outlive the object;
// string literals do.
struct ScopedEnv {
    // had_ tells unset from set-but-empty, which qgetenv alone cannot tell apart.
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

// Each test gets a fresh SimHandle and a freshly loaded shim library. Tests that need the library
// unloaded and reloaded call cleanup() first and init() at the end, so the cleanup QtTest runs
// afterwards still finds both present.
class TestSimDevice : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // The handle is made and reset before the library is loaded. cleanup() releases them in
        // the reverse order.
        sim_ = std::make_unique<SimHandle>();
        sim_->Reset();
        usb_ = std::make_unique<UsbLibrary>(ZR7V_SIM_LIBRARY);
        // Fails every test at once if the simulator library at ZR7V_SIM_LIBRARY cannot be loaded.
        QVERIFY(usb_->Loaded());
    }
    void cleanup()
    {
        usb_.reset();
        sim_.reset();
    }

    // Each row is a command byte, its request payload and the payload expected back. "none" means
    // no reply at all, because an empty array already means a reply with an empty payload, as for
    // ping. Commands are grouped as 0x1x program, 0x2x EEPROM and 0x3x table, with x0 size, x1
    // write, x2 verify and x3 read.
    void commandReplies_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("replyPayload");

        // A length byte of 16 followed by 16 bytes: nine ASCII characters, then seven bytes in
        // Windows-1251.
        const Bytes description = {16, 'Z', 'R', '7', 'V', ',', ' ', '1', '6', ' ', 0xE2, 0xFB, 0xF5, 0xEE, 0xE4, 0xEE, 0xE2};
        QTest::newRow("ping") << 0x00 << QByteArray() << QByteArray();
        QTest::newRow("description in Windows-1251") << 0x01 << QByteArray() << ToArray(description);
        // 131072, 2048 and 8192 are the reset sizes of the program, EEPROM and table memories.
        QTest::newRow("program size") << 0x10 << QByteArray() << ToArray(U32(131072));
        QTest::newRow("eeprom size") << 0x20 << QByteArray() << ToArray(U32(2048));
        QTest::newRow("table size") << 0x30 << QByteArray() << ToArray(U32(8192));
        QTest::newRow("read version table")
            << 0x33 << ToArray(AddressAndCount(0, 7)) << ToArray(AddressAndCount(0, 7, {'z', 'r', '7', '1', 0, 0, 1}));
        // 2044 + 16 runs past the 2048-byte EEPROM, so the reply count shrinks to the 4 bytes
        // left, all 0xFF.
        QTest::newRow("read straddling the end gives what is there")
            << 0x23 << ToArray(AddressAndCount(2044, 16)) << ToArray(AddressAndCount(2044, 4, {0xFF, 0xFF, 0xFF, 0xFF}));
        // Address 8192 is the table size itself, so the reply has a count of 0 and no data.
        QTest::newRow("read past the end gives nothing")
            << 0x33 << ToArray(AddressAndCount(8192, 16)) << ToArray(AddressAndCount(8192, 0));
        QTest::newRow("read of zero bytes") << 0x13 << ToArray(AddressAndCount(5, 0)) << ToArray(AddressAndCount(5, 0));
        // A write acknowledgement echoes the address and the count it accepted, with no data.
        QTest::newRow("write acknowledges its bytes")
            << 0x21 << ToArray(AddressAndCount(0x100, 3, {1, 2, 3})) << ToArray(AddressAndCount(0x100, 3));
        QTest::newRow("write past the end accepts nothing")
            << 0x11 << ToArray(AddressAndCount(131072, 2, {1, 2})) << ToArray(AddressAndCount(131072, 0));
        // A verify reply carries one result byte: 0 when the bytes match, 1 when they differ. The
        // EEPROM at reset starts with "ZR7V".
        QTest::newRow("verify of equal bytes")
            << 0x22 << ToArray(AddressAndCount(0, 4, {'Z', 'R', '7', 'V'})) << ToArray(AddressAndCount(0, 4, {0}));
        QTest::newRow("verify of different bytes")
            << 0x22 << ToArray(AddressAndCount(0, 4, {'Z', 'R', '7', 'X'})) << ToArray(AddressAndCount(0, 4, {1}));
        // The flash at address 64 reads as 0xFF here, so verifying 0xFF bytes gives 0.
        QTest::newRow("verify against erased flash")
            << 0x12 << ToArray(AddressAndCount(64, 2, {0xFF, 0xFF})) << ToArray(AddressAndCount(64, 2, {0}));
        // Two bytes fall short of the six-byte address-and-count header.
        QTest::newRow("read request without its header is not answered")
            << 0x23 << QByteArray("\x00\x00", 2) << QByteArray("none");
        // The request announces 4 bytes but carries 2.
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

        // Every request must be accepted whole, and the device must log exactly this one frame,
        // even for unknown or malformed commands that get no reply.
        const QByteArray request = Frame(static_cast<std::uint8_t>(command), ToBytes(payload));
        QCOMPARE(link.Write(request), request.size());
        // Comparing hex dumps makes a failing QCOMPARE print readable bytes.
        const QByteArray expected = replyPayload == "none" ? QByteArray() : Frame(static_cast<std::uint8_t>(command), ToBytes(replyPayload));
        QCOMPARE(link.ReadAll().toHex(' '), expected.toHex(' '));
        QCOMPARE(sim_->FramesReceived(), std::vector<Bytes>{ToBytes(request)});
    }

    // Area values 1 to 3 are Program, EEPROM and Table, in that order. They index before[] below
    // as area - 1.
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
        // A snapshot of all three memories, to show that only the targeted one changes.
        const Bytes before[3] = {sim_->Memory(Area::Program), sim_->Memory(Area::Eeprom), sim_->Memory(Area::Table)};
        Link link(*usb_);
        const Bytes data = {0x10, 0x20, 0x30, 0x40, 0x50};
        // Write, verify and read go to one area: five bytes at 300, then a read of 299 to 305 that
        // takes one untouched byte on each side.
        link.Write(Frame(static_cast<std::uint8_t>(writeCommand), AddressAndCount(300, 5, data)));
        link.Write(Frame(static_cast<std::uint8_t>(writeCommand + 1), AddressAndCount(300, 5, data)));
        link.Write(Frame(static_cast<std::uint8_t>(writeCommand + 2), AddressAndCount(299, 7)));

        // The expected replies: an acknowledgement, a verify result of 0, then the read with its
        // neighbours unchanged from before.
        const QByteArray expected = Frame(static_cast<std::uint8_t>(writeCommand), AddressAndCount(300, 5))
                                    + Frame(static_cast<std::uint8_t>(writeCommand + 1), AddressAndCount(300, 5, {0}))
                                    + Frame(static_cast<std::uint8_t>(writeCommand + 2),
                                            AddressAndCount(299, 7, {before[area - 1][299], 0x10, 0x20, 0x30, 0x40, 0x50,
                                                                     before[area - 1][305]}));
        QCOMPARE(link.ReadAll().toHex(' '), expected.toHex(' '));
        // Only the targeted area has bytes 300 to 304 replaced; the other two equal their
        // snapshots.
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
        // The ping reply is 8 bytes, and the read reply is 8 + 6 + 1000 = 1014 bytes, for 1022 in
        // all.
        const QByteArray expected = Frame(0x00) + Frame(0x13, AddressAndCount(0, 1000, Bytes(1000, 0xFF)));

        QList<int> chunks;
        QCOMPARE(link.ReadAll(&chunks).toHex(' '), expected.toHex(' '));
        // 1022 bytes: four reads, then an empty one when nothing is left.
        QCOMPARE(chunks, (QList<int>{256, 256, 256, 254, 0}));

        // A smaller read gets no more than it asks for.
        link.Write(Frame(0x00));
        QByteArray small;
        // A five-byte read of the eight-byte ping gets exactly 5 bytes. ReadAll then brings the
        // other 3, so nothing is lost.
        QCOMPARE(link.Read(&small, 5), 5);
        QCOMPARE(small + link.ReadAll(), Frame(0x00));
    }

    // Each row is the writes the host sends and the number of ping replies expected. Only pings
    // are sent, so each frame found yields one ping reply.
    void framesAreFoundInWhatTheHostWrites_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<int>("framesReceived");

        const QByteArray ping = Frame(0x00);
        QByteArray badSum = ping;
        // Changes the last byte of the eight-byte ping so that its sum no longer checks.
        badSum[7] = char(0x04);
        QTest::newRow("wake bytes, then a frame") << QList<QByteArray>{"+++", ping} << 1;
        // Eight bytes of junk come before a valid ping in one write, and the device must still
        // find the ping.
        QTest::newRow("junk in front of a frame") << QList<QByteArray>{QByteArray("\x53\x52\x00\x01junk", 8) + ping} << 1;
        QTest::newRow("a frame with a wrong sum is skipped") << QList<QByteArray>{badSum, ping} << 1;
        QTest::newRow("a frame split over two writes") << QList<QByteArray>{ping.left(3), ping.mid(3)} << 1;
        QTest::newRow("two frames in one write") << QList<QByteArray>{ping + ping} << 2;
        // Only the first 10 bytes of an EEPROM write frame arrive, then a ping. The ping is
        // answered, and the check at the end shows the partial write changed nothing.
        QTest::newRow("an unfinished frame does not hold up the next")
            << QList<QByteArray>{Frame(0x21, AddressAndCount(0, 4, {1, 2, 3, 4})).left(10), ping} << 1;
    }
    void framesAreFoundInWhatTheHostWrites()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(int, framesReceived);
        const Bytes eepromBefore = sim_->Memory(Area::Eeprom);
        Link link(*usb_);
        // Every write must be accepted whole, whatever it holds.
        for (const QByteArray& bytes : writes)
            QCOMPARE(link.Write(bytes), bytes.size());

        QByteArray expected;
        for (int i = 0; i < framesReceived; ++i)
            expected += Frame(0x00);
        QCOMPARE(link.ReadAll().toHex(' '), expected.toHex(' '));
        QCOMPARE(int(sim_->FramesReceived().size()), framesReceived);
        QCOMPARE(sim_->Memory(Area::Eeprom), eepromBefore);  // the unfinished write changed nothing
    }

    // Each row is a knob, its value, the request to send, how many times to send it, and every
    // byte expected back afterwards.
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
        // A positive count spoils only that many replies, here the first of two. -1 spoils them
        // all.
        QTest::newRow("corrupt_sum counts down") << knob::CorruptSum << 1LL << ping << 2 << badPing + ping;
        QTest::newRow("corrupt_sum -1 spoils every reply") << knob::CorruptSum << -1LL << ping << 2 << badPing + badPing;
        // The first write acknowledgement carries address 17 instead of 16; the second one is
        // right again.
        QTest::newRow("bad_ack_address counts down") << knob::BadAckAddress << 1LL << write << 2
                                                     << Frame(0x21, AddressAndCount(17, 2)) + Frame(0x21, AddressAndCount(16, 2));
        QTest::newRow("bad_ack_zero_length") << knob::BadAckZeroLength << 1LL << verify << 1
                                             << Frame(0x22, AddressAndCount(0, 0, {0}));
        // One acknowledgement claims 3 bytes for a 2-byte write; the next one is right.
        QTest::newRow("overlong_ack counts down") << knob::OverlongAck << 1LL << write << 2
                                                 << Frame(0x21, AddressAndCount(16, 3)) + Frame(0x21, AddressAndCount(16, 2));
        QTest::newRow("verify_mismatch") << knob::VerifyMismatch << 1LL << verify << 1
                                         << Frame(0x22, AddressAndCount(0, 2, {1}));
        // A seven-byte table read is cut to 5 bytes.
        QTest::newRow("read_chunk_limit") << knob::ReadChunkLimit << 5LL << read << 1
                                          << Frame(0x33, AddressAndCount(0, 5, {'z', 'r', '7', '1', 0}));
        QTest::newRow("empty_read_reply") << knob::EmptyReadReply << 1LL << read << 1 << Frame(0x33, AddressAndCount(0, 0));
        QTest::newRow("prog_size 0") << knob::ProgSize << 0LL << Frame(0x10) << 1 << Frame(0x10, U32(0));
        QTest::newRow("table_size 100") << knob::TableSize << 100LL << Frame(0x30) << 1 << Frame(0x30, U32(100));
        // One ping gets two identical replies.
        QTest::newRow("duplicate_replies") << knob::DuplicateReplies << 1LL << ping << 1 << ping + ping;
    }
    void replyKnobs()
    {
        QFETCH(QString, knobName);
        QFETCH(qlonglong, value);
        QFETCH(QByteArray, request);
        QFETCH(int, times);
        QFETCH(QByteArray, expected);

        // The knob is set before the link opens.
        sim_->SetKnob(knobName.toStdString(), value);
        Link link(*usb_);
        for (int i = 0; i < times; ++i)
            QCOMPARE(link.Write(request), request.size());
        QCOMPARE(link.ReadAll().toHex(' '), expected.toHex(' '));
    }

    void dropWritesAcknowledgesButKeepsMemory()
    {
        // The write is acknowledged in full, yet the EEPROM stays as it was.
        sim_->SetKnob(knob::DropWrites, 1);
        const Bytes before = sim_->Memory(Area::Eeprom);
        Link link(*usb_);
        link.Write(Frame(0x21, AddressAndCount(0, 2, {0, 0})));
        QCOMPARE(link.ReadAll(), Frame(0x21, AddressAndCount(0, 2)));
        QCOMPARE(sim_->Memory(Area::Eeprom), before);
    }

    void replyLatencyHoldsRepliesBack()
    {
        // The first two reads after the ping come back empty, and the third brings the eight-byte
        // reply.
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
        // Waits 2 ms past the 30 ms latency before the read that must find the reply.
        while (sent.elapsed() < 32)
            QTest::qSleep(2);
        QCOMPARE(link.Read(&received), 8);
        QCOMPARE(received, Frame(0x00));
    }

    // Each row is a failure knob and the results expected from four reads, then four ping writes.
    // Nothing is queued during the reads, so a read that does not fail returns 0, and a write that
    // does not fail returns the 8 bytes of the ping.
    void failingTransfers_data()
    {
        QTest::addColumn<QString>("knobName");
        QTest::addColumn<qlonglong>("value");
        QTest::addColumn<QList<int>>("readResults");
        QTest::addColumn<QList<int>>("writeResults");
        // The "count" knobs fail that many transfers from the start, and the "from" knobs fail
        // every transfer from that one on. For example, fail_reads_from 3 fails reads 3 and 4.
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
        // Set after the link opens, so the counts start with the transfers below.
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

    // Each row is a knob, the devices listed as "bus/device vendor:product" by position with hex
    // IDs, and the device the simulator reports as opened.
    void busWalk_data()
    {
        QTest::addColumn<QString>("knobName");
        QTest::addColumn<qlonglong>("value");
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QString>("opened");

        QTest::newRow("one ZR7V") << QString() << 0LL << QStringList{"1/1 1000:6666"} << "bus1/dev1";
        // A device from another vendor comes first on bus 1, and Link opens the first of the three
        // ZR7Vs after it.
        QTest::newRow("matching_devices 3") << knob::MatchingDevices << 3LL
                                            << QStringList{"1/1 046d:c077", "1/2 1000:6666", "2/1 1000:6666", "2/2 1000:6666"}
                                            << "bus1/dev2";
        // A device with the same vendor but another product is skipped.
        QTest::newRow("other_product_device comes first") << knob::OtherProductDevice << 1LL
                                                          << QStringList{"1/1 1000:6667", "1/2 1000:6666"} << "bus1/dev2";
        // With no device on the bus, Link stays closed and no device is reported as opened.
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
        // Bus and device numbers here count positions in the lists; they are not read from dirname
        // or filename.
        for (usb_bus* bus = usb_->Busses(); bus; bus = bus->next) {
            ++busNumber;
            int deviceNumber = 0;
            for (struct usb_device* device = bus->devices; device; device = device->next) {
                // Each device record points back to the bus whose list holds it.
                QCOMPARE(device->bus, bus);
                // Pads the IDs to four hex digits, for example 0x46d gives "046d".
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
        // Clears both scan knobs before the open and close checks.
        sim_->Reset();

        usb_->FindBusses();
        usb_->FindDevices();
        struct usb_device* device = usb_->FindZr7v();
        QVERIFY(device);
        // A failed open returns null and is not counted as an open.
        sim_->SetKnob(knob::OpenFails, 1);
        QCOMPARE(usb_->Open(device), nullptr);
        QCOMPARE(sim_->OpenCount(), 0);

        sim_->SetKnob(knob::OpenFails, 0);
        // A failing close still counts as a close.
        sim_->SetKnob(knob::CloseFails, 1);
        usb_dev_handle* handle = usb_->Open(device);
        QVERIFY(handle);
        QVERIFY(usb_->Close(handle) != 0);
        QCOMPARE(sim_->OpenCount(), 1);
        QCOMPARE(sim_->CloseCount(), 1);
        // The handle is gone all the same: transfers on it fail.
        char byte = 0;
        QVERIFY(usb_->Control(handle, 0xC0, &byte, 1) < 0);

        // SetKnob rejects an unknown knob name with std::invalid_argument.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, sim_->SetKnob("no_such_knob", 1));
    }

    // 0x80 is a standard request from device to host, and 0x41 is a vendor request to an
    // interface. The simulator refuses both with a negative result.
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
        // Drops anything logged so far, so only the four transfers below are counted.
        sim_->ClearTransfers();
        link.Write("+++");
        link.Write(Frame(0x00));
        QByteArray received;
        link.Read(&received);
        link.Read(&received);

        const auto transfers = sim_->Transfers();
        // Two writes and two reads, each logged with its request type, its data and its result.
        // The second read finds nothing and logs 0 with no data.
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
        // The EEPROM becomes 100 bytes long, so the size command reports 100.
        sim_->SetMemory(Area::Eeprom, Bytes(100, 0x42));
        // The description reply is the length byte, 4, followed by the bytes given.
        sim_->SetDescription({'T', 'e', 's', 't'});
        // The version table reads back as the four characters, a 0 byte, then 7 and 2. At reset it
        // holds 0 and 1 there, as in commandReplies.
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
        // Reads now return scripted results instead of device replies. The first list is the byte
        // stream and the second the result of each read.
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
        // The script traced: read 1 takes bytes 01 02, read 2 fails, and read 3 is empty. Piece
        // 300 gets 03 04, as much as the two-byte read asks. Piece 1 gets 05. Read 6 is past the
        // script and returns 0, so 06 never arrives.
        QCOMPARE(received.toHex(' '), QByteArray("01 02 03 04 05"));
        // The write still reaches the device while its reads are scripted.
        QCOMPARE(sim_->FramesReceived(), std::vector<Bytes>{ToBytes(Frame(0x20))});

        sim_->Reset();  // ends the script: the device answers again
        Link again(*usb_);
        again.Write(Frame(0x00));
        QCOMPARE(again.ReadAll().toHex(' '), Frame(0x00).toHex(' '));
    }

    // The image traced: "ZR7V" at 0, a 16-bit size at 4, a value of 7 at byte 10, and at 11 the
    // offset of the comment record. Its last byte is the CRC-8 of the bytes before it. Slots of
    // four bytes start at 16.
    void factoryEepromHoldsAValidImage()
    {
        // Catalogue check value of CRC-8/SMBUS.
        const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
        QCOMPARE(ImageCrc8(check), std::uint8_t(0xF4));

        const Bytes eeprom = sim_->Memory(Area::Eeprom);
        QCOMPARE(Bytes(eeprom.begin(), eeprom.begin() + 4), (Bytes{'Z', 'R', '7', 'V'}));
        // The size is little-endian. For example, bytes 0x95 0x00 give 149, the lowest size
        // allowed here.
        const std::size_t size = eeprom[4] | (eeprom[5] << 8);
        QVERIFY(size >= 149 && size <= eeprom.size());
        // The CRC covers bytes 0 to size - 2, and its result must equal the image's last byte.
        QCOMPARE(ImageCrc8(eeprom.data(), size - 1), eeprom[size - 1]);
        QCOMPARE(eeprom[10], std::uint8_t(7));
        // The comment record leads to the welcome text.
        auto u16 = [&eeprom](std::size_t at) { return std::size_t(eeprom[at] | (eeprom[at + 1] << 8)); };
        const std::size_t record = u16(11);
        QString comment;
        // The record holds the text offset, then at record + 2 the length in 16-bit units.
        // Character i is the value at offset + 2i.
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
        // Must run before the state variable is set, so the library loads again afterwards and
        // reads ZR7V_SIM_STATE.
        cleanup();  // the library must really go away in between
        {
            QTemporaryDir dir;
            const QString path = dir.filePath("device.state");
            ScopedEnv state("ZR7V_SIM_STATE", path.toUtf8());
            {
                SimHandle sim;
                UsbLibrary usb(ZR7V_SIM_LIBRARY);
                {
                    Link link(usb);
                    link.Write(Frame(0x21, AddressAndCount(0, 3, {'N', 'E', 'W'})));
                    QCOMPARE(link.ReadAll(), Frame(0x21, AddressAndCount(0, 3)));
                    // The state file exists right after the first acknowledged write.
                    QVERIFY(QFileInfo::exists(path));
                    // Saves come at most every so often; what came in between is kept all the same.
                    link.Write(Frame(0x21, AddressAndCount(3, 1, {'X'})));
                    QCOMPARE(link.ReadAll(), Frame(0x21, AddressAndCount(3, 1)));
                }
                // ... even from a host that never closes its handle.
                usb_dev_handle* unclosed = usb.Open(usb.FindZr7v());
                QByteArray write = Frame(0x21, AddressAndCount(2047, 1, {'Y'}));
                QCOMPARE(usb.Control(unclosed, 0x40, write.data(), int(write.size())), int(write.size()));
            }
            // With RTLD_NOLOAD, dlopen returns null only when the library is not loaded. This
            // proves the reload below reads the file and not memory.
            QCOMPARE(::dlopen(ZR7V_SIM_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
            {
                SimHandle sim;
                const Bytes eeprom = sim.Memory(Area::Eeprom);
                QCOMPARE(eeprom.size(), std::size_t(2048));
                // Bytes 0 to 2 come from the first write and byte 3 from the second, so the later
                // write was kept too.
                QCOMPARE(Bytes(eeprom.begin(), eeprom.begin() + 4), (Bytes{'N', 'E', 'W', 'X'}));
                // Byte 2047 comes from the unclosed handle.
                QCOMPARE(eeprom.back(), std::uint8_t('Y'));
                QCOMPARE(sim.Memory(Area::Program).size(), std::size_t(131072));
            }
            // A damaged file does not stop the device: it starts from the factory state.
            {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                // Replaces the state with a short file: a header followed by four 0xFF bytes.
                file.write("ZR7VSIM1\xff\xff\xff\xff");
            }
            {
                SimHandle sim;
                const Bytes loaded = sim.Memory(Area::Eeprom);
                // A reset gives the reset-time image, and the EEPROM loaded from the damaged file
                // must equal it.
                sim.Reset();
                QCOMPARE(loaded, sim.Memory(Area::Eeprom));
                QCOMPARE(Bytes(loaded.begin(), loaded.begin() + 4), (Bytes{'Z', 'R', '7', 'V'}));
            }
        }
        // Restores the per-test members that cleanup() released, for the cleanup QtTest runs next.
        init();
    }

    void loadsByFileNameThroughTheLibraryPath()
    {
        // Runs only when LD_LIBRARY_PATH points at the simulator's folder, so the soname resolves
        // there.
        if (!qgetenv("LD_LIBRARY_PATH").contains(ZR7V_SIM_LIBRARY_DIR))
            QSKIP("run through ctest, which points LD_LIBRARY_PATH at the simulator");
        cleanup();
        // Loads by soname, as a program linked against libusb 0.1 would.
        void* byName = ::dlopen("libusb-0.1.so.4", RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(byName, ::dlerror());
        QVERIFY(::dlsym(byName, "zr7vsim_reset"));  // the simulator, not the system's libusb
        ::dlclose(byName);
        init();
    }

    void incompleteLibraryLacksFindDevices()
    {
        // A library that exports usb_init and usb_find_busses but not usb_find_devices. Here
        // usb_find_busses returns 0 and the bus list is null.
        UsbLibrary nofunc(ZR7V_SIM_NOFUNC_LIBRARY);
        QVERIFY(nofunc.Loaded());
        QVERIFY(nofunc.Symbol("usb_init"));
        QCOMPARE(nofunc.FindBusses(), 0);
        QCOMPARE(nofunc.Busses(), nullptr);
        QCOMPARE(nofunc.Symbol("usb_find_devices"), nullptr);
    }

    void unitsAreIndependent()
    {
        // PlugUnit returns the new unit's id. Unit 0 is plugged from the start, so three units are
        // listed.
        const int second = sim_->PlugUnit();
        const int third = sim_->PlugUnit();
        QCOMPARE(sim_->PluggedUnits(), (std::vector<int>{0, second, third}));
        const UnitView unit0 = sim_->Unit(0);
        const UnitView unit1 = sim_->Unit(second);
        const UnitView unit2 = sim_->Unit(third);
        const Bytes factory = unit0.Memory(Area::Eeprom);
        // These settings go to unit 2 only; the checks below show that units 0 and 1 keep their
        // own.
        unit2.SetKnob(knob::Silent, 1);
        unit2.SetDescription({'T', 'w', 'o'});

        // Each Link opens one unit by its "bus:device" name.
        Link first(*usb_, unit0.Name());
        Link middle(*usb_, unit1.Name());
        Link last(*usb_, unit2.Name());
        QVERIFY(first.IsOpen() && middle.IsOpen() && last.IsOpen());
        middle.Write(Frame(0x21, AddressAndCount(0, 3, {'O', 'N', 'E'})));
        last.Write(Frame(0x00));
        first.Write(Frame(0x01));

        QCOMPARE(middle.ReadAll(), Frame(0x21, AddressAndCount(0, 3)));
        QCOMPARE(last.ReadAll(), QByteArray());  // silent, as its own knob says
        const Bytes description = {16, 'Z', 'R', '7', 'V', ',', ' ', '1', '6', ' ', 0xE2, 0xFB, 0xF5, 0xEE, 0xE4, 0xEE, 0xE2};
        QCOMPARE(first.ReadAll(), Frame(0x01, description));  // the other's description is not its own

        Bytes written = factory;
        // Unit 1's EEPROM is its reset image with "ONE" in its first three bytes.
        std::copy_n("ONE", 3, written.begin());
        QCOMPARE(unit1.Memory(Area::Eeprom), written);
        QCOMPARE(unit0.Memory(Area::Eeprom), factory);
        QCOMPARE(unit2.Memory(Area::Eeprom), factory);
        QCOMPARE(unit0.Knob(knob::Silent), 0LL);
        QCOMPARE(unit1.Knob(knob::Silent), 0LL);
        // Each unit logs its own frames and transfers only.
        QCOMPARE(unit0.FramesReceived(), std::vector<Bytes>{ToBytes(Frame(0x01))});
        QCOMPARE(unit2.FramesReceived(), std::vector<Bytes>{ToBytes(Frame(0x00))});
        QCOMPARE(unit1.Transfers().front().data, ToBytes(Frame(0x21, AddressAndCount(0, 3, {'O', 'N', 'E'}))));
        unit1.ClearTransfers();
        QVERIFY(unit1.Transfers().empty());
        QCOMPARE(unit0.Transfers().size(), std::size_t(3));  // write, reply, empty read
        // One handle open on unit 0: the Link named first.
        QCOMPARE(unit0.OpenHandles(), 1);
    }

    void currentUnitCarriesTheOneUnitCalls()
    {
        const int second = sim_->PlugUnit();
        QCOMPARE(sim_->CurrentUnit(), 0);
        // SelectUnit changes which unit the SimHandle calls without a unit id act on.
        QVERIFY(sim_->SelectUnit(second));
        QCOMPARE(sim_->CurrentUnit(), second);
        sim_->SetKnob(knob::ReadChunkLimit, 5);
        sim_->SetMemory(Area::Table, Bytes(10, 0x55));
        QCOMPARE(sim_->Unit(second).Knob(knob::ReadChunkLimit), 5LL);
        QCOMPARE(sim_->Unit(0).Knob(knob::ReadChunkLimit), 0LL);
        QCOMPARE(sim_->Unit(second).Memory(Area::Table), Bytes(10, 0x55));
        QCOMPARE(sim_->Unit(0).Memory(Area::Table).size(), std::size_t(8192));

        // The C functions without a unit id act on the current unit too.
        auto setKnob = reinterpret_cast<zr7vsim_set_knob_fn>(usb_->Symbol("zr7vsim_set_knob"));
        auto memorySize = reinterpret_cast<zr7vsim_memory_size_fn>(usb_->Symbol("zr7vsim_memory_size"));
        QVERIFY(setKnob && memorySize);
        QCOMPARE(setKnob(knob::Silent, 1), 0);
        QCOMPARE(sim_->Unit(second).Knob(knob::Silent), 1LL);
        // Area 3 is the table, which the SetMemory call above cut to 10 bytes on the current unit.
        QCOMPARE(memorySize(3), 10L);

        // An unknown id is refused, and the current unit stays as it was.
        QVERIFY(!sim_->SelectUnit(99));
        QCOMPARE(sim_->CurrentUnit(), second);
        // A view of an unknown unit has an empty name, and setting a knob through it throws.
        QVERIFY(sim_->Unit(99).Name().empty());
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, sim_->Unit(99).SetKnob(knob::Silent, 1));

        // Reset: unit 0 alone and current again.
        sim_->Reset();
        QCOMPARE(sim_->PluggedUnits(), std::vector<int>{0});
        QCOMPARE(sim_->CurrentUnit(), 0);
        QCOMPARE(sim_->Knob(knob::Silent), 0LL);
    }

    void busKnobsShapeTheWholeBus()
    {
        // Bus knobs are shared by all units, unlike the per-unit knobs in unitsAreIndependent.
        const int second = sim_->PlugUnit();
        // Set through one unit, seen through every unit.
        sim_->Unit(second).SetKnob(knob::OtherProductDevice, 1);
        QCOMPARE(sim_->Unit(0).Knob(knob::OtherProductDevice), 1LL);
        // The other-product device is on the bus, yet only the two ZR7Vs are listed.
        QCOMPARE(usb_->ListZr7vs(), (QStringList{"001:001", "001:002"}));
        // An absent unit leaves the list alone; the other stays.
        sim_->Unit(0).SetKnob(knob::DeviceAbsent, 1);
        QCOMPARE(usb_->ListZr7vs(), QStringList{"001:002"});
        Link link(*usb_);
        QCOMPARE(QString::fromStdString(sim_->OpenedDevice()), QString("bus1/dev2"));
        link.Write(Frame(0x00));
        QCOMPARE(link.ReadAll(), Frame(0x00));
        QCOMPARE(sim_->Unit(second).FramesReceived().size(), std::size_t(1));
        // Unit 0 logs no frames, because the ping went to the second unit.
        QVERIFY(sim_->Unit(0).FramesReceived().empty());
    }

    void plugOrderGivesDeviceNumbers_data()
    {
        // "-N" takes the unit id N, not a device number.
        QTest::addColumn<QStringList>("steps");  // "+": plug a unit; "-N": unplug unit N; "reset"
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QList<int>>("ids");
        QTest::newRow("start") << QStringList{} << QStringList{"001:001"} << QList<int>{0};
        QTest::newRow("plugs take the next numbers")
            << QStringList{"+", "+"} << QStringList{"001:001", "001:002", "001:003"} << QList<int>{0, 1, 2};
        // Device numbers are not given out again: after 002 is unplugged, the next plug gets 003.
        QTest::newRow("a number is not given again")
            << QStringList{"+", "-1", "+"} << QStringList{"001:001", "001:003"} << QList<int>{0, 2};
        QTest::newRow("the first unit can leave too")
            << QStringList{"+", "-0", "+"} << QStringList{"001:002", "001:003"} << QList<int>{1, 2};
        // Reset leaves only unit 0, and numbering starts over, so the next plug gets 002.
        QTest::newRow("reset numbers afresh")
            << QStringList{"+", "+", "-0", "reset", "+"} << QStringList{"001:001", "001:002"} << QList<int>{0, 1};
    }
    void plugOrderGivesDeviceNumbers()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, listed);
        QFETCH(QList<int>, ids);
        for (const QString& step : steps) {
            if (step == "+")
                sim_->PlugUnit();
            else if (step == "reset")
                sim_->Reset();
            else
                QVERIFY(sim_->UnplugUnit(step.mid(1).toInt()));
        }
        QCOMPARE(usb_->ListZr7vs(), listed);
        const std::vector<int> plugged = sim_->PluggedUnits();
        QCOMPARE(QList<int>(plugged.begin(), plugged.end()), ids);
        QStringList names;
        for (int id : plugged)
            names << QString::fromStdString(sim_->Unit(id).Name());
        // Each plugged unit's name equals the listed name in the same position.
        QCOMPARE(names, listed);
        // The records carry the number as libusb's do.
        QCOMPARE(QString(usb_->Busses()->dirname), QString("001"));
        for (struct usb_device* device = usb_->Busses()->devices; device; device = device->next)
            QCOMPARE(QString(device->filename), QString("%1").arg(device->devnum, 3, 10, QChar('0')));
    }

    void deviceNumbersWrapAroundPastTheUsedOnes()
    {
        // 001 belongs to unit 0 and 002 to the keeper.
        const int keeper = sim_->PlugUnit();  // holds 002 throughout
        int last = keeper;
        // 123 plug-and-unplug rounds, each taking the next number from 003 up to 125.
        for (int i = 3; i <= 125; ++i) {
            last = sim_->PlugUnit();
            QVERIFY(sim_->UnplugUnit(last));
        }
        QCOMPARE(sim_->Unit(last).Name(), std::string("001:125"));  // an unplugged unit keeps its name
        QVERIFY(!sim_->Unit(last).Plugged());
        // Past 125 the numbers start again at 1, skipping the ones in use.
        const int next = sim_->PlugUnit();
        // Past 125, numbering wraps to 1. 001 and 002 are still in use, so the new unit gets 003.
        QCOMPARE(sim_->Unit(next).Name(), std::string("001:003"));
        QCOMPARE(usb_->ListZr7vs(), (QStringList{"001:001", "001:002", "001:003"}));
    }

    void unpluggedUnitFailsItsHandles()
    {
        const int second = sim_->PlugUnit();
        const std::string name = sim_->Unit(second).Name();
        Link gone(*usb_, name);
        Link stays(*usb_);
        QVERIFY(gone.IsOpen() && stays.IsOpen());
        QCOMPARE(sim_->Unit(second).OpenHandles(), 1);
        gone.Write(Frame(0x00));
        // A device record taken before the unplug, used below to show that a stale record opens
        // nothing.
        struct usb_device* record = usb_->FindZr7v(name);
        QVERIFY(record);

        QVERIFY(sim_->UnplugUnit(second));
        // A second unplug of the same unit fails.
        QVERIFY(!sim_->UnplugUnit(second));
        QByteArray received;
        QCOMPARE(gone.Read(&received), -19);  // its queued reply is gone with it
        QCOMPARE(gone.Write(Frame(0x00)), -19);
        QVERIFY(received.isEmpty());
        QCOMPARE(usb_->Open(record), nullptr);  // a record from before the rescan opens nothing
        QCOMPARE(usb_->ListZr7vs(), QStringList{"001:001"});
        QCOMPARE(usb_->FindZr7v(name), nullptr);
        // The other unit goes on as before.
        stays.Write(Frame(0x00));
        QCOMPARE(stays.ReadAll(), Frame(0x00));
        // The log shows what the unit saw; closing still works.
        const auto transfers = sim_->Unit(second).Transfers();
        QCOMPARE(transfers.back().result, -19);
        // Closing a dead handle still returns 0 and brings the unit's open handles to 0.
        QCOMPARE(usb_->Close(gone.Handle()), 0);
        QCOMPARE(sim_->Unit(second).OpenHandles(), 0);
    }

    void latencyIsPerUnit()
    {
        const int slow = sim_->PlugUnit();
        // A 60000 ms latency on one unit only; the elapsed check below shows that reads on it
        // return at once.
        sim_->Unit(slow).SetKnob(knob::ReplyLatencyMs, 60000);
        Link fast(*usb_);
        Link late(*usb_, sim_->Unit(slow).Name());
        late.Write(Frame(0x00));
        fast.Write(Frame(0x00));
        // The slow unit's reply is not due for a minute; the other answers at once,
        // and asking the slow one never waits.
        QElapsedTimer asked;
        asked.start();
        QByteArray nothing;
        QCOMPARE(late.Read(&nothing), 0);
        QCOMPARE(fast.ReadAll(), Frame(0x00));
        QCOMPARE(late.Read(&nothing), 0);
        QVERIFY(asked.elapsed() < 10000);
    }

    // Each row gives the tool's arguments, its expected exit code, and the units listed
    // afterwards. Plugging a unit that is already plugged, or unplugging one that is absent, gives
    // 1. A bad name or a missing name gives 2. Units are the names of the folder's .state files.
    void stateToolPlugsAndUnplugs_data()
    {
        QTest::addColumn<QStringList>("arguments");  // DIR stands for the units folder
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("unitsAfter");
        QTest::newRow("plug") << QStringList{"plug", "DIR", "gamma"} << 0 << QStringList{"alpha", "gamma"};
        QTest::newRow("plug a plugged unit") << QStringList{"plug", "DIR", "alpha"} << 1 << QStringList{"alpha"};
        QTest::newRow("unplug") << QStringList{"unplug", "DIR", "alpha"} << 0 << QStringList{};
        QTest::newRow("unplug an absent unit") << QStringList{"unplug", "DIR", "beta"} << 1 << QStringList{"alpha"};
        QTest::newRow("a name with a slash") << QStringList{"plug", "DIR", "../x"} << 2 << QStringList{"alpha"};
        QTest::newRow("a hidden name") << QStringList{"plug", "DIR", ".x"} << 2 << QStringList{"alpha"};
        QTest::newRow("no name") << QStringList{"plug", "DIR"} << 2 << QStringList{"alpha"};
        QTest::newRow("units") << QStringList{"units", "DIR"} << 0 << QStringList{"alpha"};
    }
    void stateToolPlugsAndUnplugs()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, unitsAfter);
        QTemporaryDir dir;
        {
            // The folder starts with one empty unit file, "alpha".
            QFile alpha(dir.filePath("alpha.state"));
            QVERIFY(alpha.open(QIODevice::WriteOnly));
        }
        // The anchored pattern replaces only an argument that is exactly "DIR".
        arguments.replaceInStrings(QRegularExpression("^DIR$"), dir.path());
        QProcess tool;
        tool.start(ZR7V_SIM_STATE_TOOL, arguments);
        // A tool that has not finished within 10000 ms fails the test.
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitCode(), exitCode);

        QProcess list;
        list.start(ZR7V_SIM_STATE_TOOL, {"units", dir.path()});
        QVERIFY(list.waitForFinished(10000));
        // The tool's "units" output has one name per line; empty lines are dropped.
        QCOMPARE(QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), unitsAfter);
        // A unit plugged by the tool holds the factory state, as the shim would give it.
        if (arguments.first() == "plug" && exitCode == 0) {
            QProcess show;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("ZR7V_SIM_STATE", dir.filePath(arguments.last() + ".state"));
            show.setProcessEnvironment(environment);
            show.start(ZR7V_SIM_STATE_TOOL, {"show"});
            QVERIFY(show.waitForFinished(10000));
            QVERIFY2(show.readAllStandardOutput().contains("checksum good"), "no factory image");
        }
    }

    // Four units with 1 ms latency, each written by its own thread: 30 four-byte blocks at
    // addresses 0, 4, up to 116. Each thread waits for every acknowledgement before the next
    // write. A churn thread keeps plugging and unplugging silent extra units and rescanning.
    // Afterwards each unit must hold only its own thread's bytes.
    void concurrentUnitsInThreads()
    {
        constexpr int kUnits = 4;
        constexpr int kWrites = 30;
        std::vector<std::string> names;
        for (int i = 0; i < kUnits; ++i) {
            // Thread 0 uses unit 0, which exists from the start.
            const int id = i == 0 ? 0 : sim_->PlugUnit();
            sim_->Unit(id).SetKnob(knob::ReplyLatencyMs, 1);
            names.push_back(sim_->Unit(id).Name());
        }
        usb_->Init();
        std::mutex scanning;  // a host serialises the library's bus scan, as the program does
        std::atomic<bool> done{false};
        std::vector<QString> failures(kUnits);
        std::vector<std::thread> threads;
        for (int i = 0; i < kUnits; ++i) {
            threads.emplace_back([&, i] {
                std::unique_ptr<Link> link;
                {
                    std::lock_guard<std::mutex> lock(scanning);
                    // Only the Link's construction needs the lock, because it scans. The writes
                    // and reads after it run unlocked.
                    link = std::make_unique<Link>(*usb_, names[static_cast<std::size_t>(i)]);
                }
                // A thread stops after its first failure. Each thread writes only its own element
                // of failures.
                for (int n = 0; n < kWrites && failures[i].isEmpty(); ++n) {
                    const auto address = static_cast<std::uint32_t>(n * 4);
                    // For example, thread 2 on write 18 fills its block with 0x10 * 3 + 2 = 0x32.
                    const Bytes data(4, static_cast<std::uint8_t>(0x10 * (i + 1) + n % 16));
                    link->Write(Frame(0x21, AddressAndCount(address, 4, data)));
                    const QByteArray expected = Frame(0x21, AddressAndCount(address, 4));
                    // Polls for the acknowledgement's exact length, long enough for the 1 ms
                    // latency to pass.
                    const QByteArray reply = link->Await(int(expected.size()));
                    if (reply != expected)
                        failures[i] = QString("unit %1 write %2: %3").arg(i).arg(n).arg(reply.toHex(' '));
                }
            });
        }
        // Meanwhile the bus changes and a test looks on: plugs, unplugs, listings, logs.
        std::thread churn([&] {
            // The churn runs until every writer has joined.
            while (!done) {
                const int extra = sim_->PlugUnit();
                sim_->Unit(extra).SetKnob(knob::Silent, 1);
                (void)sim_->PluggedUnits();
                (void)sim_->Unit(0).Transfers();
                sim_->UnplugUnit(extra);
                std::lock_guard<std::mutex> lock(scanning);
                usb_->FindBusses();
                usb_->FindDevices();
            }
        });
        for (auto& thread : threads)
            thread.join();
        // Set only after the writers have joined, so the bus keeps changing the whole time they
        // run.
        done = true;
        churn.join();

        for (const QString& failure : failures)
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const std::vector<int> plugged = sim_->PluggedUnits();
        // Every extra unit was unplugged in its own round, so only the four writers' units remain.
        // The loop below takes plugged[i] to be thread i's unit.
        QCOMPARE(int(plugged.size()), kUnits);
        for (int i = 0; i < kUnits; ++i) {
            const Bytes eeprom = sim_->Unit(plugged[static_cast<std::size_t>(i)]).Memory(Area::Eeprom);
            for (int n = 0; n < kWrites; ++n)
                QCOMPARE(int(eeprom[static_cast<std::size_t>(n * 4)]), 0x10 * (i + 1) + n % 16);
            // Exactly kWrites frames reached each unit, so the churn and the other threads added
            // none.
            QCOMPARE(sim_->Unit(plugged[static_cast<std::size_t>(i)]).FramesReceived().size(), std::size_t(kWrites));
        }
    }

    // A value of "0" gives no units. A value that does not parse, or one that is too large such as
    // "65", falls back to one unit.
    void unitsAtStartFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("three") << QByteArray("3") << QStringList{"001:001", "001:002", "001:003"};
        QTest::newRow("none") << QByteArray("0") << QStringList{};
        QTest::newRow("not a number: one") << QByteArray("3x") << QStringList{"001:001"};
        QTest::newRow("too many: one") << QByteArray("65") << QStringList{"001:001"};
    }
    void unitsAtStartFromTheEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(QStringList, listed);
        cleanup();  // the count is read when the library loads
        {
            ScopedEnv units("ZR7V_SIM_UNITS", value);
            // The same latency goes to every unit at start, including the first one.
            ScopedEnv latency("ZR7V_SIM_LATENCY_MS", "7");
            SimHandle sim;
            UsbLibrary usb(ZR7V_SIM_LIBRARY);
            usb.Init();
            QCOMPARE(usb.ListZr7vs(), listed);
            for (int id : sim.PluggedUnits())
                QCOMPARE(sim.Unit(id).Knob(knob::ReplyLatencyMs), 7LL);  // every unit answers late
        }
        init();
    }

    // Units come from the .state files in the folder, read when the library loads and again on
    // each scan. notes.txt, the hidden file and the folder.state directory are not units, so only
    // alpha is listed.
    void unitsFolderPlugsAndUnplugs()
    {
        cleanup();  // the folder is read when the library loads
        {
            QTemporaryDir dir;
            auto touch = [&dir](const QString& file) {
                QFile f(dir.filePath(file));
                return f.open(QIODevice::WriteOnly);
            };
            QVERIFY(touch("alpha.state") && touch("notes.txt") && touch(".hidden.state"));
            QVERIFY(QDir(dir.path()).mkdir("folder.state"));
            ScopedEnv folder("ZR7V_SIM_UNITS_DIR", dir.path().toUtf8());
            {
                SimHandle sim;
                UsbLibrary usb(ZR7V_SIM_LIBRARY);
                usb.Init();
                QCOMPARE(usb.ListZr7vs(), QStringList{"001:001"});
                // An empty file is a fresh unit, and now holds its factory state.
                QVERIFY(QFileInfo(dir.filePath("alpha.state")).size() > 2048);
                {
                    Link alpha(usb, "001:001");
                    alpha.Write(Frame(0x21, AddressAndCount(0, 1, {'A'})));
                    QCOMPARE(alpha.ReadAll(), Frame(0x21, AddressAndCount(0, 1)));

                    // A file added later becomes a new unit on the next scan, with the next
                    // number, 002.
                    QVERIFY(touch("beta.state"));
                    QCOMPARE(usb.ListZr7vs(), (QStringList{"001:001", "001:002"}));
                    {
                        Link beta(usb, "001:002");
                        beta.Write(Frame(0x21, AddressAndCount(0, 1, {'B'})));
                        QCOMPARE(beta.ReadAll(), Frame(0x21, AddressAndCount(0, 1)));
                    }  // closed: the file holds what was written

                    // Removing the file unplugs alpha on the next scan. A write made before that
                    // scan is still acknowledged but does not bring the file back, and writes
                    // after the scan fail.
                    QVERIFY(QFile::remove(dir.filePath("alpha.state")));
                    // Written before the next scan sees it gone: the file stays gone.
                    alpha.Write(Frame(0x21, AddressAndCount(0, 1, {'Z'})));
                    QCOMPARE(alpha.ReadAll(), Frame(0x21, AddressAndCount(0, 1)));
                    QCOMPARE(usb.ListZr7vs(), QStringList{"001:002"});
                    QVERIFY(!QFileInfo::exists(dir.filePath("alpha.state")));
                    QCOMPARE(alpha.Write(Frame(0x00)), -19);
                    // Back again: a new unit under a new number, with what its file kept.
                    QVERIFY(QFile::copy(dir.filePath("beta.state"), dir.filePath("alpha.state")));
                    QCOMPARE(usb.ListZr7vs(), (QStringList{"001:002", "001:003"}));
                    Link again(usb, "001:003");
                    again.Write(Frame(0x23, AddressAndCount(0, 1)));
                    QCOMPARE(again.ReadAll(), Frame(0x23, AddressAndCount(0, 1, {'B'})));
                    again.Write(Frame(0x21, AddressAndCount(0, 1, {'C'})));
                    QCOMPARE(again.ReadAll(), Frame(0x21, AddressAndCount(0, 1)));
                }
            }
            // Both handles are gone and the library is no longer loaded, so the next SimHandle
            // starts from the folder.
            QCOMPARE(::dlopen(ZR7V_SIM_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
            // The next run finds the units with their memories, in name order.
            {
                SimHandle sim;
                const std::vector<int> units = sim.PluggedUnits();
                QCOMPARE(units.size(), std::size_t(2));
                // After reloading, units are numbered from 001 in file-name order: alpha first,
                // then beta.
                QCOMPARE(sim.Unit(units[0]).Name(), std::string("001:001"));
                QCOMPARE(sim.Unit(units[0]).Memory(Area::Eeprom)[0], std::uint8_t('C'));  // alpha
                QCOMPARE(sim.Unit(units[1]).Memory(Area::Eeprom)[0], std::uint8_t('B'));  // beta
            }
        }
        init();
    }

private:
    // Made in init() and released in cleanup(), in the reverse order of loading.
    std::unique_ptr<SimHandle> sim_;
    std::unique_ptr<UsbLibrary> usb_;
};

QTEST_GUILESS_MAIN(TestSimDevice)
#include "tst_sim_device.moc"
