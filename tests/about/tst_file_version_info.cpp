// Reading version records: the file-type texts and flags, the ELF note reader
// on built, damaged and real files, and ReadFileVersionInfo end to end.

#include "ElfBuilder.h"
#include "ElfNoteReader.h"
#include "FileVersionInfo.h"
#include "VersionNoteFormat.h"

#include <QtTest>

#include <random>

using elftest::Bytes;
using elftest::ElfShape;

// Lets raw byte vectors be used as QTest data columns and read back with QFETCH.
Q_DECLARE_METATYPE(Bytes)

namespace {

// A complete record: the translation pair 1049/1251 is 0x419/0x4E3 in hex, which selects the
// string table "041904E3"; FileType 2 gives "DLL".
const std::string Record = R"({"VarFileInfo":{"Translation":[[1049,1251]]},
  "StringFileInfo":{"041904E3":{"CompanyName":"Maker","LegalCopyright":"(c) Maker","FileVersion":"2.3.4.5"}},
  "FixedFileInfo":{"FileFlagsMask":63,"FileFlags":0,"FileType":2,"FileSubtype":0}})";

// A record with an empty string table and FileType 1 ("Application"), used to see how the given
// mask and flags reach the info fields.
std::string RecordWithFlags(unsigned mask, unsigned flags)
{
    return R"({"VarFileInfo":{"Translation":[[1049,1251]]},"StringFileInfo":{"041904e3":{}},
      "FixedFileInfo":{"FileFlagsMask":)" + std::to_string(mask) + R"(,"FileFlags":)" + std::to_string(flags)
        + R"(,"FileType":1,"FileSubtype":0}})";
}

// The NUL is appended to the JSON as part of the note's description, and the note is written in
// the shape's byte order so it agrees with the header.
Bytes ElfWithRecord(const std::string& json, ElfShape shape = {})
{
    return elftest::MakeElf(shape, elftest::Note(VersionNoteName, VersionNoteType, json + '\0', shape.bigEndian));
}

// Returns the note's description bytes, nullopt when no note matches; the trailing NUL is kept,
// which is why comparisons add '\0'.
std::optional<std::string> FindRecord(const Bytes& file)
{
    const auto found = FindElfNote(file, VersionNoteName, VersionNoteType);
    if (!found)
        return std::nullopt;
    return std::string(found->begin(), found->end());
}

// Every string taken from a record, FileType included, must be empty and all six flags false;
// TypeName is not checked here.
void ExpectNoVersionFields(const TFileVersionInfo& info)
{
    for (const QString* field : {&info.CompanyName, &info.FileDescription, &info.FileVersion, &info.InternalName,
                                 &info.LegalCopyright, &info.LegalTrademarks, &info.OriginalFilename,
                                 &info.ProductName, &info.ProductVersion, &info.Comments, &info.SpecialBuild,
                                 &info.PrivateBuild, &info.FileType})
        QVERIFY2(field->isEmpty(), qPrintable(*field));
    QVERIFY(!info.IsDebug && !info.IsPreRelease && !info.IsSpecialBuild);
    QVERIFY(!info.IsPrivateBuild && !info.IsPatched && !info.IsInfoInferred);
}

} // namespace

class TestFileVersionInfo : public QObject {
    Q_OBJECT

private slots:
    void describeFileType_data();
    void describeFileType();
    void hasFileFlag_data();
    void hasFileFlag();

    void noteIsFoundInEveryElfShape_data();
    void noteIsFoundInEveryElfShape();
    void otherNotesAreNotTaken_data();
    void otherNotesAreNotTaken();
    void damagedElfFilesYieldNothing_data();
    void damagedElfFilesYieldNothing();
    void mutatedElfFilesNeverReadOutside();

    void ownRecordIsTheProgramsRecord();
    void keysIgnoreCaseAndOnlyTheFirstTranslationCounts();
    void eachFlagLandsInItsOwnField_data();
    void eachFlagLandsInItsOwnField();
    void recordWithoutRootBlockLeavesTypeAndFlagsEmpty();
    void filesWithoutRecordGiveOnlyTheTypeName_data();
    void filesWithoutRecordGiveOnlyTheTypeName();

private:
    // Writes the bytes under dir_ and returns the path, or an empty path if the file cannot be
    // opened; writing the same name again replaces the earlier content.
    QString WriteTemp(const QString& name, const Bytes& bytes);
    // Lives as long as the test object, so files written by _data functions still exist when their
    // rows run.
    QTemporaryDir dir_;
};

QString TestFileVersionInfo::WriteTemp(const QString& name, const Bytes& bytes)
{
    const QString path = dir_.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    return path;
}

void TestFileVersionInfo::describeFileType_data()
{
    QTest::addColumn<uint>("type");
    QTest::addColumn<uint>("subtype");
    QTest::addColumn<QString>("text");
    // For type 0 the subtype is ignored.
    QTest::newRow("unknown") << 0u << 7u << "Unknown";
    QTest::newRow("application") << 1u << 3u << "Application";
    QTest::newRow("dll") << 2u << 0u << "DLL";
    const char* drivers[] = {"Unknown Driver", "Printer Driver", "Keyboard Driver", "Language Driver",
                             "Display Driver", "Mouse Driver", "Network Driver", "System Driver",
                             "InstallableDriver", "Sound Driver", "Communications Driver"};
    // Driver subtypes 0 to 10 each have a text; 11 and 12 give empty text.
    for (uint sub = 0; sub < 11; ++sub)
        QTest::addRow("driver %u", sub) << 3u << sub << QString::fromLatin1(drivers[sub]);
    QTest::newRow("driver 11") << 3u << 11u << "";
    QTest::newRow("driver 12") << 3u << 12u << "";
    const char* fonts[] = {"Unknown Font", "Raster Font", "Vector Font", "Truetype Font"};
    for (uint sub = 0; sub < 4; ++sub)
        QTest::addRow("font %u", sub) << 4u << sub << QString::fromLatin1(fonts[sub]);
    QTest::newRow("font 4") << 4u << 4u << "";
    // The virtual device subtype is printed as eight upper-case hex digits with leading zeros:
    // 0x2A becomes 0000002A.
    QTest::newRow("virtual device 0x2A") << 5u << 0x2Au << "Virtual Defice Identifier = 0000002A";
    QTest::newRow("virtual device upper case") << 5u << 0xDEADBEEFu << "Virtual Defice Identifier = DEADBEEF";
    QTest::newRow("type 6") << 6u << 0u << "";
    QTest::newRow("static library") << 7u << 9u << "Static-link Library";
    QTest::newRow("type 8") << 8u << 0u << "";
    // Types 6, 8 and the largest value have no text.
    QTest::newRow("largest type") << 0xFFFFFFFFu << 0u << "";
}

void TestFileVersionInfo::describeFileType()
{
    QFETCH(uint, type);
    QFETCH(uint, subtype);
    QFETCH(QString, text);
    TFixedFileInfo fixed;
    fixed.FileType = type;
    fixed.FileSubtype = subtype;
    QCOMPARE(DescribeFileType(fixed), text);
}

void TestFileVersionInfo::hasFileFlag_data()
{
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<uint>("flag");
    QTest::addColumn<bool>("set");
    // A flag counts only when each of its bits is set in both mask and flags: mask 0x3E lacks bit
    // 0, so flags 0x01 alone give false, and 0x21 also needs bit 5, which flags 0x01 lack.
    QTest::newRow("in mask and flags") << 0x3Fu << 0x01u << 0x01u << true;
    QTest::newRow("in flags only") << 0x3Eu << 0x01u << 0x01u << false;
    QTest::newRow("in mask only") << 0x3Fu << 0x00u << 0x01u << false;
    QTest::newRow("another flag set") << 0x3Fu << 0x20u << 0x08u << false;
    QTest::newRow("highest flag") << 0x3Fu << 0x3Fu << 0x20u << true;
    QTest::newRow("two bits, one missing") << 0x3Fu << 0x01u << 0x21u << false;
}

void TestFileVersionInfo::hasFileFlag()
{
    QFETCH(uint, mask);
    QFETCH(uint, flags);
    QFETCH(uint, flag);
    QFETCH(bool, set);
    TFixedFileInfo fixed;
    fixed.FileFlagsMask = mask;
    fixed.FileFlags = flags;
    QCOMPARE(HasFileFlag(fixed, std::uint16_t(flag)), set);
}

void TestFileVersionInfo::noteIsFoundInEveryElfShape_data()
{
    QTest::addColumn<Bytes>("file");
    // ElfShape fields are given in declaration order: is64, bigEndian, fileType, sections,
    // segments.
    auto row = [](const char* name, ElfShape shape) { QTest::newRow(name) << ElfWithRecord(Record, shape); };
    row("64-bit little-endian", {});
    row("64-bit big-endian", {true, true});
    row("32-bit little-endian", {false, false});
    row("32-bit big-endian", {false, true});
    row("sections only", {true, false, 3, true, false});
    // Without a section table the note can be reached only through the PT_NOTE program header.
    row("segments only (no section table)", {true, false, 3, false, true});
    row("executable", {true, false, 2, true, true});

    // The GNU note comes first, so the reader must step over it: 12 header bytes, 4 for "GNU" with
    // its NUL and 20 for the description put ours at 36 bytes into the notes.
    Bytes notes = elftest::Note("GNU", 3, std::string(20, '\x11'));
    const Bytes ours = elftest::Note(VersionNoteName, VersionNoteType, Record + '\0');
    notes.insert(notes.end(), ours.begin(), ours.end());
    QTest::newRow("after another note") << elftest::MakeElf({}, notes);
}

void TestFileVersionInfo::noteIsFoundInEveryElfShape()
{
    QFETCH(Bytes, file);
    // Each shape must also pass IsElfExecutable and be read end to end from a file on disk.
    QVERIFY(IsElfExecutable(file));
    QCOMPARE(FindRecord(file).value_or("<none>"), Record + '\0');

    TFileVersionInfo info;
    ReadFileVersionInfo(WriteTemp(QStringLiteral("shaped"), file), info);
    QCOMPARE(info.CompanyName, QStringLiteral("Maker"));
    QCOMPARE(info.FileVersion, QStringLiteral("2.3.4.5"));
    QCOMPARE(info.FileType, QStringLiteral("DLL"));
}

void TestFileVersionInfo::otherNotesAreNotTaken_data()
{
    QTest::addColumn<Bytes>("file");
    // The owner name must match exactly, so a prefix, a longer name, or the right name with
    // another type are all rejected.
    QTest::newRow("other owner") << elftest::MakeElf({}, elftest::Note("ZR7W", VersionNoteType, Record));
    QTest::newRow("owner name prefix") << elftest::MakeElf({}, elftest::Note("ZR7", VersionNoteType, Record));
    QTest::newRow("longer owner name") << elftest::MakeElf({}, elftest::Note("ZR7VX", VersionNoteType, Record));
    QTest::newRow("other type") << elftest::MakeElf({}, elftest::Note(VersionNoteName, VersionNoteType + 1, Record));
}

void TestFileVersionInfo::otherNotesAreNotTaken()
{
    QFETCH(Bytes, file);
    QVERIFY(!FindRecord(file));
}

void TestFileVersionInfo::damagedElfFilesYieldNothing_data()
{
    QTest::addColumn<Bytes>("file");
    // Damage is applied to a 64-bit little-endian file with sections only, so the section table is
    // the single way to the note and each broken field must stop the read.
    const Bytes good = ElfWithRecord(Record, {true, false, 3, true, false});
    const auto f = elftest::FieldsOf(true);
    auto damaged = [&](const char* name, std::size_t at, std::uint64_t value, int width) {
        Bytes bytes = good;
        elftest::Writer(bytes, false).Put(value, width, at);
        QTest::newRow(name) << bytes;
    };
    damaged("section table past the end", f.shoff, good.size() + 8, 8);
    damaged("section table offset near 2^64", f.shoff, ~std::uint64_t{0} - 16, 8);
    damaged("section entry size 0", f.shentsize, 0, 2);
    damaged("section entry size too small", f.shentsize, 16, 2);
    // The section table fills the last 2 × 64 bytes, so good.size() - 64 is section 1, where +24
    // is its offset and +32 its size in the 64-bit layout.
    damaged("note section offset near 2^64", good.size() - 64 + 24, ~std::uint64_t{0} - 4, 8);
    damaged("note section longer than the file", good.size() - 64 + 32, good.size(), 8);
    // The notes start right after the 64-byte header, so offset 64 is the note's name size and 68
    // its description size.
    damaged("note name size 0xFFFFFFFF", 64, 0xFFFFFFFF, 4);
    damaged("note desc size 0xFFFFFFFF", 68, 0xFFFFFFFF, 4);
    // This description size is four bytes more than was written, past its padding, so it still
    // lies inside the file but runs beyond the note section's size.
    damaged("note desc size one too many", 68, Record.size() + 1 + 4, 4);
    // Offset 16 is the file type; 1 marks a relocatable object, whose note stays intact.
    damaged("relocatable object", 16, 1, 2);

    // 40 bytes end inside the 64-byte header, dropping 70 bytes leaves section 1 (the last 64
    // bytes) incomplete, and 100 bytes end inside the note.
    QTest::newRow("cut inside the header") << Bytes(good.begin(), good.begin() + 40);
    QTest::newRow("cut before the section table") << Bytes(good.begin(), good.end() - 70);
    QTest::newRow("cut inside the note") << Bytes(good.begin(), good.begin() + 100);
    Bytes badClass = good;
    // Byte 4 is the ELF class, for which only 1 and 2 are written by MakeElf.
    badClass[4] = 3;
    QTest::newRow("unknown class") << badClass;
    QTest::newRow("magic only") << Bytes{0x7F, 'E', 'L', 'F'};
    QTest::newRow("empty") << Bytes{};
}

void TestFileVersionInfo::damagedElfFilesYieldNothing()
{
    QFETCH(Bytes, file);
    const auto found = FindRecord(file);
    // Either no note is found, or the file is not taken as an executable, as in the relocatable
    // row whose note is intact.
    QVERIFY(!found || !IsElfExecutable(file));

    TFileVersionInfo info;
    ReadFileVersionInfo(WriteTemp(QStringLiteral("damaged"), file), info);
    ExpectNoVersionFields(info);
}

// Random damage to a built file and cuts through the test program itself: a
// note is either not found or lies wholly inside the bytes (the sanitizer build
// catches any read outside them).
void TestFileVersionInfo::mutatedElfFilesNeverReadOutside()
{
    // A fixed seed makes every run damage the same bytes, so a failure repeats.
    std::mt19937 random(7);
    const std::vector<Bytes> seeds = {ElfWithRecord(Record), ElfWithRecord(Record, {false, true}),
                                      ElfWithRecord(Record, {true, false, 3, false, true})};
    int found = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes file = seeds[random() % seeds.size()];
        for (int e = 1 + int(random() % 4); e > 0; --e)
            file[random() % file.size()] = std::uint8_t(random() % 3 == 0 ? 0xFF : random());
        if (const auto note = FindElfNote(file, VersionNoteName, VersionNoteType)) {
            QVERIFY(note->size() < file.size());
            ++found;
        }
    }
    // At least some damaged files must still yield a note, so the size check above did run.
    QVERIFY(found > 0);

    QFile self(QCoreApplication::applicationFilePath());
    QVERIFY(self.open(QIODevice::ReadOnly));
    const QByteArray whole = self.readAll();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(whole.constData());
    const std::span<const std::uint8_t> all(bytes, std::size_t(whole.size()));
    // The test binary carries its own record, so the whole file must yield a note; the cut then
    // grows by about a third each step (0, 1, 2, 3, 5, 7, 10, 14...), byte by byte at the start
    // and sparsely further on.
    QVERIFY(FindElfNote(all, VersionNoteName, VersionNoteType));
    for (std::size_t cut = 0; cut < all.size(); cut += 1 + cut / 3)
        (void)FindElfNote(all.first(cut), VersionNoteName, VersionNoteType);
}

// The program's record has no internal name, trademark or original filename; its fixed info gives
// Application with no flags.
void TestFileVersionInfo::ownRecordIsTheProgramsRecord()
{
    TFileVersionInfo info;
    ReadFileVersionInfo(QCoreApplication::applicationFilePath(), info);
    QCOMPARE(info.FileDescription, QStringLiteral("Конфигуратор устройств ZR7V"));
    QCOMPARE(info.ProductName, QStringLiteral("ZR7V"));
    QCOMPARE(info.FileVersion, QStringLiteral("1.0.0.0"));
    QCOMPARE(info.ProductVersion, QStringLiteral("1.0.0.0"));
    QVERIFY(!info.CompanyName.isEmpty());
    QVERIFY(!info.LegalCopyright.isEmpty());
    QVERIFY(!info.Comments.isEmpty());
    QVERIFY(info.InternalName.isEmpty());
    QVERIFY(info.LegalTrademarks.isEmpty());
    QVERIFY(info.OriginalFilename.isEmpty());
    QCOMPARE(info.FileType, QStringLiteral("Application"));
    QVERIFY(!info.IsDebug && !info.IsPreRelease && !info.IsSpecialBuild);
    QVERIFY(!info.IsPrivateBuild && !info.IsPatched && !info.IsInfoInferred);
}

void TestFileVersionInfo::keysIgnoreCaseAndOnlyTheFirstTranslationCounts()
{
    // The first translation pair, 1033/1200, selects table "040904B0", so the second table is
    // never used; key names match in any letter case.
    const auto record = TVersionRecord::Parse(QByteArrayView(R"({"VarFileInfo":{"Translation":[[1033,1200],[1049,1251]]},
        "StringFileInfo":{"040904B0":{"LegalCopyright":"first"},"041904e3":{"LegalCopyright":"second"}}})"));
    QVERIFY(record);
    QCOMPARE(record->QueryVersionString(QStringLiteral("LegalCopyRight")), QStringLiteral("first"));
    QCOMPARE(record->QueryVersionString(QStringLiteral("legalcopyright")), QStringLiteral("first"));
    QCOMPARE(record->QueryVersionString(QStringLiteral("Comments")), QString());

    // The only table is for a language not listed in Translation, so nothing is found.
    const auto otherTable = TVersionRecord::Parse(QByteArrayView(R"({"VarFileInfo":{"Translation":[[1033,1200]]},
        "StringFileInfo":{"041904e3":{"ProductName":"ZR7V"}}})"));
    QVERIFY(otherTable);
    QCOMPARE(otherTable->QueryVersionString(QStringLiteral("ProductName")), QString());

    // Without a Translation no table is selected, even though one exists.
    const auto noTranslation = TVersionRecord::Parse(QByteArrayView(R"({"StringFileInfo":{"041904e3":{"ProductName":"ZR7V"}}})"));
    QVERIFY(noTranslation);
    QCOMPARE(noTranslation->QueryVersionString(QStringLiteral("ProductName")), QString());

    // Parse gives nothing for a top level that is not an object and for cut-off JSON.
    QVERIFY(!TVersionRecord::Parse(QByteArrayView("[1,2]")));
    QVERIFY(!TVersionRecord::Parse(QByteArrayView("{\"VarFileInfo\":")));
}

void TestFileVersionInfo::eachFlagLandsInItsOwnField_data()
{
    QTest::addColumn<uint>("flag");
    QTest::newRow("debug") << uint(VS_FF_DEBUG);
    QTest::newRow("pre-release") << uint(VS_FF_PRERELEASE);
    QTest::newRow("patched") << uint(VS_FF_PATCHED);
    QTest::newRow("private build") << uint(VS_FF_PRIVATEBUILD);
    QTest::newRow("info inferred") << uint(VS_FF_INFOINFERRED);
    QTest::newRow("special build") << uint(VS_FF_SPECIALBUILD);
}

void TestFileVersionInfo::eachFlagLandsInItsOwnField()
{
    QFETCH(uint, flag);
    TFileVersionInfo info;
    // Mask 0x3F covers all six flags and each row sets one of them, so comparing the lists shows
    // no flag leaks into another field.
    ReadFileVersionInfo(WriteTemp(QStringLiteral("flag"), ElfWithRecord(RecordWithFlags(0x3F, flag))), info);
    const QList<bool> got{info.IsDebug, info.IsPreRelease, info.IsPatched,
                          info.IsPrivateBuild, info.IsInfoInferred, info.IsSpecialBuild};
    const QList<bool> expected{flag == VS_FF_DEBUG, flag == VS_FF_PRERELEASE, flag == VS_FF_PATCHED,
                               flag == VS_FF_PRIVATEBUILD, flag == VS_FF_INFOINFERRED, flag == VS_FF_SPECIALBUILD};
    QCOMPARE(got, expected);
    QCOMPARE(info.FileType, QStringLiteral("Application"));
}

// Without the FixedFileInfo block the strings are still read, while FileType stays empty and the
// flags false.
void TestFileVersionInfo::recordWithoutRootBlockLeavesTypeAndFlagsEmpty()
{
    const std::string json = R"({"VarFileInfo":{"Translation":[[1049,1251]]},"StringFileInfo":{"041904e3":{"ProductName":"ZR7V"}}})";
    TFileVersionInfo info;
    ReadFileVersionInfo(WriteTemp(QStringLiteral("noroot"), ElfWithRecord(json)), info);
    QCOMPARE(info.ProductName, QStringLiteral("ZR7V"));
    QVERIFY(info.FileType.isEmpty());
    QVERIFY(!info.IsDebug && !info.IsPreRelease && !info.IsSpecialBuild);
}

void TestFileVersionInfo::filesWithoutRecordGiveOnlyTheTypeName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("hasTypeName");
    // These files are written while the data function runs; dir_ keeps them for the rows.
    QTest::newRow("text file") << WriteTemp(QStringLiteral("notes.txt"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'}) << true;
    QTest::newRow("project file") << WriteTemp(QStringLiteral("a.zr7v"), Bytes(200, 0x5A)) << true;
    QTest::newRow("empty file") << WriteTemp(QStringLiteral("empty.bin"), Bytes{}) << true;
    QTest::newRow("ELF without a record") << WriteTemp(QStringLiteral("plain"), elftest::MakeElf({}, elftest::Note("GNU", 1, "abcd"))) << true;
    // A missing file and an empty path give no TypeName, while a folder and each existing file
    // give one.
    QTest::newRow("missing file") << dir_.filePath(QStringLiteral("absent")) << false;
    QTest::newRow("empty path") << QString() << false;
    QTest::newRow("folder") << dir_.path() << true;
}

void TestFileVersionInfo::filesWithoutRecordGiveOnlyTheTypeName()
{
    QFETCH(QString, path);
    QFETCH(bool, hasTypeName);
    TFileVersionInfo info;
    // Values set beforehand must be cleared by ReadFileVersionInfo even when no record is found.
    info.ProductName = QStringLiteral("stale");
    info.IsDebug = true;
    ReadFileVersionInfo(path, info);
    ExpectNoVersionFields(info);
    QCOMPARE(!info.TypeName.isEmpty(), hasTypeName);
    QVERIFY(info.TypeName.size() <= 80);
}

QTEST_GUILESS_MAIN(TestFileVersionInfo)
#include "tst_file_version_info.moc"
