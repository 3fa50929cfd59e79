/*
 * Starts the tool as a child process, feeds it the answers and gathers how it ended and what it
 * printed.
 */
#include "tests/support/ToolRun.h"

#include "tests/support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

ToolRun runTool(const QString &program, const QProcessEnvironment &environment, int timeoutMs,
                const QByteArray &answers)
{
    ToolRun run;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, {});
    if (!process.waitForStarted(30000)) {
        ADD_FAILURE() << "could not start " << str(program);
        return run;
    }
    process.write(answers);
    // The child sees end of file after the answers, so a further read cannot wait for input that
    // never comes.
    process.closeWriteChannel();
    run.finished = process.waitForFinished(timeoutMs);
#ifdef _WIN32
    // TerminateProcess through the handle QProcess holds, which names this
    // child for good.
    if (!run.finished && process.state() == QProcess::Running && process.processId() > 0) {
        process.kill();
        process.waitForFinished(10000);
    }
#else
    if (!run.finished && signalRunningChild(process, SIGKILL)) {
        process.waitForFinished(10000);
    }
#endif
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    // A killed child does not exit normally, so a run ended at the timeout is marked crashed as
    // well as not finished.
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    return run;
}
