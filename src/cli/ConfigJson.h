#pragma once
// A configuration as JSON, and a configuration as the decoder hands it over:
//   {"identifier": 7, "comment": "...", "outputs": [{"camera": 1, "frame": 2, "comment": "..."}]}
// Texts are UTF-8 in JSON and UTF-16 in the configuration; the comment keeps its
// line breaks as CR LF, as the image holds them.

#include "UConfTypes.h"

#include <QByteArray>
#include <QJsonObject>

#include <span>
#include <string>

// Decodes an image into a plain value, item by item as the decoder hands it over.
TDecodeResult DecodeToConfiguration(std::span<const std::uint8_t> image, TConfiguration& config);

// The message for a decoding that failed, or "" for Ok.
std::string DecodeFailureText(TDecodeResult result);

// What the main window keeps of a decoded configuration: its identifier field
// starts at 1, and its comment gives back every line break as CR LF, every other
// unit as it came. A file saved from this value is the file the window would save
// after reading the same image.
void KeepAsWindowDoes(TConfiguration& config);

// Every CR LF, lone CR, lone LF and line separator as CR LF.
std::u16string CrLfLines(std::u16string_view text);

QJsonObject ConfigurationToJson(const TConfiguration& config);

// Reads a configuration from a JSON document: the bare configuration, or the
// --json report of show or read (its "configuration"). Unknown keys and keys given
// twice are refused. False with a message naming the offending field when the
// document is not one; `config` is then unspecified.
bool ConfigurationFromJson(const QByteArray& json, TConfiguration& config, std::string& error);
