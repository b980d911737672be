// The outputs list's model, the integer conversion of cell entries and the
// comment's line breaks, without the window around them.

#include "LineBreaks.h"
#include "OutputEditRules.h"
#include "OutputsModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

// Each slot builds its own TOutputsModel, so no test depends on another's state; each _data slot
// supplies the table rows for the test slot of the same name.
class TestOutputs : public QObject {
    Q_OBJECT
private slots:
    void modelPassesTheTester();
    void replaceSignalsItsRowWithRoles();
    void removeRenumbersTheRowsBelow();
    void modelRefusesBadRowsAndASeventeenth();
    void refillIsOneReset();
    void parseInteger_data();
    void parseInteger();
    void lineBreaks_data();
    void lineBreaks();
};

namespace {

// Builds an output that differs from a default one only in its camera; the static_cast keeps just
// the low 8 bits, so callers pass cameras below 256.
TOutputData Output(int camera)
{
    TOutputData output;
    output.Camera = static_cast<std::uint8_t>(camera);
    return output;
}

}  // namespace

void TestOutputs::modelPassesTheTester()
{
    TOutputsModel model;
    // From here on the tester watches every signal the model emits and fails through QtTest if row
    // counts, indexes or change notifications disagree, so each call below is a check in itself.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int i = 0; i < 5; ++i)
        QVERIFY(model.Append(Output(i)));
    QVERIFY(model.Replace(2, Output(99)));
    // Only the last row: removing an earlier one renumbers the rows below it on
    // purpose, which the tester would take for changed data (see the next tests).
    QVERIFY(model.Remove(model.Count() - 1));
    // A refill of one row between BeginRefill and EndRefill, checked by the tester like any other
    // change.
    model.BeginRefill();
    model.AppendInRefill(Output(7));
    model.EndRefill();
    model.Clear();
    QCOMPARE(model.rowCount(), 0);

    // Column 0 is read-only, the others are editable; nothing has children.
    model.Append();
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
    for (int column = 1; column < 4; ++column)
        QVERIFY(model.flags(model.index(0, column)) & Qt::ItemIsEditable);
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    // The invalid root index carries no flags at all, not even enabled or selectable.
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
}

void TestOutputs::replaceSignalsItsRowWithRoles()
{
    TOutputsModel model;
    model.Append();
    model.Append();
    // The spy is attached after both appends, so it counts only what Replace emits.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    TOutputData output;
    output.Frame = 200;
    SetCommentField(u"Зал", output.Comment);
    QVERIFY(model.Replace(1, output));

    QCOMPARE(changed.size(), 1);
    // dataChanged carries topLeft, bottomRight and the list of roles, in that order.
    const auto topLeft = changed[0][0].value<QModelIndex>();
    const auto bottomRight = changed[0][1].value<QModelIndex>();
    const auto roles = changed[0][2].value<QList<int>>();
    QCOMPARE(topLeft.row(), 1);
    QCOMPARE(bottomRight.row(), 1);
    // The roles must include DisplayRole; contains() does not forbid other roles in the list.
    QVERIFY(roles.contains(Qt::DisplayRole));
    // Column 2 shows the frame as decimal text and column 3 the comment as given to
    // SetCommentField.
    QCOMPARE(model.index(1, 2).data().toString(), QStringLiteral("200"));
    QCOMPARE(model.index(1, 3).data().toString(), QStringLiteral("Зал"));
}

void TestOutputs::removeRenumbersTheRowsBelow()
{
    TOutputsModel model;
    for (int camera : {10, 20, 30})
        model.Append(Output(camera));
    // Only dataChanged is counted; the signals for the removed row itself are not spied on.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(model.Remove(1));
    QCOMPARE(model.Count(), 2);
    // Column 0 holds the 1-based row number: the former third row (camera 30) is now row 1 and
    // shows 2.
    QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("2"));
    QCOMPARE(model.index(1, 1).data().toString(), QStringLiteral("30"));
    QCOMPARE(changed.size(), 1);
    // The one change starts at column 0, the row-number column, which is the only thing
    // renumbering alters.
    QCOMPARE(changed[0][0].value<QModelIndex>().column(), 0);
}

void TestOutputs::modelRefusesBadRowsAndASeventeenth()
{
    TOutputsModel model;
    // In an empty model index 0 is already out of range, and a negative row is refused as well.
    QVERIFY(!model.Remove(0));
    QVERIFY(!model.Replace(-1, Output(1)));
    // Fills to MaxOutputs, then tries one more; the checks below spell the limit out as the
    // literal 16.
    for (int i = 0; i < MaxOutputs; ++i)
        QVERIFY(model.Append());
    QVERIFY(!model.Append());
    QVERIFY(!model.Remove(16));
    QCOMPARE(model.Count(), 16);
    // index() gives an invalid index for row 16 and for column 4, the first past the four columns.
    QVERIFY(!model.index(16, 0).isValid());
    QVERIFY(!model.index(0, 4).isValid());
}

void TestOutputs::refillIsOneReset()
{
    TOutputsModel model;
    model.Append(Output(1));
    // Both spies start after the first Append, so its insertion is not counted.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.BeginRefill();
    for (int i = 0; i < 20; ++i)
        model.Append(Output(i + 1));  // also goes into the refill, and stops at 16
    model.EndRefill();
    model.EndRefill();  // a second close is harmless
    QCOMPARE(reset.size(), 1);
    // No rowsInserted at all: appends made inside the refill are reported only through the single
    // reset.
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(model.Count(), 16);
    QCOMPARE(model.Output(0).Camera, 1);
}

void TestOutputs::parseInteger_data()
{
    // The rows cover decimal, the 0x/0X and $ hex prefixes with an optional sign, both int limits,
    // and text that falls outside.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << "123" << true << 123;
    QTest::newRow("leading zeros") << "007" << true << 7;
    QTest::newRow("minus zero") << "-0" << true << 0;
    QTest::newRow("hex, lower case, 0X") << "0Xff" << true << 255;
    QTest::newRow("negative hex") << "-$10" << true << -16;
    QTest::newRow("largest int") << "2147483647" << true << 2147483647;
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int before it is
    // negated.
    QTest::newRow("smallest int") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("past int") << "2147483648" << false << 0;
    // Hex is taken as a 32-bit pattern, so all ones gives -1, while decimal past the largest int
    // fails.
    QTest::newRow("32-bit hex pattern") << "$FFFFFFFF" << true << -1;
    QTest::newRow("past 32-bit hex") << "$100000000" << false << 0;
    QTest::newRow("prefix without digits") << "0x" << false << 0;
    QTest::newRow("two signs") << "+-1" << false << 0;
    QTest::newRow("hex digit in decimal") << "12a" << false << 0;
    QTest::newRow("fullwidth digit") << QString::fromUtf8("\xEF\xBC\x91") << false << 0;
    QTest::newRow("empty") << "" << false << 0;
}

void TestOutputs::parseInteger()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    const std::optional<int> parsed = ParseInteger(text);
    // Failure shows as an empty optional; the value is compared only when parsing is meant to
    // succeed.
    QCOMPARE(parsed.has_value(), ok);
    if (ok)
        QCOMPARE(*parsed, value);
}

void TestOutputs::lineBreaks_data()
{
    // Every kind of break becomes one LF in the editor, and every LF becomes CR LF on the way
    // back.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("inEditor");
    QTest::addColumn<QString>("readBack");
    QTest::newRow("CR LF") << "a\r\nb" << "a\nb" << "a\r\nb";
    QTest::newRow("lone CR") << "a\rb" << "a\nb" << "a\r\nb";
    QTest::newRow("lone LF") << "a\nb" << "a\nb" << "a\r\nb";
    QTest::newRow("line separator") << QString("a") + QChar::LineSeparator + "b" << "a\nb" << "a\r\nb";
    QTest::newRow("LF CR is two breaks") << "a\n\rb" << "a\n\nb" << "a\r\n\r\nb";
    QTest::newRow("break at the end kept") << "a\r\n" << "a\n" << "a\r\n";
    QTest::newRow("no breaks") << "abc" << "abc" << "abc";
}

void TestOutputs::lineBreaks()
{
    QFETCH(QString, stored);
    QFETCH(QString, inEditor);
    QFETCH(QString, readBack);
    // The two directions are checked separately from the table, so readBack need not equal stored:
    // a lone CR or LF comes back as CR LF.
    QCOMPARE(ToEditorLines(stored), inEditor);
    QCOMPARE(ToCrLfLines(inEditor), readBack);
}

QTEST_MAIN(TestOutputs)
#include "tst_ui_outputs.moc"
