// Replays files through a fuzz target without libFuzzer, so that the seed corpus
// and every crash reproducer run as an ordinary test in every build, with any
// compiler. Arguments: files or folders (a folder's files, in name order; a
// missing folder counts as empty). A crash or a broken property aborts; the exit
// status is nonzero also when a file cannot be read or nothing was replayed.
#include "FuzzSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

bool Replay(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << file << '\n';
        return false;
    }
    const fuzz::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::cout << "replaying " << file.string() << " (" << bytes.size() << " bytes)" << std::endl;
    // A copy of exactly the file's size, so that a read past the end is caught.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path argument(argv[i]);
        if (std::filesystem::is_directory(argument)) {
            std::vector<std::filesystem::path> inFolder;
            for (const auto& entry : std::filesystem::directory_iterator(argument))
                if (entry.is_regular_file())
                    inFolder.push_back(entry.path());
            std::sort(inFolder.begin(), inFolder.end());
            files.insert(files.end(), inFolder.begin(), inFolder.end());
        } else if (std::filesystem::exists(argument)) {
            files.push_back(argument);
        }
    }
    bool ok = !files.empty();
    if (files.empty())
        std::cerr << "nothing to replay\n";
    for (const auto& file : files)
        ok = Replay(file) && ok;
    std::cout << files.size() << " inputs replayed" << std::endl;
    return ok ? 0 : 1;
}
