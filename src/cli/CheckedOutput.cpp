#include "CheckedOutput.h"

#include <cerrno>
#include <cstring>

std::optional<std::string> WriteFlushed(std::ostream& out, std::string_view text)
{
    // errno is the only place that keeps why a stream's write failed; a failure
    // without one is still a failure.
    errno = 0;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (out)
        return std::nullopt;
    return std::string(std::strerror(errno != 0 ? errno : EIO));
}

std::string WriteFailureText(const std::string& what, const std::string& reason)
{
    return "Не удалось записать " + what + ": " + reason + ".";
}
