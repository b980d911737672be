// Factory contents of the simulated device. The EEPROM holds a configuration
// image built here by the image rules, independently of the program's encoder,
// so that a read-back test checks the program's decoder against a second
// opinion.
#include "DeviceModel.h"
#include "SimWire.h"

#include <string>

namespace zr7vsim {
namespace {

constexpr std::size_t kProgramSize = 131072;
constexpr std::size_t kEepromSize = 2048;
constexpr std::size_t kTableSize = 8192;

struct SampleOutput {
    std::uint8_t camera;
    std::uint8_t frame;
    std::u16string comment;
};

void PutU16At(std::vector<std::uint8_t>& image, std::size_t offset, std::size_t value)
{
    image[offset] = static_cast<std::uint8_t>(value & 0xFFu);
    image[offset + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFFu);
}

// Writes a string record (chars offset, count, UTF-16LE units) and returns
// the offset just past it.
std::size_t PutRecord(std::vector<std::uint8_t>& image, std::size_t offset, const std::u16string& text)
{
    PutU16At(image, offset, offset + 4);
    PutU16At(image, offset + 2, text.size());
    std::size_t at = offset + 4;
    for (char16_t unit : text) {
        PutU16At(image, at, unit);
        at += 2;
    }
    return at;
}

} // namespace

std::vector<std::uint8_t> SampleConfigurationImage()
{
    const std::uint8_t identifier = 7;
    const std::vector<SampleOutput> outputs = {
        {1, 1, u"Вход"},
        {2, 5, u"Касса 2"},
        {4, 12, u"Склад, ворота"},
    };
    const std::u16string comment = u"Добро пожаловать!\r\nОбразец конфигурации ZR7V";

    // The host's encoder reserves room for 17 record headers and every text.
    std::size_t units = comment.size();
    for (const auto& output : outputs)
        units += output.comment.size();
    const std::size_t imageSize = 81 + 68 + 2 * units;

    std::vector<std::uint8_t> image(imageSize, 0);
    const std::uint8_t signature[4] = {'Z', 'R', '7', 'V'};
    for (std::size_t i = 0; i < 4; ++i)
        image[i] = signature[i];
    PutU16At(image, 4, imageSize);
    PutU16At(image, 6, 15);
    PutU16At(image, 8, 0x0100);
    image[10] = identifier;
    PutU16At(image, 13, 15);
    image[15] = 16;

    std::size_t record = 80;
    std::size_t slot = 16;
    for (const auto& output : outputs) {
        image[slot] = output.camera;
        image[slot + 1] = output.frame;
        PutU16At(image, slot + 2, record);
        record = PutRecord(image, record, output.comment);
        slot += 4;
    }
    PutU16At(image, 11, record);
    PutRecord(image, record, comment);

    image.back() = ImageCrc8(image.data(), image.size() - 1);
    return image;
}

DeviceMemories DefaultMemories()
{
    DeviceMemories memories;
    // Erased flash and EEPROM read as 0xFF.
    memories.program.assign(kProgramSize, 0xFF);
    memories.eeprom.assign(kEepromSize, 0xFF);
    const auto image = SampleConfigurationImage();
    std::copy(image.begin(), image.end(), memories.eeprom.begin());

    memories.table.assign(kTableSize, 0xFF);
    const std::uint8_t versionTable[7] = {'z', 'r', '7', '1', 0x00, 0 /*minor*/, 1 /*major*/};
    std::copy(std::begin(versionTable), std::end(versionTable), memories.table.begin());
    return memories;
}

std::vector<std::uint8_t> DefaultDescription()
{
    // "ZR7V, 16 выходов" in Windows-1251.
    return {'Z', 'R', '7', 'V', ',', ' ', '1', '6', ' ', 0xE2, 0xFB, 0xF5, 0xEE, 0xE4, 0xEE, 0xE2};
}

} // namespace zr7vsim
