#pragma once
// How a command's results reach the user: one result, or under --repeat and on
// several units one line (or JSON record) per unit, on stdout; messages, warnings
// and the engine's advice on stderr. A result that did not reach stdout fails the
// run.

#include "CliContext.h"
#include "CliResult.h"

#include <QJsonObject>

#include <string>

struct TCliOptions;
struct TUnitReport;

std::string JsonText(const QJsonObject& object, bool compact = false);

// A result that never reached stdout is a failed run for a script, unless the
// run has failed already and says why.
int WithOutputFailure(int exit);

// With --json, stdout carries exactly one JSON value: one object, or under
// --repeat one line per record (JSON Lines).
int Emit(TCliContext& context, const TCliOptions& options, const TResult& result);

// One line per unit of a run on several units and of a --repeat line: its number
// in order, the result, the time from connecting it to the end of its job, the
// unit's name and the message; then the command's own output (the configuration
// read, the identity, the differences), each line led by the unit's name. With
// --json, one compact record per unit that carries all of it. False when stdout
// did not take it.
bool PrintUnitLine(TCliContext& context, const TCliOptions& options, int number, const TUnitReport& report);

// The end of a --repeat run stopped while it waited for a unit to come or go: a
// last record, without "unit", that says so and how many units were done.
int StopRepeat(TCliContext& context, const TCliOptions& options, TResult result, int unitsDone);
