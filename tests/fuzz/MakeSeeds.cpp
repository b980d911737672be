// Writes the seed corpora of the fuzz targets from the project's golden fixtures:
// encoded configurations, configurations as JSON, firmware files as the sample and the engine tests build
// them, ELF files around the version note, and the device's replies recorded from
// successful runs on the simulated ZR7V. The seeds live in the tree; run this
// after a change to a format and commit what changed.
// Usage: zr7v-make-fuzz-seeds CORPUS_FOLDER
#include "FuzzSupport.h"
#include "ReceiveSession.h"

#include "DeviceModel.h"
#include "ElfBuilder.h"
#include "NffBuilder.h"
#include "UConfTypes.h"
#include "VersionNoteFormat.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using fuzz::Bytes;

// Creates the folder and its parents on each call and truncates an existing file, so a rerun
// replaces the old seeds. Returns false if the open or the write failed.
bool Write(const fs::path& folder, const std::string& name, const Bytes& bytes)
{
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes Encoded(std::uint8_t id, std::u16string comment,
              std::initializer_list<std::tuple<std::uint8_t, std::uint8_t, std::u16string>> outputs)
{
    TConfiguration config;
    config.Identifier = id;
    config.Comment = std::move(comment);
    for (const auto& [camera, frame, text] : outputs) {
        TOutputData output;
        output.Camera = camera;
        output.Frame = frame;
        SetCommentField(text, output.Comment);
        config.Outputs.push_back(output);
    }
    Bytes image;
    EncodeConfig(config, image);
    return image;
}

} // namespace

int main(int argc, char* argv[])
{
    // Exit status 2 marks a usage error, apart from 1 for seeds that could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path root(argv[1]);
    // The results are combined with &=, so one failed seed does not stop the others from being
    // written.
    bool ok = true;

    const fs::path config = root / "config_image";
    ok &= Write(config, "worked-example", Encoded(5, u"Hi", {{3, 7, u"A"}}));
    ok &= Write(config, "empty", Encoded(1, u"", {}));
    // Covers non-ASCII text with a CR LF line break, an output with an empty comment, and camera
    // values of 0 and 255.
    ok &= Write(config, "every-field", Encoded(42, u"Склад №3\r\nвторая строка",
                                              {{7, 200, u"Ворота"}, {0, 9, u""}, {255, 1, u"east gate"}}));
    // Sixteen outputs: the third has an empty comment and the last has a 256-unit comment.
    ok &= Write(config, "sixteen-outputs",
                Encoded(255, u"full", {{1, 1, u"a"}, {2, 2, u"b"}, {3, 3, u""}, {4, 4, u"d"}, {5, 5, u"e"},
                                       {6, 6, u"f"}, {7, 7, u"g"}, {8, 8, u"h"}, {9, 9, u"i"}, {10, 10, u"j"},
                                       {11, 11, u"k"}, {12, 12, u"l"}, {13, 13, u"m"}, {14, 14, u"n"},
                                       {15, 15, u"o"}, {16, 16, std::u16string(256, u'x')}}));
    ok &= Write(config, "simulator-sample", zr7vsim::SampleConfigurationImage());

    const fs::path firmware = root / "firmware_file";
    nfftest::NffBuilder sample;
    // Two blocks of type 1: 1024 bytes at 0x0000 and 600 bytes at 0x1000.
    sample.AddBlock(1, 0x0000, nfftest::Pattern(1024, 0x10)).AddBlock(1, 0x1000, nfftest::Pattern(600, 0xA0));
    ok &= Write(firmware, "sample", sample.Build());
    ok &= Write(firmware, "program-and-eeprom", fuzz::FirmwareOfRuns());
    // Edge cases: a file with no blocks, and one whose header size is set to 10.
    ok &= Write(firmware, "no-blocks", nfftest::NffBuilder().Build());
    ok &= Write(firmware, "short-header", nfftest::NffBuilder().HeaderSize(10).AddBlock(2, 0, nfftest::Pattern(16, 1)).Build());

    const fs::path elf = root / "elf_note";
    const std::string record = R"({"StringFileInfo":{"041904e3":{"FileVersion":"1.0.0.0"}}})";
    // Four seeds, one for each of the 32-bit and 64-bit shapes in each byte order, named like
    // elf64-le.
    for (const bool is64 : {true, false})
        for (const bool big : {false, true}) {
            const std::string name = std::string(is64 ? "elf64" : "elf32") + (big ? "-be" : "-le");
            elftest::ElfShape shape;
            shape.is64 = is64;
            shape.bigEndian = big;
            // A note of another name comes before the version note, so the reader has to step past
            // one note to reach it.
            Bytes notes = elftest::Note("GNU", 3, std::string(20, '\x11'), big);
            // Here the record carries a trailing zero. The segments-only seed below passes the
            // record without one.
            const Bytes ours = elftest::Note(VersionNoteName, VersionNoteType, record + '\0', big);
            notes.insert(notes.end(), ours.begin(), ours.end());
            ok &= Write(elf, name, elftest::MakeElf(shape, notes));
        }
    elftest::ElfShape segmentsOnly;
    // Only the section table is turned off; the rest of the shape keeps its defaults.
    segmentsOnly.sections = false;
    ok &= Write(elf, "segments-only", elftest::MakeElf(segmentsOnly, elftest::Note(VersionNoteName, VersionNoteType, record)));

    // What zr7v-cli make reads: a configuration alone or in a show or read report,
    // and the faults it refuses by name.
    const fs::path json = root / "config_json";
    const auto text = [](std::string_view body) { return Bytes(body.begin(), body.end()); };
    ok &= Write(json, "bare", text(R"({"identifier": 42, "comment": "Склад №3\r\nвторая строка", "outputs": [)"
                                   R"({"camera": 7, "frame": 200, "comment": "Ворота"}, {"camera": 0, "frame": 9, "comment": ""}]})"));
    ok &= Write(json, "show-report", text(R"({"command": "show", "ok": true, "exit_code": 0, "message": "", "error_code": null, )"
                                          R"("hints": [], "file": "a.zr7", "configuration": {"identifier": 5, "comment": "Hi", )"
                                          R"("outputs": [{"camera": 3, "frame": 7, "comment": "A"}]}})"));
    ok &= Write(json, "read-report", text(R"({"command": "read", "ok": true, "exit_code": 0, "message": "", "error_code": null, )"
                                          R"("hints": [], "seconds": 0.4, "bytes": 120, "configuration": {"identifier": 255, )"
                                          R"("comment": "", "outputs": []}})"));
    ok &= Write(json, "duplicate-key", text(R"({"identifier": 1, "outputs": [{"camera": 1, "frame": 1, "\u0063amera": 2}]})"));
    // A misspelled key, and null in place of the outputs array.
    ok &= Write(json, "unknown-key", text(R"({"identifier": 1, "coment": "typo", "outputs": null})"));
    ok &= Write(json, "escapes", text(R"({"identifier": 9, "comment": "\"q\" \\ \/ \b\f\n\r\t \u00e9 \ud83d\ude00 \u2028", )"
                                      R"("outputs": [{"camera": 1, "frame": 2, "comment": "tab\there"}]})"));
    // 600 nested brackets push the nesting depth that the duplicate-key scan and the parser must
    // handle.
    ok &= Write(json, "nested-arrays", text(R"({"identifier": 1, "outputs": )" + std::string(600, '[') + std::string(600, ']') + "}"));

    // The device's replies in successful runs of every kind.
    const fs::path receive = root / "receive";
    const fs::path frames = root / "rx_frames";
    // The names follow the order of RunKind, and the array is sized by RunKinds, so a new kind
    // needs an entry here in the same position.
    static constexpr const char* kindNames[fuzz::RunKinds] = {"identification", "read", "write", "verify",
                                                              "firmware"};
    for (int k = 0; k < fuzz::RunKinds; ++k) {
        const auto kind = static_cast<fuzz::RunKind>(k);
        // Without a script, the simulator answers throughout. An empty result means the run never
        // reached the point where the script would start, because identification or the start of
        // the task timed out.
        const fuzz::ReadScript served = fuzz::RunEngine(kind, std::nullopt);
        if (served.Reads.empty()) {
            std::fprintf(stderr, "the %s run served no reads\n", kindNames[k]);
            ok = false;
            continue;
        }
        // The same served reads are written twice: with a leading kind byte for the receive
        // target, and as a bare read script for the frame target.
        ok &= Write(receive, kindNames[k], fuzz::EncodeReceiveInput(kind, served));
        ok &= Write(frames, kindNames[k], fuzz::EncodeReadScript(served));
    }
    if (!ok)
        std::fprintf(stderr, "some seeds were not written\n");
    // The exit status is 0 only if every seed was written and every run served reads.
    return ok ? 0 : 1;
}
