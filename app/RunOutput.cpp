/*
 * Sends the texts of a run to the console and the outcomes of its nodes to the report, then
 * derives the closing lines and the exit code from that report. m_lastLine links the two:
 * progress() empties it as a node begins, the printing methods and the database layer's observer
 * fill it, and lastLineIsLockWait() reads it. refuseReportFile() belongs before startReport(),
 * which writes the file without asking whether it may. nodeOutcome() must have recorded the nodes
 * before summarize() counts them, and finishReport() or finishInterrupted() closes the report.
 */
#include "app/RunOutput.h"

#include "app/Console.h"
#include "app/ExitCodes.h"
#include "app/NodeTable.h"
#include "app/ReportFile.h"
#include "app/Texts.h"
#include "db/DbMessages.h"
#include "migration/NodeSaver.h"

#include <QFileInfo>
#include <QStorageInfo>

RunOutput::RunOutput(Console &console, const std::optional<QString> &reportPath, bool quiet)
    : m_console(console)
    , m_quiet(quiet)
    , m_report(reportPath)
{
}

void RunOutput::message(const QString &line)
{
    m_console.clearProgress();
    // Trimmed because lastLineIsLockWait() compares the end of the line, which a trailing line
    // break would spoil.
    m_lastLine = line.trimmed();
    m_console.print(line);
}

void RunOutput::problem(const QString &line)
{
    m_console.clearProgress();
    m_lastLine = line.trimmed();
    m_console.error(line);
}

void RunOutput::statementFailed(const QString &prefix, const DbError &error)
{
    // The bytes go to the console as the database layer words them; only the remembered line is
    // decoded and trimmed.
    const QByteArray text = DbMessages::statementErrorText(prefix, error);
    m_console.clearProgress();
    m_lastLine = QString::fromUtf8(text).trimmed();
    m_console.write(text);
}

void RunOutput::progress(qsizetype current, qsizetype total)
{
    // A node begins: what was printed before is not about it.
    m_lastLine.clear();
    m_console.showProgress(Texts::writingProgress(current, total));
}

void RunOutput::readingProgress(qsizetype current, qsizetype total)
{
    // The last row is about to be read: what follows the reading (a table,
    // a warning) starts on a clean line.
    if (current >= total) {
        m_console.clearProgress();
        return;
    }
    m_console.showProgress(Texts::readingProgress(current, total));
}

void RunOutput::nodeOutcome(qsizetype index, const NodeOutcome &outcome)
{
    switch (outcome.kind) {
    case NodeOutcome::Kind::Written:
        m_report.nodeWritten(index, outcome.newId);
        break;
    case NodeOutcome::Kind::Failed:
        m_report.nodeFailed(index, outcome.reason);
        break;
    case NodeOutcome::Kind::LeftOut:
        m_report.nodeLeftOut(index);
        break;
    }
}

DatabasePolicy RunOutput::databasePolicy(qint64 busyTimeoutMs, qint64 lockNoticeAfterMs)
{
    DatabasePolicy policy;
    policy.setBusyTimeoutMs(busyTimeoutMs);
    policy.setLockNoticeAfterMs(lockNoticeAfterMs);
    // The callbacks hold this object's address, so the RunOutput must outlive every use of the
    // policy. The observer only remembers the line and clears the progress; the sink does the
    // writing.
    policy.setObserver([this](const QString &line) {
        m_console.clearProgress();
        m_lastLine = line;
    });
    policy.setSink([this](const QByteArray &text) { m_console.write(text); });
    policy.setLockWaitListener([this](const QString &database) { problem(Texts::lockWaitNotice(database)); });
    return policy;
}

bool RunOutput::lastLineIsLockWait() const
{
    // SQLite's texts for SQLITE_BUSY and SQLITE_LOCKED. Only the end is compared, so whatever
    // stands before the "::" does not matter.
    return m_lastLine.endsWith(QLatin1String(":: database is locked"))
           || m_lastLine.endsWith(QLatin1String(":: database table is locked"));
}

void RunOutput::showNodeTable(const ListedNodes &nodes)
{
    // Cleared under --quiet too, so that the next line starts clean either way.
    m_console.clearProgress();
    if (!m_quiet)
        printNodeTable(m_console, nodes);
}

// The printed line is also the reason in the report, so both say the same. The progress line is
// left alone here; summarize() clears it before it calls this.
int RunOutput::fail(RunReport::Stage stage, const QString &cause, const QString &line, int exitCode)
{
    m_console.error(line);
    m_report.setFailure(stage, cause, line);
    return exitCode;
}

int RunOutput::failInDialogue(RunReport::Stage stage, const QString &cause, const QString &line, int exitCode)
{
    m_report.setFailure(stage, cause, line);
    m_console.print(line);
    return exitCode;
}

std::optional<int> RunOutput::refuseReportFile(const std::optional<QString> &olderDatabase)
{
    // A refusal is said once: later calls return none, which then does not mean that the file was
    // accepted.
    if (!m_report.active() || m_reportRefused)
        return std::nullopt;
    const ReportFile file(m_report.path());
    QString why;
    // Named first: a database is also no report, but this says more.
    const QString current = m_report.currentDatabase();
    if (!current.isEmpty() && file.isSameFileAs(current))
        why = Texts::isTheCurrentDatabase(current);
    else if (olderDatabase && file.isSameFileAs(*olderDatabase))
        why = Texts::isTheOlderDatabase(*olderDatabase);
    else
        why = file.refusal();
    if (why.isEmpty())
        return std::nullopt;
    // From here on finishReport() leaves the refused file alone.
    m_reportRefused = true;
    m_console.error(Texts::reportNotWritten(m_report.path(), why));
    return kUsageError;
}

std::optional<int> RunOutput::startReport()
{
    if (!m_report.active())
        return std::nullopt;
    QString error;
    if (m_report.write(error))
        return std::nullopt;
    m_console.error(Texts::reportCannotBeWritten(m_report.path(), error));
    return kUsageError;
}

// Returns the code it was given, whatever becomes of the report, so a caller can end with this
// call.
int RunOutput::finishReport(int exitCode)
{
    QString error;
    if (m_report.active() && !m_reportRefused && !m_report.finish(exitCode, error))
        m_console.error(Texts::reportWriteFailed(m_report.path(), error));
    return exitCode;
}

void RunOutput::finishInterrupted(int signalNumber)
{
    // The error is dropped: nothing is printed from the signal's thread.
    QString error;
    if (m_report.active())
        static_cast<void>(m_report.finishInterrupted(signalNumber, error));
}

// Nothing is reported migrated before it is on the disk. The numbers are
// the report's outcomes counted: the summary and the report say the same.
int RunOutput::summarize(const SaveResult &saved, bool interrupted, const QString &currentPath,
                         const QString &currentFolder)
{
    m_console.clearProgress();
    const RunReport::Totals totals = m_report.totals();
    // After a lock or a storage error, the nodes not tried failed with it.
    const bool writesFailed = saved.stoppedByLock || saved.storageError.failed();
    // With 6 nodes migrated, 1 failed and 3 not tried, a lock or storage error makes this 4.
    // Without one it stays 1, and an interrupt reports the 3 separately.
    const int failed = totals.failed + (writesFailed ? totals.notTried : 0);
    QString cause;
    QString reason;
    if (saved.stoppedByLock) {
        reason = Texts::stayedLocked(currentFolder);
        m_console.error(reason);
        cause = QStringLiteral("lock");
    } else if (saved.storageError.failed()) {
        reason = storageErrorLine(saved.storageError, currentPath, currentFolder);
        m_console.error(reason);
        cause = saved.storageError.isDiskFull() ? QStringLiteral("storage-full") : QStringLiteral("storage");
    }
    // Returns before the line of success, since nodes that were not synced must not be called
    // migrated.
    if (saved.syncFailed)
        return fail(RunReport::Stage::Writing, QStringLiteral("sync"), Texts::notSynced(totals.migrated, currentFolder),
                    kFailure);
    m_console.print(Texts::successfullyMigrated(totals.migrated, currentFolder));
    const QString failedLine = Texts::failedToMigrate(failed, currentFolder);
    if (failed > 0)
        m_console.print(failedLine);
    // An interrupt outranks failed nodes: their line has been printed above, but the report's
    // cause and the exit code are the interrupt's, even when no node was left untried.
    if (interrupted)
        return fail(RunReport::Stage::Writing, QStringLiteral("interrupt"), Texts::interrupted(totals.notTried),
                    kInterrupted);
    if (failed == 0)
        return kSuccess;
    // No cause so far means that neither a lock nor the storage ended the writes: nodes failed one
    // by one, and the printed count serves as the reason.
    if (cause.isEmpty()) {
        cause = QStringLiteral("failed-nodes");
        reason = failedLine;
    }
    m_report.setFailure(RunReport::Stage::Writing, cause, reason);
    return kFailure;
}

QString RunOutput::storageErrorLine(const DbError &error, const QString &databasePath, const QString &currentFolder)
{
    const QString folder = QFileInfo(databasePath).absolutePath();
    QString cause = error.codeText();
    // A full disk is explained by the room left on it, given as 0 when the volume cannot be
    // queried; other errors keep their code's text.
    if (error.isDiskFull()) {
        const QStorageInfo storage(folder);
        cause = Texts::diskFull(folder, storage.isValid() ? storage.bytesAvailable() : 0);
    }
    return Texts::writingFailed(currentFolder, cause);
}
