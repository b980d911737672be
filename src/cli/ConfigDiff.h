#pragma once
// Field-by-field comparison of two configurations: the identifier, the comment and
// each output's camera, frame and comment. An output that only one side has is one
// difference, shown whole.

#include "UConfTypes.h"

#include <QJsonValue>

#include <string>
#include <vector>

struct TFieldDifference {
    std::string Field;  // "identifier", "comment", "outputs[2].camera", "outputs[5]"
    QJsonValue File;    // null where the file lacks the output
    QJsonValue Device;  // null where the device lacks it
};

std::vector<TFieldDifference> CompareConfigurations(const TConfiguration& file, const TConfiguration& device);

// A value as one line of text: numbers as they are, texts quoted, a missing output as "нет".
std::string DifferenceValueText(const QJsonValue& value);
