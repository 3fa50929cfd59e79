#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <variant>

#include "app/CMigrationSequence.h"
#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/RunEnvironment.h"
#include "app/Texts.h"
#include "app/Version.h"
#include "app/VerifyRun.h"

#ifdef ZORVA_TEST_HOOKS
#include <csignal>

#include <sqlite3.h>
#endif

// The run is the event loop's first event; the loop ends with its exit code.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(Texts::kToolName);
    QCoreApplication::setApplicationVersion(QStringLiteral(ZORVA_PRODUCT_VERSION));
    // Everything the tool says goes through this one console, on the
    // process's standard streams.
    Console console(stdout, stderr, stdin);
    RunEnvironment environment = RunEnvironment::ofThisProcess();
    RunOptions readable;
    QString refusal;
    const std::variant<RunOptions, int> commandLine =
        parseCommandLine(QCoreApplication::arguments(), console, &readable, &refusal);
    if (const int *exitCode = std::get_if<int>(&commandLine)) {
        // A script that named a report reads this run's refusal there, not
        // an earlier run's report.
        if (*exitCode == kUsageError && readable.reportPath)
            return CMigrationSequence(console, readable, environment).refusedCommandLine(refusal);
        return *exitCode;
    }
    RunOptions options = std::get<RunOptions>(commandLine);
    // A verification only reads: no migration sequence, no event loop.
    if (options.verifyReport)
        return VerifyRun(console, options, environment).run();
#ifdef ZORVA_TEST_HOOKS
    // Only the copy of the tool that the tests build (zorva-migrate-test)
    // has these hooks; the tool that is shipped has no such settings. These
    // two shorten the 30 s wait for a locked database and the 2 s before a
    // wait is said.
    bool busyValid = false;
    const qint64 busyTimeoutMs = qEnvironmentVariableIntValue("ZORVA_TEST_BUSY_TIMEOUT_MS", &busyValid);
    if (busyValid)
        environment.busyTimeoutMs = busyTimeoutMs;
    bool noticeValid = false;
    const qint64 lockNoticeMs = qEnvironmentVariableIntValue("ZORVA_TEST_LOCK_NOTICE_MS", &noticeValid);
    if (noticeValid)
        environment.lockNoticeAfterMs = lockNoticeMs;
    // And this: the copy made before writing goes to the named folder.
    if (qEnvironmentVariableIsSet("ZORVA_TEST_BACKUP_FOLDER"))
        options.backupFolderForTests = qEnvironmentVariable("ZORVA_TEST_BACKUP_FOLDER");
    // And this: how long the product is given after it is started and shut
    // down, instead of 5 s and 3 s.
    bool waitValid = false;
    const int productWaitMs = qEnvironmentVariableIntValue("ZORVA_TEST_PRODUCT_WAIT_MS", &waitValid);
    if (waitValid)
        environment.productWaits.afterLoginMs = environment.productWaits.afterShutdownMs = productWaitMs;
    // And this: SQL that another connection runs on the current database
    // between the checks and the writes. The connection stays open to the
    // end, so that a transaction it begins holds its lock while the tool
    // writes.
    if (qEnvironmentVariableIsSet("ZORVA_TEST_SQL_BEFORE_WRITING")) {
        options.beforeWritingForTests = [](const QString &databasePath) {
            static sqlite3 *other = nullptr;
            if (sqlite3_open(databasePath.toUtf8().constData(), &other) == SQLITE_OK)
                sqlite3_exec(other, qgetenv("ZORVA_TEST_SQL_BEFORE_WRITING").constData(), nullptr, nullptr, nullptr);
        };
    }
    // And this: the tool sends itself SIGINT, as Ctrl-C would, at the moment
    // named: "writes" once the last node is written and on the disk, before
    // the summary; "report" once the report is written at the end.
    const QByteArray interruptAt = qgetenv("ZORVA_TEST_INTERRUPT_AT");
    if (interruptAt == "writes")
        options.afterWritingForTests = [] { std::raise(SIGINT); };
    if (interruptAt == "report")
        options.afterReportForTests = [] { std::raise(SIGINT); };
#endif
    CMigrationSequence sequence(console, options, environment);
    QTimer::singleShot(0, &sequence, &CMigrationSequence::slot_start);
    return application.exec();
}
