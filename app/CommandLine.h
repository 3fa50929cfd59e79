#pragma once

#include <QStringList>

#include <variant>

#include "app/RunOptions.h"

class Console;

// The options of a run, or the exit code of a run that ends with the command
// line itself: 0 after --help or --version (printed on the console's
// output), 2 for an unknown option, a stray argument, an option given more
// than once with different values, an empty --user or --report, or --restore
// with an option it does not go with (one error line naming it, with a
// pointer to --help).
std::variant<RunOptions, int> parseCommandLine(const QStringList &arguments, Console &console);

// Exit code of a command line, or of an option value, that cannot be used.
constexpr int kUsageError = 2;
