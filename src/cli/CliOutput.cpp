/*
 * Turns a TResult into what the user sees. Emit prints one result, PrintUnitLine prints one line
 * or compact JSON record per unit, and StopRepeat prints the closing record of a --repeat run.
 * Each path puts the saved-file warning and the engine's hints on stderr, then builds the stdout
 * text, as JSON through Envelope or as plain text through ForTerminal, and writes it through
 * WriteResult. A failed write to stdout turns a successful exit code into a file failure through
 * WithOutputFailure.
 */
#include "CliOutput.h"

#include "CheckedOutput.h"
#include "CliOptions.h"
#include "ExitCodes.h"
#include "UnitRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

// Line breaks as a terminal shows them.
std::string ForTerminal(std::string text)
{
    // Erases only the CR of each CR LF pair and searches on from the same position, which now
    // holds the LF; a lone CR stays. Example: "a\r\nb\r\n" becomes "a\nb\n".
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

QJsonObject Envelope(const std::string& command, const TResult& result)
{
    // Starts from the command's own data, so the fields inserted below replace any keys of the
    // same name in it.
    QJsonObject o = result.Data;
    o.insert(QStringLiteral("command"), command.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(command)));
    o.insert(QStringLiteral("ok"), result.Exit == ExitCode::Ok);
    o.insert(QStringLiteral("exit_code"), result.Exit);
    o.insert(QStringLiteral("message"), QString::fromStdString(result.Message));
    // An error code of 0 means none and is written as null; an empty command is null too.
    o.insert(QStringLiteral("error_code"), result.ErrorCode ? QJsonValue(result.ErrorCode) : QJsonValue());
    QJsonArray hints;
    for (const std::string& hint : result.Hints)
        hints.append(QString::fromStdString(hint));
    o.insert(QStringLiteral("hints"), hints);
    return o;
}

// A saved file the system did not confirm on disk: told on stderr, and in JSON as "warning".
void PrintWarning(TCliContext& context, const TCliOptions& options, const TResult& result)
{
    // Under --json the warning is not printed here, because it travels inside the record, which
    // copies Data.
    if (!options.Json && result.Data.contains(QStringLiteral("warning")))
        context.Err << ForTerminal(result.Data.value(QStringLiteral("warning")).toString().toStdString()) << '\n';
}

// The engine's advice goes to the person at the terminal whatever stdout carries.
void ShowHints(TCliContext& context, const TResult& result)
{
    for (const std::string& hint : result.Hints)
        context.Err << ForTerminal(hint) << '\n';
}

// Writes `text` on stdout. False, with the message on stderr, when it did not
// all get there.
bool WriteResult(TCliContext& context, std::string_view text)
{
    const std::optional<std::string> failure = WriteFlushed(context.Out, text);
    if (failure)
        context.Err << WriteFailureText(StandardOutputName, *failure) << '\n';
    return !failure;
}

} // namespace

std::string JsonText(const QJsonObject& object, bool compact)
{
    return QJsonDocument(object).toJson(compact ? QJsonDocument::Compact : QJsonDocument::Indented).toStdString();
}

int WithOutputFailure(int exit)
{
    // Ok and Differ would hide the lost output, so they become File; any other failure keeps its
    // own code.
    return exit == ExitCode::Ok || exit == ExitCode::Differ ? ExitCode::File : exit;
}

int Emit(TCliContext& context, const TCliOptions& options, const TResult& result)
{
    PrintWarning(context, options, result);
    std::string text;
    if (options.Json)
        text = options.Repeat ? JsonText(Envelope(options.Command, result), true) + '\n'
                              : JsonText(Envelope(options.Command, result));
    else
        text = result.Binary ? result.Text : ForTerminal(result.Text);
    // Plain output puts a failure's message on stderr; under --json it is already the record's
    // "message".
    if (!options.Json && result.Exit != ExitCode::Ok && !result.Message.empty())
        context.Err << ForTerminal(result.Message) << '\n';
    ShowHints(context, result);
    return WriteResult(context, text) ? result.Exit : WithOutputFailure(result.Exit);
}

bool PrintUnitLine(TCliContext& context, const TCliOptions& options, int number, const TUnitReport& report)
{
    const TResult& result = report.Result;
    const std::string name = report.Unit ? report.Unit->Name() : std::string("-");
    PrintWarning(context, options, result);
    std::string text;
    if (options.Json) {
        QJsonObject line = Envelope(options.Command, result);
        line.insert(QStringLiteral("unit"), number);
        line.insert(QStringLiteral("unit_seconds"), report.Seconds);
        text = JsonText(line, true) + '\n';
    } else {
        char time[32];
        // Seconds with two decimals, e.g. 1.234 prints as "1.23 с".
        std::snprintf(time, sizeof time, "%.2f с", report.Seconds);
        std::string message = ForTerminal(result.Message);
        // Line breaks in the message would split the tab-separated line, so they become spaces.
        std::replace(message.begin(), message.end(), '\n', ' ');
        text = std::to_string(number) + '\t' +
               (result.Exit == ExitCode::Ok ? std::string("OK") : "ОШИБКА " + std::to_string(result.Exit)) + '\t' +
               time + '\t' + name + '\t' + message + '\n';
        // On success Operate sets Text to the message plus a newline; repeating that under the
        // unit's name would duplicate the message, so only other output is appended.
        if (result.Text != result.Message + "\n") {
            std::istringstream own(ForTerminal(result.Text));
            for (std::string line; std::getline(own, line);)
                text += name + '\t' + line + '\n';
        }
    }
    ShowHints(context, result);
    return WriteResult(context, text);
}

int StopRepeat(TCliContext& context, const TCliOptions& options, TResult result, int unitsDone)
{
    // Goes through Emit rather than PrintUnitLine, so the record has no "unit" or "unit_seconds".
    result.Data.insert(QStringLiteral("units"), unitsDone);
    return Emit(context, options, result);
}
