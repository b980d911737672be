// The configuration image decoder, as a project file or a device image feeds it.
// Any bytes give a result code; a configuration that was decoded (whole or in
// part) encodes again, unless its image would pass the format's size, and that
// image decodes to the same configuration as the program keeps it: comments
// trimmed, output comments cut at their first zero unit, unused slots dropped.
#include "FuzzSupport.h"

#include "UConfTypes.h"

#include <tuple>

namespace {

class TCollector : public IConfigHolder {
public:
    TConfiguration Config;
    int OpenBrackets = 0;

    void SetIdentifier(std::uint8_t id) override { Config.Identifier = id; }
    void SetComment(const std::u16string& text) override { Config.Comment = text; }
    void BeginOutputs() override
    {
        Config.Outputs.clear();
        ++OpenBrackets;
    }
    void AppendOutput(std::uint8_t camera, std::uint8_t frame) override
    {
        FUZZ_CHECK(OpenBrackets == 1);
        FUZZ_CHECK(Config.Outputs.size() < MaxOutputs);
        TOutputData output;
        output.Camera = camera;
        output.Frame = frame;
        Config.Outputs.push_back(output);
    }
    void SetAppendedOutputComment(std::u16string_view text) override
    {
        FUZZ_CHECK(!Config.Outputs.empty());
        FUZZ_CHECK(text.size() <= CommentUnits);
        SetCommentField(text, Config.Outputs.back().Comment);
    }
    void EndOutputs() override { --OpenBrackets; }
};

struct TKept {
    std::uint8_t Identifier;
    std::u16string Comment;
    std::vector<std::tuple<std::uint8_t, std::uint8_t, std::u16string>> Outputs;
    bool operator==(const TKept&) const = default;
};

// What an image can say about a configuration.
TKept Kept(const TConfiguration& config)
{
    TKept kept{config.Identifier, std::u16string(TrimText(config.Comment)), {}};
    for (const TOutputData& output : config.Outputs) {
        const std::u16string text(TrimText(CommentText(output)));
        if (output.Camera != 0 || output.Frame != 0 || !text.empty())
            kept.Outputs.emplace_back(output.Camera, output.Frame, text);
    }
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Bytes image(data, data + size);
#ifdef ZR7V_FUZZ_FIX_CHECKSUMS
    fuzz::FixConfigCrc(image);
#endif
    TCollector first;
    const TDecodeResult result = DecodeConfig(image, first);
    FUZZ_CHECK(first.OpenBrackets == 0);
    if (result != TDecodeResult::Ok && result != TDecodeResult::Truncated)
        return 0;

    std::vector<std::uint8_t> encoded;
    if (!EncodeConfig(first.Config, encoded)) {
        // The one refusal a decoded configuration can meet: records that several
        // slots share in the image each take room of their own when encoded.
        FUZZ_CHECK(ImageSizeFor(first.Config) > ConfImage::MaxImageSize);
        FUZZ_CHECK(encoded.empty());
        return 0;
    }
    FUZZ_CHECK(encoded.size() == ImageSizeFor(first.Config));

    TCollector second;
    FUZZ_CHECK(DecodeConfig(encoded, second) == TDecodeResult::Ok);
    FUZZ_CHECK(second.OpenBrackets == 0);
    FUZZ_CHECK(Kept(second.Config) == Kept(first.Config));
    return 0;
}
