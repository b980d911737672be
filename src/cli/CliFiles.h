#pragma once
// The files a command reads and writes: input files read whole ("-": standard
// input), project files loaded and decoded, project images saved in one step.
// Every failure names the file.

#include "CliContext.h"
#include "CliResult.h"
#include "UConfTypes.h"

#include <cstdint>
#include <string>

class TMemoryStream;

// A JSON description of one configuration: sixteen outputs of 256-unit comments, each
// unit escaped, stay well inside this.
inline constexpr std::uint64_t MaxJsonFileSize = 4u << 20;

// How messages name an input file.
std::string InputName(const std::string& path);

// A regular file of at most `maxSize` bytes, read whole ("-": standard input);
// anything else is a file error.
bool LoadFile(const TCliContext& context, const std::string& path, std::uint64_t maxSize, TMemoryStream& stream,
              TResult& failure);

// Bytes already loaded, decoded as a project file; the failure names the file.
bool DecodeProject(const std::string& path, const TMemoryStream& stream, TConfiguration& config, TResult& failure);

// A project file loaded and decoded; the failure names the file.
bool LoadProject(const TCliContext& context, const std::string& path, TMemoryStream& stream, TConfiguration& config,
                 TResult& failure);

// Saves the image of `config` as `path` in one step: a failed save leaves no file
// behind and the old one, if any, untouched. For "-" the image becomes the
// result's output instead. A warning of a save that succeeded goes into the
// result's "warning".
bool SaveProject(const TConfiguration& config, const std::string& path, TResult& result);

// `path` made absolute; `path` itself when it cannot be.
std::string AbsolutePath(const std::string& path);
// How the firmware loader's messages name the file: its absolute path, or
// "(стандартный ввод)" for "-".
std::string FirmwareName(const std::string& path);
