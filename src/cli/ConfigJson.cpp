/*
 * Converts configurations between the binary image, the TConfiguration value and JSON. For
 * decoding, the decoder calls TConfigCollector item by item, and the collector fills a
 * TConfiguration. ConfigurationFromJson checks a document field by field with ReadInt, ReadText
 * and OnlyKnownKeys; on failure each of them writes a message into `error` that names the field
 * with its path prefix. CrLfLines normalises the comment's line breaks to CR LF, both after JSON
 * input and in KeepAsWindowDoes.
 */
#include "ConfigJson.h"

#include "JsonDuplicateKeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>

#include <initializer_list>

namespace {

// Stores the decoder's callbacks in the referenced configuration. Appended records whether the
// last AppendOutput was kept, so an output comment reaches that output, and the comment of a
// dropped output is discarded.
class TConfigCollector : public IConfigHolder {
public:
    explicit TConfigCollector(TConfiguration& config) : Config(config) {}
    void SetIdentifier(std::uint8_t id) override { Config.Identifier = id; }
    void SetComment(const std::u16string& text) override { Config.Comment = text; }
    // Clears the outputs, so a decode starts from an empty list whatever the value held before.
    void BeginOutputs() override { Config.Outputs.clear(); }
    void AppendOutput(std::uint8_t camera, std::uint8_t frame) override
    {
        // Outputs beyond MaxOutputs are dropped rather than stored, and the flag keeps their
        // comments off the last kept output.
        Appended = Config.Outputs.size() < MaxOutputs;
        if (!Appended)
            return;
        TOutputData output;
        output.Camera = camera;
        output.Frame = frame;
        Config.Outputs.push_back(output);
    }
    void SetAppendedOutputComment(std::u16string_view text) override
    {
        if (Appended)
            SetCommentField(text, Config.Outputs.back().Comment);
    }
    void EndOutputs() override {}

private:
    TConfiguration& Config;
    bool Appended = false;
};

QString Utf16(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The integer at `key` of `object` in [low, high].
bool ReadInt(const QJsonObject& object, const char* key, const std::string& where, int low, int high,
             int& value, std::string& error)
{
    const QJsonValue v = object.value(QLatin1String(key));
    const double d = v.toDouble(-1.0);
    // The range first: converting a number past any integer type's range is undefined.
    if (!v.isDouble() || !(d >= low && d <= high) || d != static_cast<double>(static_cast<int>(d))) {
        error = "Поле \"" + where + key + "\" должно быть целым числом от " + std::to_string(low) +
                " до " + std::to_string(high) + ".";
        return false;
    }
    value = static_cast<int>(d);
    return true;
}

// The text at `key`, "" when absent.
bool ReadText(const QJsonObject& object, const char* key, const std::string& where, std::u16string& text,
              std::string& error)
{
    const QJsonValue v = object.value(QLatin1String(key));
    // Missing and null both mean an empty text; any other value that is not a string is refused.
    if (v.isUndefined() || v.isNull()) {
        text.clear();
        return true;
    }
    if (!v.isString()) {
        error = "Поле \"" + where + key + "\" должно быть строкой.";
        return false;
    }
    text = v.toString().toStdU16String();
    return true;
}

// Every key of `object` is one of `known`: a misspelt key ("coment", "output")
// would otherwise lose its value without a word.
bool OnlyKnownKeys(const QJsonObject& object, std::initializer_list<const char*> known, const std::string& where,
                   std::string& error)
{
    for (auto key = object.begin(); key != object.end(); ++key) {
        bool found = false;
        for (const char* name : known)
            found = found || key.key() == QLatin1String(name);
        if (found)
            continue;
        // On the first unknown key, the allowed names are listed quoted and comma-separated, e.g.
        // "identifier", "comment", "outputs".
        std::string list;
        for (const char* name : known)
            list += std::string(list.empty() ? "" : ", ") + "\"" + name + "\"";
        error = "Неизвестное поле \"" + where + key.key().toStdString() + "\"; допустимы " + list + ".";
        return false;
    }
    return true;
}

} // namespace

TDecodeResult DecodeToConfiguration(std::span<const std::uint8_t> image, TConfiguration& config)
{
    TConfigCollector collector(config);
    return DecodeConfig(image, collector);
}

std::string DecodeFailureText(TDecodeResult result)
{
    switch (result) {
    case TDecodeResult::Ok: return {};
    case TDecodeResult::Empty: return "Файл конфигурации пуст.";
    case TDecodeResult::ChecksumMismatch: return QString::fromStdU16String(std::u16string(ChecksumMismatchText)).toStdString();
    case TDecodeResult::TooShort: return ImageTooShortText;
    case TDecodeResult::Truncated: return TruncatedImageText;
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

std::u16string CrLfLines(std::u16string_view text)
{
    std::u16string result;
    // The result is at least as long as the input, so text without breaks needs no regrowth.
    result.reserve(text.size());
    // Each CR, LF or U+2028 becomes CR LF; a CR followed directly by LF counts as one break
    // because the LF is skipped. Example: "a\rb\nc\r\nd" gives "a\r\nb\r\nc\r\nd".
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n' || c == u'\u2028') {
            result += u"\r\n";
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            result += c;
        }
    }
    return result;
}

void KeepAsWindowDoes(TConfiguration& config)
{
    // A decoded identifier of 0 is stored as 1; any other value is kept.
    if (config.Identifier == 0)
        config.Identifier = 1;
    config.Comment = CrLfLines(config.Comment);
}

QJsonObject ConfigurationToJson(const TConfiguration& config)
{
    QJsonArray outputs;
    for (const TOutputData& output : config.Outputs) {
        QJsonObject o;
        o.insert(QStringLiteral("camera"), output.Camera);
        o.insert(QStringLiteral("frame"), output.Frame);
        o.insert(QStringLiteral("comment"), Utf16(CommentText(output)));
        outputs.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("identifier"), config.Identifier);
    root.insert(QStringLiteral("comment"), Utf16(config.Comment));
    root.insert(QStringLiteral("outputs"), outputs);
    return root;
}

bool ConfigurationFromJson(const QByteArray& json, TConfiguration& config, std::string& error)
{
    QJsonParseError parseError{};
    // A syntax error is reported with the offset that QJsonParseError gives.
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = "Ошибка в JSON (позиция " + std::to_string(parseError.offset) + "): " +
                parseError.errorString().toStdString() + ".";
        return false;
    }
    // A parsed object holds one value per key, so a key given twice can only be found in the raw
    // text; this scan runs on the bytes after parsing has succeeded.
    if (const auto duplicate = FindDuplicateJsonKey(std::string_view(json.constData(), static_cast<std::size_t>(json.size())))) {
        error = "Поле \"" + *duplicate + "\" указано дважды.";
        return false;
    }
    const char* const shape = "JSON должен быть объектом с полями \"identifier\", \"comment\" и \"outputs\".";
    if (!document.isObject()) {
        error = shape;
        return false;
    }
    // The --json report of show or read carries the configuration in a field of
    // its own, beside fields about the run.
    QJsonObject root = document.object();
    std::string where;
    // When "configuration" is present, only it is used, and the report's other fields are neither
    // read nor checked; `where` then prefixes messages with "configuration.".
    if (root.contains(QStringLiteral("configuration"))) {
        const QJsonValue inner = root.value(QStringLiteral("configuration"));
        if (!inner.isObject()) {
            error = "Поле \"configuration\" должно быть объектом.";
            return false;
        }
        root = inner.toObject();
        where = "configuration.";
    }
    if (!OnlyKnownKeys(root, {"identifier", "comment", "outputs"}, where, error))
        return false;
    int identifier = 0;
    // The identifier is required and must be 1..255. `config` is reset only after it passes, so
    // any earlier error leaves `config` untouched.
    if (!ReadInt(root, "identifier", where, 1, 255, identifier, error))
        return false;
    config = TConfiguration{};
    config.Identifier = static_cast<std::uint8_t>(identifier);
    std::u16string comment;
    if (!ReadText(root, "comment", where, comment, error))
        return false;
    // As the comment editor gives it to the encoder.
    config.Comment = CrLfLines(comment);

    const QJsonValue outputs = root.value(QStringLiteral("outputs"));
    // Without outputs the configuration is complete with none.
    if (outputs.isUndefined() || outputs.isNull())
        return true;
    if (!outputs.isArray()) {
        error = "Поле \"" + where + "outputs\" должно быть массивом.";
        return false;
    }
    const QJsonArray list = outputs.toArray();
    // The count is refused as a whole before any element is read.
    if (list.size() > MaxOutputs) {
        error = "Выходов " + std::to_string(list.size()) + ", а допустимо не более " +
                std::to_string(MaxOutputs) + ".";
        return false;
    }
    for (qsizetype i = 0; i < list.size(); ++i) {
        const std::string item = where + "outputs[" + std::to_string(i) + "]";
        if (!list[i].isObject()) {
            error = "Элемент \"" + item + "\" должен быть объектом.";
            return false;
        }
        const QJsonObject o = list[i].toObject();
        const std::string at = item + ".";
        int camera = 0;
        int frame = 0;
        std::u16string text;
        // Camera and frame are required integers 0..255, and comment is optional. The first
        // failing check sets `error`, and outputs already pushed stay in `config`.
        if (!OnlyKnownKeys(o, {"camera", "frame", "comment"}, at, error) || !ReadInt(o, "camera", at, 0, 255, camera, error) ||
            !ReadInt(o, "frame", at, 0, 255, frame, error) || !ReadText(o, "comment", at, text, error))
            return false;
        // The limit counts UTF-16 units, so a character outside the BMP takes two.
        if (text.size() > static_cast<std::size_t>(CommentUnits)) {
            error = "Поле \"" + at + "comment\" длиннее " + std::to_string(CommentUnits) + " знаков.";
            return false;
        }
        // The field's text ends at its first zero unit; what follows would be lost unseen.
        if (text.find(u'\0') != std::u16string::npos) {
            error = "Поле \"" + at + "comment\" содержит символ с кодом 0.";
            return false;
        }
        TOutputData output;
        output.Camera = static_cast<std::uint8_t>(camera);
        output.Frame = static_cast<std::uint8_t>(frame);
        // Unlike the main comment, an output comment is stored without CR LF conversion.
        SetCommentField(text, output.Comment);
        config.Outputs.push_back(output);
    }
    return true;
}
