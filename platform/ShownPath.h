#pragma once

#include <QString>

// A path as messages show it: with the system's own separators, and quoted
// the way this system's shell reads it when it holds a blank or a character
// the shell would take for something else, so that a user can paste it into a
// command. Single quotes on Linux (a quote inside becomes '\''), double quotes
// on Windows, where no path can hold one.
QString shownPath(const QString &path);
