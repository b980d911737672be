// The engine against the system's real libusb 0.1, loaded by its plain file name
// from the default search path, with no ZR7V attached.
#include "ProgEngine.h"
#include "VirtualHost.h"

#include <QtTest>

class TestSystemLibUsb : public QObject {
    Q_OBJECT
private slots:
    void connectFindsNoDevice();
};

void TestSystemLibUsb::connectFindsNoDevice()
{
    VirtualHost host;
    TProgEngine engine(host, ProgMode::Read);  // "libusb-0.1.so.4"
    if (!engine.LibraryLoaded())
        QSKIP("the system has no libusb-0.1.so.4");
    host.Attach(engine);
    const int result = engine.Connect();
    // 1 on a machine with USB busses and no ZR7V; 4 where there is no USB file
    // system to scan at all.
    QVERIFY2(result == 1 || result == 4, qPrintable(QString::number(result)));
    QVERIFY(!engine.IsConnected());
    QVERIFY(!host.ReadTimerEnabled());

    // A Timer1 tick tries again and gives up quietly: no task, no time-out.
    host.RunFor(3000);
    QVERIFY(!engine.IsConnected());
    QCOMPARE(host.ModalResult, 0);
    QVERIFY(host.Memo.empty());
}

QTEST_GUILESS_MAIN(TestSystemLibUsb)
#include "tst_prog_system_libusb.moc"
