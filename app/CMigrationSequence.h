#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include "app/RunEnvironment.h"
#include "app/RunOptions.h"
#include "app/RunOutput.h"
#include "app/Workspace.h"
#include "app/WriteSafety.h"
#include "migration/CredentialPolicy.h"
#include "migration/ListedNode.h"
#include "migration/MigrationPlan.h"
#include "migration/NodeSaver.h"
#include "platform/InterruptGuard.h"

class ClassStructureCache;
class Console;

// The driver of one run: it keeps the order of the steps, and each step is a
// class of its own: the choice of the database to migrate from
// (SourceChoice), the product's start when the current version has no
// database (ProductStart), the reading of both databases (NodeListing), the
// checks before writing (WriteChecks), the run lock and the copy
// (WriteSafety), the writes (NodeSaver) and --restore (RestoreRun). What
// they say goes through the run's output (RunOutput), which keeps the report.
// slot_start performs the run once and ends the event loop with the run's
// exit code.
class CMigrationSequence : public QObject
{
    Q_OBJECT
public:
    // environment: what the run takes from outside the command line.
    CMigrationSequence(Console &console, RunOptions options, RunEnvironment environment);
    ~CMigrationSequence() override;

    // The whole run, with its report when one is asked for; its exit code.
    int run();
    // For a command line refused with the line reason, whose options (as
    // far as they could be read) this run was given: the report of the
    // refusal, when --report could be read and its file may be written.
    // kUsageError.
    int refusedCommandLine(const QString &reason);
    // How the run's databases wait for a lock and where the database layer's
    // texts go: on this driver's console.
    const DatabasePolicy &databasePolicy() const { return m_dbPolicy; }

public slots:
    // Runs the migration and ends the event loop with its exit code.
    void slot_start();

private:
    // The steps of the run; run() adds the report around them.
    int runSteps();
    // What is known before anything is read, for the report: the user, and
    // the workspace and its current database when the command line or the
    // environment names them.
    void identifyRun();
    // The database to migrate from as the command line names it; none when
    // a menu is still to choose it.
    std::optional<QString> olderDatabaseOfOptions() const;
    // The folder named by --workspace, or ZORVA in the system's temporary
    // directory; false (with the hint) when no temporary directory is known.
    bool findWorkspace();
    // Reads the key the product shares for stored credentials; false (with
    // the message) when one is set but malformed.
    bool loadKey();
    // False (with the message) when the chosen version needs credentials
    // re-encrypted and no key is configured, before any database is opened.
    bool keyAvailableFor(const QString &selectedVersion);
    // Refuses a database path that names something other than a regular
    // file (a FIFO, whose open would block, a folder, a device) before
    // anything opens it: the exit code, with the line naming it. what: how
    // the line names the database.
    std::optional<int> refuseIrregularDatabase(const QString &path, const QString &what);
    // The migration proper: sessions, nodes, duplicates, checks, the copy,
    // writing, summary.
    int migrate(const QString &selectedVersion, const QString &dbPath);
    // Switches the current database to WAL and writes the nodes into it,
    // attached to the user's first current session.
    SaveResult writeNodes(ClassStructureCache &currentStructures, const MigrationPlan::UserSessions &currentSessions,
                          const ListedNodes &nodes);

    RunOptions m_options;
    RunEnvironment m_environment;
    RunOutput m_output;
    // How every database of the run waits for a lock, and where the database
    // layer's texts go.
    DatabasePolicy m_dbPolicy;
    WriteSafety m_safety;
    // The product user whose nodes are migrated.
    QString m_userName;
    Workspace m_workspace;
    CredentialPolicy m_credentials;
    bool m_keyConfigured = false;
    // From the copy made before writing to the sequence's end, an interrupt
    // only asks the run to stop (see migrate).
    std::optional<InterruptGuard> m_deferredInterrupts;
};
