// zr7v-cli: the configurator's device and file operations from the command line.
#include "CheckedOutput.h"
#include "CliCommands.h"
#include "ExitCodes.h"
#include "Interrupt.h"
#include "ProgEngine.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// What is still buffered for stdout must reach it too, and the close may be the
// first to hear of a failed write (a full disk behind NFS). A failure RunCli
// already reported leaves std::cout bad and is not said twice.
int FinishStandardOutput(int exit)
{
    if (!std::cout)
        return exit;
    errno = 0;
    std::cout.flush();
    bool written = std::cout && std::fflush(stdout) == 0 && !std::ferror(stdout);
    int error = errno;
    if (written && ::close(STDOUT_FILENO) != 0 && errno != EBADF) {
        written = false;
        error = errno;
    }
    if (written)
        return exit;
    std::cerr << WriteFailureText(StandardOutputName, std::strerror(error != 0 ? error : EIO)) << '\n';
    return exit == ExitCode::Ok || exit == ExitCode::Differ ? ExitCode::File : exit;
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    InstallInterruptHandler();
    TSteadyClock clock;
    TCliContext context{std::cout, std::cerr, clock, TProgEngine::DefaultLibUsbFile(), ::isatty(STDERR_FILENO) == 1};
    context.In = &std::cin;
    const std::vector<std::string> args(argv + 1, argv + argc);
    return FinishStandardOutput(RunCli(args, context));
}
