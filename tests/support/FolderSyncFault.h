#pragma once
// Makes the system's sync of one folder fail, as a failing drive or a network file
// system may, so that a test sees what a save does once its file is renamed into
// place but the folder cannot be synced. Linking a program that calls these puts a
// stand-in for the C library's fsync() into it; every other sync goes through.

#include <string>

// Fails every fsync() of `folder` with `error` until the scope ends.
class TFolderSyncFault {
public:
    TFolderSyncFault(const std::string& folder, int error);
    ~TFolderSyncFault();
    TFolderSyncFault(const TFolderSyncFault&) = delete;
    TFolderSyncFault& operator=(const TFolderSyncFault&) = delete;
};
