#pragma once
// The command line of zr7v-cli: one command, its file arguments and the options,
// which may stand anywhere after the program's name.

#include <optional>
#include <string>
#include <vector>

struct TCliOptions {
    std::string Command;               // info, read, write, flash, verify, diff, list, show, make, help, version
    std::vector<std::string> Files;    // the command's file arguments; "-" is standard input
    std::optional<std::string> Output; // -o FILE; "-" is standard output
    std::optional<std::string> Trace;  // --trace FILE
    std::optional<std::string> Log;    // --log FILE
    std::vector<std::string> Devices;  // --device UNIT, each time it is given
    bool All = false;                  // --all: every unit attached
    bool Identify = false;             // list --identify
    bool Json = false;
    bool Wait = false;
    bool Repeat = false;
};

// Parses `args` (without the program's name). False with a message in `error` when
// the line is not a valid command.
bool ParseCliOptions(const std::vector<std::string>& args, TCliOptions& options, std::string& error);

// The usage text shown by "help" and after a usage error.
const char* CliUsageText();
