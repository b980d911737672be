#pragma once
// The seams a window test replaces, for as long as this object lives: message
// boxes go to a recorder and file dialogs answer from a script, so that no test
// waits on a modal window.

#include "MessageRecorder.h"
#include "ScriptedFileDialogs.h"

struct TWindowSeams {
    TMessageRecorder Messages;
    TScriptedFileDialogs Dialogs;
    TScopedMessageSink MessageScope{Messages};
    TScopedFileDialogs DialogScope{Dialogs};
};
