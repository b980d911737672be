#pragma once
// Output that a script can trust: a result, trace or log that did not reach its
// file ends the run with a file error and a message, never with a silent success
// (a full disk, /dev/full, a closed pipe).

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// Writes `text` to `out` and flushes it. nullopt when all of it reached the
// stream's file, otherwise the system's reason.
std::optional<std::string> WriteFlushed(std::ostream& out, std::string_view text);

// The message for output that could not be written: `what` names the place
// ("стандартный вывод", "файл трассировки out.txt").
std::string WriteFailureText(const std::string& what, const std::string& reason);

inline constexpr const char* StandardOutputName = "стандартный вывод";
