/*
 * Implements IConfigHolder so that decoder tests can see what a decode applied. Each callback
 * updates Config and appends a fixed tag to Calls, giving the order of the calls. OpenBrackets
 * goes up on BeginOutputs and down on EndOutputs, so a decode that closes what it opens leaves it
 * at 0. SetAppendedOutputComment writes into Config.Outputs.back(), so it is only valid after at
 * least one AppendOutput.
 */
#pragma once
// A configuration holder that records what the decoder hands it, in order.

#include "UConfTypes.h"

#include <string>
#include <vector>

class TRecordingHolder : public IConfigHolder {
public:
    TConfiguration Config;
    std::vector<std::string> Calls;
    int OpenBrackets = 0;

    void SetIdentifier(std::uint8_t id) override { Config.Identifier = id; Calls.push_back("id"); }
    void SetComment(const std::u16string& text) override { Config.Comment = text; Calls.push_back("comment"); }
    void BeginOutputs() override { Config.Outputs.clear(); ++OpenBrackets; Calls.push_back("begin"); }
    void AppendOutput(std::uint8_t camera, std::uint8_t frame) override
    {
        TOutputData output;
        output.Camera = camera;
        output.Frame = frame;
        Config.Outputs.push_back(output);
        Calls.push_back("append");
    }
    void SetAppendedOutputComment(std::u16string_view text) override
    {
        SetCommentField(text, Config.Outputs.back().Comment);
        Calls.push_back("output comment");
    }
    void EndOutputs() override { --OpenBrackets; Calls.push_back("end"); }
};
