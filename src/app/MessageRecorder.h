#pragma once
// A message sink for tests: records every message instead of showing it.

#include "MessageSink.h"

#include <vector>

class TMessageRecorder final : public IMessageSink {
public:
    void Show(const TMessage& message) override { Messages.push_back(message); }

    std::vector<TMessage> Messages;
};
