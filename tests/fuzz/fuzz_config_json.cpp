// The JSON that zr7v-cli make reads: a bare configuration or the --json report of
// show or read. Any bytes end the duplicate-key scan safely and give either a
// configuration or a message. A configuration that comes out encodes, unless its
// image would pass the format's size, and written back as JSON it reads again to
// the same configuration: what make accepts, show and read can give back.
#include "FuzzSupport.h"

#include "ConfigJson.h"
#include "JsonDuplicateKeys.h"
#include "UConfTypes.h"

#include <QByteArray>
#include <QJsonDocument>

#include <string>
#include <string_view>
#include <tuple>

namespace {

using TOutputFields = std::tuple<std::uint8_t, std::uint8_t, std::u16string>;

struct TFields {
    std::uint8_t Identifier;
    std::u16string Comment;
    std::vector<TOutputFields> Outputs;
    bool operator==(const TFields&) const = default;
};

// Every unit the configuration holds, output comments as the whole field.
TFields Fields(const TConfiguration& config)
{
    TFields fields{config.Identifier, config.Comment, {}};
    for (const TOutputData& output : config.Outputs)
        fields.Outputs.emplace_back(output.Camera, output.Frame,
                                    std::u16string(output.Comment.begin(), output.Comment.end()));
    return fields;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // On its own first: ConfigurationFromJson only scans text that parsed as JSON.
    static_cast<void>(FindDuplicateJsonKey(text));

    TConfiguration first;
    std::string error;
    // As make hands the file over.
    const QByteArray json(text.data(), static_cast<qsizetype>(text.size()));
    if (!ConfigurationFromJson(json, first, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(first.Outputs.size() <= MaxOutputs);

    std::vector<std::uint8_t> image;
    if (!EncodeConfig(first, image)) {
        // The one refusal: an image past the format's size, from long comments.
        FUZZ_CHECK(ImageSizeFor(first) > ConfImage::MaxImageSize);
        FUZZ_CHECK(image.empty());
    } else {
        FUZZ_CHECK(image.size() == ImageSizeFor(first));
    }

    const QByteArray again = QJsonDocument(ConfigurationToJson(first)).toJson(QJsonDocument::Compact);
    TConfiguration second;
    error.clear();
    const bool readAgain = ConfigurationFromJson(again, second, error);
    if (!readAgain)
        std::fprintf(stderr, "written back as %s, refused: %s\n", again.constData(), error.c_str());
    FUZZ_CHECK(readAgain);
    FUZZ_CHECK(Fields(second) == Fields(first));
    return 0;
}
