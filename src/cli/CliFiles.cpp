/*
 * Reads a command's input files whole within a size bound the caller chooses: from disk through
 * TMemoryStream, or from the context's input stream for "-". LoadProject chains that load with
 * DecodeProject, which bounds the bytes by the image limit and decodes them into a configuration.
 * SaveProject runs the other way: it checks the image size, encodes the configuration, and then
 * either hands the image to the result as binary output for "-" or saves it through TMemoryStream.
 * Every failure becomes a file-error result whose text names the file.
 */
#include "CliFiles.h"

#include "AppError.h"
#include "ConfigJson.h"
#include "MemoryStream.h"

#include <QString>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <istream>
#include <vector>

namespace {

// A file name that stands for standard input, or for -o standard output.
constexpr const char* StandardStreamName = "-";

// Standard input read whole, as a file of at most `maxSize` bytes.
bool LoadStandardInput(std::istream* in, std::uint64_t maxSize, TMemoryStream& stream, TResult& failure)
{
    const std::string name = InputName(StandardStreamName);
    std::vector<std::uint8_t> bytes;
    char chunk[64 * 1024];
    // With a null stream the loop never runs and the check after it reports a read error, not an
    // empty file.
    while (in && *in) {
        in->read(chunk, sizeof chunk);
        // gcount is what the last read really took, fewer than the chunk at the end of input.
        bytes.insert(bytes.end(), chunk, chunk + in->gcount());
        // The bound is checked after each chunk, so e.g. maxSize 100000 passes the first 65536
        // bytes and fails at 131072, the size the message reports.
        if (bytes.size() > maxSize) {
            failure = FileFailure(ErrorTexts::FileOpen(name, ErrorTexts::FileTooLarge(bytes.size(), maxSize)));
            return false;
        }
    }
    // Reaching the end of input sets failbit as well as eofbit, which is normal; only badbit or a
    // missing stream counts as a read error, given as EIO.
    if (!in || in->bad()) {
        failure = FileFailure(ErrorTexts::FileOpen(name, std::strerror(EIO)));
        return false;
    }
    stream = TMemoryStream(std::move(bytes));
    return true;
}

} // namespace

std::string InputName(const std::string& path)
{
    return path == StandardStreamName ? std::string("(стандартный ввод)") : path;
}

bool LoadFile(const TCliContext& context, const std::string& path, std::uint64_t maxSize, TMemoryStream& stream,
              TResult& failure)
{
    // Any other path goes through TMemoryStream, whose TAppError becomes a file failure carrying
    // its message.
    if (path == StandardStreamName)
        return LoadStandardInput(context.In, maxSize, stream, failure);
    try {
        stream.LoadFromFile(path, maxSize);
        return true;
    } catch (const TAppError& e) {
        failure = FileFailure(e.what());
        return false;
    }
}

bool DecodeProject(const std::string& path, const TMemoryStream& stream, TConfiguration& config, TResult& failure)
{
    // Checked here as well because verify loads with the larger of the firmware and image bounds
    // before it knows the file is a project.
    if (stream.Size() > ConfImage::MaxImageSize) {
        failure = FileFailure(ErrorTexts::FileOpen(InputName(path), ErrorTexts::FileTooLarge(stream.Size(), ConfImage::MaxImageSize)));
        return false;
    }
    const TDecodeResult decoded = DecodeToConfiguration(stream.Bytes(), config);
    if (decoded == TDecodeResult::Ok)
        return true;
    failure = FileFailure(DecodeFailureText(decoded) + ": \r\n" + InputName(path));
    return false;
}

bool LoadProject(const TCliContext& context, const std::string& path, TMemoryStream& stream, TConfiguration& config,
                 TResult& failure)
{
    return LoadFile(context, path, ConfImage::MaxImageSize, stream, failure) && DecodeProject(path, stream, config, failure);
}

bool SaveProject(const TConfiguration& config, const std::string& path, TResult& result)
{
    // One result object carries either the failure or, on success, the binary output or the save
    // warning.
    TResult& failure = result;
    // The size comes from the configuration itself, so an oversized one is refused before any
    // image is built.
    const std::size_t size = ImageSizeFor(config);
    if (size > ConfImage::MaxImageSize) {
        failure = FileFailure("Конфигурация слишком велика: её образ занял бы " + std::to_string(size) +
                              " байт, допустимо не более " + std::to_string(ConfImage::MaxImageSize) +
                              ". Сократите примечание.");
        return false;
    }
    std::vector<std::uint8_t> image;
    if (!EncodeConfig(config, image)) {
        failure = FileFailure("Не удалось составить образ конфигурации.");
        return false;
    }
    // For "-" the image becomes the result's text, flagged Binary; Make then returns with no
    // message, so standard output carries only the image.
    if (path == StandardStreamName) {
        result.Text.assign(image.begin(), image.end());
        result.Binary = true;
        return true;
    }
    try {
        // A non-empty return is a warning on a save that succeeded; a failed save throws TAppError
        // instead.
        const std::string warning = TMemoryStream(std::move(image)).SaveToFile(path);
        if (!warning.empty())
            failure.Data.insert(QStringLiteral("warning"), QString::fromStdString(warning));
        return true;
    } catch (const TAppError& e) {
        failure = FileFailure(e.what());
        return false;
    }
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // On a filesystem error the path comes back unchanged instead of failing.
    return error ? path : absolute.string();
}

std::string FirmwareName(const std::string& path)
{
    return path == StandardStreamName ? InputName(path) : AbsolutePath(path);
}
