// The main window's About action.

#include "UAbout.h"
#include "UMain.h"

#include <memory>

void TfmMain::actAboutExecute()
{
    // Owned here, so the box goes on every way out of the modal call; the
    // parent only centres it over the main window.
    const auto fmAbout = std::make_unique<TfmAbout>(this);
    fmAbout->exec();
}
