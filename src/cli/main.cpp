// zr7v-cli: the configurator's device and file operations from the command line.
#include "CliCommands.h"
#include "Interrupt.h"
#include "ProgEngine.h"

#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    InstallInterruptHandler();
    TSteadyClock clock;
    TCliContext context{std::cout, std::cerr, clock, TProgEngine::DefaultLibUsbFile(), ::isatty(STDERR_FILENO) == 1};
    const std::vector<std::string> args(argv + 1, argv + argc);
    return RunCli(args, context);
}
