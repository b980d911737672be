#pragma once
// zr7v-cli's commands. RunCli parses the command line, runs the command and
// returns the exit code (ExitCodes.h); everything it shows goes to the context's
// streams: results on Out, messages and progress on Err.

#include "CliContext.h"

#include <string>
#include <vector>

int RunCli(const std::vector<std::string>& args, TCliContext& context);
