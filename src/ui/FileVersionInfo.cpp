/*
 * Reads the version record that a program carries as an ELF note and turns it into the fields of
 * TFileVersionInfo. ReadVersionRecord maps the file, checks that it is an ELF executable, finds
 * the note and parses its text as JSON. TVersionRecord then answers string queries from the
 * StringFileInfo table named after the first translation under VarFileInfo, and reads the
 * FixedFileInfo block. ReadFileVersionInfo resets its output, fills the type name from the MIME
 * database, and copies each field it finds, leaving the rest empty or false.
 */
#include "FileVersionInfo.h"

#include "ElfNoteReader.h"
#include "VersionNoteFormat.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>

#include <span>

namespace {

// Caps the type name at 80 characters; left() returns shorter names unchanged.
constexpr qsizetype TypeNameLimit = 80;

// A member of `object` whose name equals `key` ignoring case, as the lookup of
// version resources does ("LegalCopyRight" finds "LegalCopyright").
QJsonValue MemberIgnoringCase(const QJsonObject& object, const QString& key)
{
    // A linear scan that returns the first case-insensitive match in the object's sorted key
    // order. When both "Comments" and "comments" are present, "Comments" sorts first and wins.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return it.value();
    // The result is Undefined rather than Null, so toObject() and toString() on it yield an empty
    // object or string, and lookups chain without checks.
    return QJsonValue(QJsonValue::Undefined);
}

std::uint32_t UnsignedMember(const QJsonObject& object, const char* key)
{
    // A missing or non-numeric member reads as 0. Fractions are truncated (3.7 becomes 3), and
    // values below 0 or above 0xFFFFFFFF become 0 rather than wrapping.
    const double value = object.value(QLatin1String(key)).toDouble(0);
    return value >= 0 && value <= 0xFFFFFFFF ? static_cast<std::uint32_t>(value) : 0;
}

// The name of the string table of the first translation, e.g. "041904e3".
QString FirstTranslationTable(const QJsonObject& root)
{
    const QJsonValue translations = root.value(QLatin1String("VarFileInfo")).toObject().value(QLatin1String("Translation"));
    // A missing VarFileInfo, Translation or first element each collapse to an empty array here,
    // which then fails the size check.
    const QJsonArray first = translations.toArray().first().toArray();
    if (first.size() < 2 || !first.at(0).isDouble() || !first.at(1).isDouble())
        return {};
    const int language = first.at(0).toInt(-1);
    const int codePage = first.at(1).toInt(-1);
    if (language < 0 || language > 0xFFFF || codePage < 0 || codePage > 0xFFFF)
        return {};
    // Each part becomes four lowercase hex digits, zero-padded. For example, language 1033 and
    // code page 1200 give "040904b0".
    return QStringLiteral("%1%2").arg(language, 4, 16, QLatin1Char('0')).arg(codePage, 4, 16, QLatin1Char('0'));
}

// The shell's kind of file, e.g. "executable".
QString TypeNameOf(const QString& path)
{
    // Built once on the first call and shared by all later calls.
    static const QMimeDatabase mimeDatabase;
    return mimeDatabase.mimeTypeForFile(path).comment().left(TypeNameLimit);
}

} // namespace

std::optional<TVersionRecord> TVersionRecord::Parse(QByteArrayView text)
{
    // Everything from the first zero byte on is dropped before parsing, so a note holding "{}"
    // followed by zero padding parses as an empty object.
    const qsizetype zero = text.indexOf('\0');
    if (zero >= 0)
        text = text.first(zero);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    // Valid JSON that is an array or a scalar is refused just like text that does not parse.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return TVersionRecord(document.object());
}

QString TVersionRecord::QueryVersionString(const QString& key) const
{
    const QString table = FirstTranslationTable(root_);
    // Without a readable first translation no string is looked up, even when StringFileInfo holds
    // tables.
    if (table.isEmpty())
        return {};
    const QJsonObject strings = root_.value(QLatin1String("StringFileInfo")).toObject();
    // Both the table name and the key ignore case, so a table stored as "040904B0" is found from
    // "040904b0". A missing table gives an empty object, and from it an empty string.
    return MemberIgnoringCase(MemberIgnoringCase(strings, table).toObject(), key).toString();
}

std::optional<TFixedFileInfo> TVersionRecord::FixedInfo() const
{
    const QJsonValue value = root_.value(QLatin1String("FixedFileInfo"));
    // A FixedFileInfo member that is present but is not an object counts as missing. Fields absent
    // inside the block default to 0 through UnsignedMember.
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject fixed = value.toObject();
    TFixedFileInfo info;
    info.FileFlagsMask = UnsignedMember(fixed, "FileFlagsMask");
    info.FileFlags = UnsignedMember(fixed, "FileFlags");
    info.FileOS = UnsignedMember(fixed, "FileOS");
    info.FileType = UnsignedMember(fixed, "FileType");
    info.FileSubtype = UnsignedMember(fixed, "FileSubtype");
    return info;
}

std::optional<TVersionRecord> ReadVersionRecord(const QString& path)
{
    // Only regular files: opening a pipe or a device could block or never end.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    // An empty file cannot hold an ELF header, so it is refused before mapping.
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return std::nullopt;
    // Mapped rather than read: the program's own executable can be large, and
    // only its headers and one note are looked at. The mapping ends with `file`.
    const uchar* mapped = file.map(0, file.size());
    if (!mapped)
        return std::nullopt;
    // The span points into the mapping, so nothing derived from it may outlive `file`. FindElfNote
    // returns the descriptor as a copied vector, so parsing it below stays valid.
    const std::span<const std::uint8_t> bytes(mapped, static_cast<std::size_t>(file.size()));
    if (!IsElfExecutable(bytes))
        return std::nullopt;
    const auto note = FindElfNote(bytes, VersionNoteName, VersionNoteType);
    if (!note)
        return std::nullopt;
    return TVersionRecord::Parse(QByteArrayView(note->data(), static_cast<qsizetype>(note->size())));
}

void ReadFileVersionInfo(const QString& path, TFileVersionInfo& info)
{
    // The output is reset first so that no field from an earlier call survives an early return.
    info = TFileVersionInfo{};
    // The type name is filled even when the file carries no version record, so a plain file still
    // shows its kind.
    if (QFileInfo::exists(path))
        info.TypeName = TypeNameOf(path);

    const std::optional<TVersionRecord> record = ReadVersionRecord(path);
    if (!record)
        return;

    info.CompanyName = record->QueryVersionString(QStringLiteral("CompanyName"));
    info.FileDescription = record->QueryVersionString(QStringLiteral("FileDescription"));
    info.FileVersion = record->QueryVersionString(QStringLiteral("FileVersion"));
    info.InternalName = record->QueryVersionString(QStringLiteral("InternalName"));
    // These keys differ in case from the usual stored names. Lookups ignore case, so they still
    // match.
    info.LegalCopyright = record->QueryVersionString(QStringLiteral("LegalCopyRight"));
    info.LegalTrademarks = record->QueryVersionString(QStringLiteral("LegalTradeMarks"));
    info.OriginalFilename = record->QueryVersionString(QStringLiteral("OriginalFileName"));
    info.ProductName = record->QueryVersionString(QStringLiteral("ProductName"));
    info.ProductVersion = record->QueryVersionString(QStringLiteral("ProductVersion"));
    info.Comments = record->QueryVersionString(QStringLiteral("Comments"));
    info.SpecialBuild = record->QueryVersionString(QStringLiteral("SpecialBuild"));
    info.PrivateBuild = record->QueryVersionString(QStringLiteral("PrivateBuild"));

    const std::optional<TFixedFileInfo> fixed = record->FixedInfo();
    if (!fixed)
        return;
    // Each flag counts only when it is set in both FileFlagsMask and FileFlags.
    info.IsDebug = HasFileFlag(*fixed, VS_FF_DEBUG);
    info.IsPreRelease = HasFileFlag(*fixed, VS_FF_PRERELEASE);
    info.IsSpecialBuild = HasFileFlag(*fixed, VS_FF_SPECIALBUILD);
    info.IsPrivateBuild = HasFileFlag(*fixed, VS_FF_PRIVATEBUILD);
    info.IsPatched = HasFileFlag(*fixed, VS_FF_PATCHED);
    info.IsInfoInferred = HasFileFlag(*fixed, VS_FF_INFOINFERRED);
    // When the type or subtype is not listed, FileType stays empty.
    info.FileType = DescribeFileType(*fixed);
}

QString DescribeFileType(const TFixedFileInfo& fixed)
{
    switch (fixed.FileType) {
    case 0: return QStringLiteral("Unknown");
    case 1: return QStringLiteral("Application");
    case 2: return QStringLiteral("DLL");
    case 3:
        switch (fixed.FileSubtype) {
        case 0: return QStringLiteral("Unknown Driver");
        case 1: return QStringLiteral("Printer Driver");
        case 2: return QStringLiteral("Keyboard Driver");
        case 3: return QStringLiteral("Language Driver");
        case 4: return QStringLiteral("Display Driver");
        case 5: return QStringLiteral("Mouse Driver");
        case 6: return QStringLiteral("Network Driver");
        case 7: return QStringLiteral("System Driver");
        case 8: return QStringLiteral("InstallableDriver");
        case 9: return QStringLiteral("Sound Driver");
        case 10: return QStringLiteral("Communications Driver");
        default: return {};
        }
    case 4:
        switch (fixed.FileSubtype) {
        case 0: return QStringLiteral("Unknown Font");
        case 1: return QStringLiteral("Raster Font");
        case 2: return QStringLiteral("Vector Font");
        case 3: return QStringLiteral("Truetype Font");
        default: return {};
        }
    case 5:
        // Type 5 shows the subtype as eight uppercase hex digits; for example, subtype 0x1A gives
        // "0000001A".
        return QStringLiteral("Virtual Defice Identifier = ")
             + QStringLiteral("%1").arg(fixed.FileSubtype, 8, 16, QLatin1Char('0')).toUpper();
    case 7: return QStringLiteral("Static-link Library");
    default: return {};
    }
}

bool HasFileFlag(const TFixedFileInfo& fixed, std::uint16_t flag)
{
    // For example, a mask of 0x3F with flags 0x09 gives true for VS_FF_DEBUG (0x01) and
    // VS_FF_PRIVATEBUILD (0x08) but false for VS_FF_PATCHED. With a mask of 0, every test is
    // false.
    return (fixed.FileFlagsMask & fixed.FileFlags & flag) == flag;
}
