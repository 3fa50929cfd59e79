#pragma once

#include <QString>

#include <optional>

#include "app/RunReport.h"
#include "db/DatabasePolicy.h"
#include "migration/ListedNode.h"
#include "migration/MigrationOutput.h"

class Console;
struct SaveResult;

// The run's side of the console and its report: what the readers and the
// saver say goes to the console (the dialogue on its output, the rest on its
// error stream, progress in place), each node's outcome to the report, and
// the summary is counted from those outcomes, so that the summary and the
// report cannot disagree. Also the report's file: refused when it would
// overwrite a database of the run, written as the run starts and as it ends.
class RunOutput : public MigrationOutput
{
public:
    RunOutput(Console &console, const std::optional<QString> &reportPath, bool quiet);

    Console &console() { return m_console; }
    RunReport &report() { return m_report; }
    const RunReport &report() const { return m_report; }

    // MigrationOutput: the dialogue on the console's output, the rest on its
    // error stream.
    void message(const QString &line) override;
    void problem(const QString &line) override;
    // The database layer's line for it, through the console as the layer's
    // own lines go, and the line that tells the report why a node failed.
    void statementFailed(const QString &prefix, const DbError &error) override;
    // "node i of N" on the console's progress line.
    void progress(qsizetype current, qsizetype total) override;
    // "reading node i of N", the same way; gone once the last row is read.
    void readingProgress(qsizetype current, qsizetype total) override;
    // Each node's outcome goes to the report.
    void nodeOutcome(qsizetype index, const NodeOutcome &outcome) override;

    // How the run's databases wait for a lock (busyTimeoutMs, and a wait
    // is said on the error stream after lockNoticeAfterMs) and where the
    // database layer's texts go: on this console, in order with the
    // dialogue, each starting on a clean line and telling the report why a
    // node failed.
    DatabasePolicy databasePolicy(qint64 busyTimeoutMs, qint64 lockNoticeAfterMs);
    // Whether the last line printed was SQLite's for a statement that gave
    // up waiting for another program's lock.
    bool lastLineIsLockWait() const;

    // A node table, unless --quiet leaves it out; the progress line goes
    // first.
    void showNodeTable(const ListedNodes &nodes);

    // A run that ends here: line on the error stream (or, for the lines the
    // dialogue always had, on the output), the report's failure; exitCode.
    int fail(RunReport::Stage stage, const QString &cause, const QString &line, int exitCode);
    int failInDialogue(RunReport::Stage stage, const QString &cause, const QString &line, int exitCode);

    // Refuses a report file that must not be written (a database of the run,
    // a folder, a file that is no report of this tool): kUsageError with the
    // line saying why, and no report is written from then on. olderDatabase:
    // the database to migrate from, when known.
    std::optional<int> refuseReportFile(const std::optional<QString> &olderDatabase);
    // Writes the report as the run starts: none of an earlier run is left to
    // be mistaken for this one's. The exit code of a report that cannot be
    // written, with the line saying why.
    std::optional<int> startReport();
    // Writes the report with the exit code; a report that cannot be written
    // is said as an error line, and the exit code stays the run's.
    int finishReport(int exitCode);
    // For the signal's thread: the report says the run was interrupted.
    void finishInterrupted(int signalNumber);

    // The lines that say what was written into the current database
    // (currentPath, of the folder currentFolder), counted from the report's
    // outcomes; the run's exit code. interrupted: an interrupt came while
    // the nodes were written (saved says whether it stopped any).
    int summarize(const SaveResult &saved, bool interrupted, const QString &currentPath,
                  const QString &currentFolder);

private:
    // The line for writes ended by an error of the current database's
    // storage.
    static QString storageErrorLine(const DbError &error, const QString &databasePath, const QString &currentFolder);

    Console &m_console;
    const bool m_quiet;
    RunReport m_report;
    // The report's file was refused: it is not written.
    bool m_reportRefused = false;
    // The last line printed, the database layer's included, since a node
    // began to be written: whether a reading gave up on a lock.
    QString m_lastLine;
};
