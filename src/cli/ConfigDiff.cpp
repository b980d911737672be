/*
 * Compares a configuration from a file with one read from a device and renders the differing
 * values as text. Scalar fields are compared directly. Outputs are walked by index, and an output
 * that only one side has is taken whole from ConfigurationToJson, with null for the side that
 * lacks it.
 */
#include "ConfigDiff.h"

#include "ConfigJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>

namespace {
QJsonValue Text(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

std::vector<TFieldDifference> CompareConfigurations(const TConfiguration& file, const TConfiguration& device)
{
    std::vector<TFieldDifference> out;
    if (file.Identifier != device.Identifier)
        out.push_back({"identifier", file.Identifier, device.Identifier});
    if (file.Comment != device.Comment)
        out.push_back({"comment", Text(file.Comment), Text(device.Comment)});
    const QJsonObject fileJson = ConfigurationToJson(file);
    const QJsonObject deviceJson = ConfigurationToJson(device);
    // Walks up to the longer list. With 3 outputs in the file and 5 on the device, outputs[3] and
    // outputs[4] each become one difference whose File is null.
    const std::size_t count = std::max(file.Outputs.size(), device.Outputs.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "outputs[" + std::to_string(i) + "]";
        if (i >= file.Outputs.size() || i >= device.Outputs.size()) {
            const auto side = [&](const TConfiguration& c, const QJsonObject& json) {
                return i < c.Outputs.size() ? json.value(QStringLiteral("outputs"))[static_cast<qsizetype>(i)] : QJsonValue();
            };
            out.push_back({name, side(file, fileJson), side(device, deviceJson)});
            continue;
        }
        const TOutputData& f = file.Outputs[i];
        const TOutputData& d = device.Outputs[i];
        if (f.Camera != d.Camera)
            out.push_back({name + ".camera", f.Camera, d.Camera});
        if (f.Frame != d.Frame)
            out.push_back({name + ".frame", f.Frame, d.Frame});
        // Comments are compared as CommentText gives them, not as raw fields.
        if (CommentText(f) != CommentText(d))
            out.push_back({name + ".comment", Text(CommentText(f)), Text(CommentText(d))});
    }
    return out;
}

std::string DifferenceValueText(const QJsonValue& value)
{
    if (value.isNull() || value.isUndefined())
        return "нет";
    if (value.isString())
        return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1).toStdString();
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    return std::to_string(value.toInteger());
}
