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
    void Answer(std::optional<QString> path)
    {
        // Cancel is kept as a null string: GCC misreads moves out of a queued optional<QString>.
        Answers.push_back(path ? *path : QString());
    }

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
        const QString answer = Answers.front();
        Answers.pop_front();
        if (answer.isNull())
            return std::nullopt;
        return answer;
    }

    std::deque<QString> Answers;
};
