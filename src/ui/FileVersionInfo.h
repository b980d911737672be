#pragma once
// The version information of a file, as the About box shows it. On Linux it
// comes from the version record the build embeds as an ELF note (see
// VersionNoteFormat.h), laid out like a Windows version resource.

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

// The flag bits of the fixed information.
inline constexpr std::uint16_t VS_FF_DEBUG = 0x01;
inline constexpr std::uint16_t VS_FF_PRERELEASE = 0x02;
inline constexpr std::uint16_t VS_FF_PATCHED = 0x04;
inline constexpr std::uint16_t VS_FF_PRIVATEBUILD = 0x08;
inline constexpr std::uint16_t VS_FF_INFOINFERRED = 0x10;
inline constexpr std::uint16_t VS_FF_SPECIALBUILD = 0x20;

// The language-neutral root block of a version record.
struct TFixedFileInfo {
    std::uint32_t FileFlagsMask = 0;
    std::uint32_t FileFlags = 0;
    std::uint32_t FileOS = 0;
    std::uint32_t FileType = 0;
    std::uint32_t FileSubtype = 0;
};

struct TFileVersionInfo {
    QString TypeName;
    QString CompanyName;
    QString FileDescription;
    QString FileVersion;
    QString InternalName;
    QString LegalCopyright;
    QString LegalTrademarks;
    QString OriginalFilename;
    QString ProductName;
    QString ProductVersion;
    QString Comments;
    QString SpecialBuild;
    QString PrivateBuild;
    QString FileType;
    bool IsDebug = false;
    bool IsPreRelease = false;
    bool IsSpecialBuild = false;
    bool IsPrivateBuild = false;
    bool IsPatched = false;
    bool IsInfoInferred = false;
};

// A parsed version record.
class TVersionRecord {
public:
    // Nothing when the bytes are no JSON object (a zero terminator is allowed).
    static std::optional<TVersionRecord> Parse(QByteArrayView text);

    // One string of the record's first translation; keys and the translation's
    // table name are matched ignoring case. Empty when anything is missing.
    QString QueryVersionString(const QString& key) const;
    // The root block; nothing when the record has none.
    std::optional<TFixedFileInfo> FixedInfo() const;

private:
    explicit TVersionRecord(QJsonObject root) : root_(std::move(root)) {}
    QJsonObject root_;
};

// The version record embedded in the file at `path`: nothing when the file
// cannot be read, is no executable, or carries no record.
std::optional<TVersionRecord> ReadVersionRecord(const QString& path);

// Fills `info` for the file at `path`; whatever cannot be read stays empty or
// false. Never throws for a missing, unreadable or malformed file.
void ReadFileVersionInfo(const QString& path, TFileVersionInfo& info);

QString DescribeFileType(const TFixedFileInfo& fixed);
// True only when the flag is set both in the mask and in the flags.
bool HasFileFlag(const TFixedFileInfo& fixed, std::uint16_t flag);
