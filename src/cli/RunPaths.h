#pragma once
// The files a run reads and writes, checked before any unit is touched: an output
// that is the same file as an input or as another output would destroy it (a
// trace written over the project being written), and an output place that cannot
// take the file would fail only after the whole unit had been read.

#include "CliOptions.h"

#include <optional>
#include <string>
#include <vector>

// A file of the run as the command line named it.
struct TRunPath {
    std::string Path;
    std::string Role;  // how a message names it: "входной файл", "файл результата -o"
    bool Output = false;
    bool ProjectFile = false;  // an output saved as a whole regular file (-o), not a stream
};

// The inputs and outputs the options name; "-" (a standard stream) is left out.
std::vector<TRunPath> RunPathsOf(const TCliOptions& options);

// The refusal when an output is the same file as an input or as another output
// (the same device and inode when it exists, else the same path once normalised),
// else nullopt.
std::optional<std::string> SameFileClash(const std::vector<TRunPath>& paths);

// The refusal when an output's place cannot take it (a missing folder, a path
// through a file, a folder in the file's place, no write permission; for a
// project file also a device or pipe in its place), else nullopt.
std::optional<std::string> OutputPlaceProblem(const TRunPath& output);

