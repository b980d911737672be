#pragma once
// File dialogs for tests: answer from a script and record what was asked.

#include "FileDialogs.h"

#include <deque>
#include <vector>

class TScriptedFileDialogs final : public IFileDialogs {
public:
    enum class TKind { Open, Save };
    struct TRequestSeen {
        TKind Kind;
        TFileDialogRequest Request;
    };

    // The next answer; nothing stands for Cancel. With no answer queued, the dialog is cancelled.
    void Answer(std::optional<QString> path) { Answers.push_back(std::move(path)); }

    std::optional<QString> OpenFileName(QWidget*, const TFileDialogRequest& request) override
    {
        return Take(TKind::Open, request);
    }
    std::optional<QString> SaveFileName(QWidget*, const TFileDialogRequest& request) override
    {
        return Take(TKind::Save, request);
    }

    std::vector<TRequestSeen> Requests;

private:
    std::optional<QString> Take(TKind kind, const TFileDialogRequest& request)
    {
        Requests.push_back({kind, request});
        if (Answers.empty())
            return std::nullopt;
        std::optional<QString> answer = std::move(Answers.front());
        Answers.pop_front();
        return answer;
    }

    std::deque<std::optional<QString>> Answers;
};
