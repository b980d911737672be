#pragma once
// The main window shown and active, its message boxes going to a recorder and its
// file dialogs answered from a script, for one test function.

#include "MessageRecorder.h"
#include "OutputsModel.h"
#include "OutputsView.h"
#include "ScriptedFileDialogs.h"
#include "UMain.h"

#include <QApplication>
#include <QList>
#include <QTest>

#include <initializer_list>

class TMainWindowFixture {
public:
    TMainWindowFixture()
    {
        Window.show();
        QApplication::setActiveWindow(&Window);
        Active = QTest::qWaitForWindowActive(&Window);
    }

    void AddOutputs(std::initializer_list<int> cameras)
    {
        for (int camera : cameras) {
            TOutputData output;
            output.Camera = static_cast<std::uint8_t>(camera);
            Window.Outputs->Append(output);
        }
    }
    QList<int> Cameras() const
    {
        QList<int> cameras;
        for (const TOutputData& output : Window.Outputs->Outputs())
            cameras << output.Camera;
        return cameras;
    }
    // Clicks a cell of the outputs list, as a user selects a row.
    void ClickCell(int row, int column)
    {
        const QPoint where = Window.vtOutputs->visualRect(Window.Outputs->index(row, column)).center();
        QTest::mouseClick(Window.vtOutputs->viewport(), Qt::LeftButton, {}, where);
    }

    TMessageRecorder Messages;
    TScopedMessageSink MessageScope{Messages};
    TScriptedFileDialogs Dialogs;
    TScopedFileDialogs DialogScope{Dialogs};
    TfmMain Window;
    bool Active = false;
};
