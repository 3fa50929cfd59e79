#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

// What a run of the tool did.
struct ToolRun
{
    bool finished = false;
    bool crashed = false;
    int exitCode = -1;
    QString output;
    QString errors;
};

// Runs program with the environment, answers (the menus' choices, the first
// version and the first file unless told) on its standard input, closed after
// them. A run still going after timeoutMs is killed and counts as not
// finished; one that cannot start fails the current test.
ToolRun runTool(const QString &program, const QProcessEnvironment &environment, int timeoutMs,
                const QByteArray &answers = "1\n1\n");
