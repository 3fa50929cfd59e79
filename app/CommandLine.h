#pragma once

#include <QStringList>

#include <variant>

#include "app/ExitCodes.h"
#include "app/RunOptions.h"

class Console;

// The options of a run, or the exit code of a run that ends with the command
// line itself: 0 after --help or --version (printed on the console's
// output), 2 for an unknown option, a stray argument, an option given more
// than once with different values, an empty --user or --report, or --restore
// with an option it does not go with (one error line naming it, with a
// pointer to --help). For a refused command line, readable (when given)
// receives what could be read from it nonetheless (for the run's report: an
// option given once, a --workspace that is a folder) and refusal the reason
// the line names.
std::variant<RunOptions, int> parseCommandLine(const QStringList &arguments, Console &console,
                                               RunOptions *readable = nullptr, QString *refusal = nullptr);
