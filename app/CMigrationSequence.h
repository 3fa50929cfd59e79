#pragma once

#include <QDir>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "app/ProductRunner.h"
#include "app/RunChecks.h"
#include "app/RunOptions.h"
#include "app/RunReport.h"
#include "app/Workspace.h"
#include "db/DatabasePolicy.h"
#include "migration/CredentialPolicy.h"
#include "migration/ListedNode.h"
#include "migration/MigrationPlan.h"
#include "migration/NodeSaver.h"
#include "migration/MigrationOutput.h"
#include "persistence/MemberTypes.h"

class CDBDatabase;
class ClassStructureCache;
class Console;
class SessionNodeReader;
class RunLock;
class WriteEstimate;

// The versions that stored credentials in the older, weak form.
extern const QStringList legacyVersions;

// The driver of one run: the console dialogue, the product's start when the
// current version has no database (through ProductRunner), the credential
// key, the choice of the database to migrate from (among what the Workspace
// offers) and the summary. Session matching and duplicate removal are the
// MigrationPlan's, the record work is the SessionNodeReader's (one per
// database) and the NodeSaver's; the driver prints what they report, on the
// console it is given (the database layer's lines included, for as long as
// the driver lives). slot_start performs the run once and ends the event
// loop with the run's exit code: 0, -1 (255) or 1.
class CMigrationSequence : public QObject, public MigrationOutput
{
    Q_OBJECT
public:
    explicit CMigrationSequence(Console &console, RunOptions options = {});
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
    void nodeWritten(qsizetype index, qint64 newId) override;
    void nodeFailed(qsizetype index, const QString &reason) override;
    void nodeLeftOut(qsizetype index) override;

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
    // Refuses a report file that must not be written (a database of the
    // run, a folder, a file that is no report of this tool): kUsageError
    // with the line saying why, and no report is written from then on.
    // olderDatabase: the database to migrate from, when known.
    std::optional<int> refuseReportFile(const std::optional<QString> &olderDatabase);
    // The database to migrate from as the command line names it; none when
    // a menu is still to choose it.
    std::optional<QString> olderDatabaseOfOptions() const;
    // The report's cause for a database whose sessions or nodes could not
    // be read just now: "lock", "not-a-database" or "unreadable".
    QString readFailureCause(const QString &databasePath) const;
    // Writes the report as the run starts: none of an earlier run is left to
    // be mistaken for this one's. The exit code of a report that cannot be
    // written, with the line saying why.
    std::optional<int> startReport();
    // Writes the report with the exit code; a report that cannot be written
    // is said as an error line, and the exit code stays the run's.
    int finishReport(int exitCode);
    // A node table, unless --quiet leaves it out; the progress line goes first.
    void showNodeTable(const ListedNodes &nodes);
    // Starts and stops the product once when the current version has no
    // database yet: kSuccess, or the exit code of a run that must end (with
    // the message).
    int ensureCurrentDatabase(const QDir &currentDir, const QDir &productDir);
    // Whether --from and --database (when given) name what the menus could
    // offer once the product has made the current database; false with the
    // usage error's line.
    bool answersCanBeOffered();
    // What a menu (or the option that answers it) gave: the choice, or the
    // exit code of a run that ends there (kUsageError for an answer the menu
    // would not offer, -1 at the end of input), its line printed.
    using Selection = std::variant<QString, int>;
    // The versions the menu offers; a version folder the account cannot read
    // is named on the error stream, once a run, with the system's reason.
    QStringList discoverVersions();
    // The version folder's name.
    Selection selectVersion(const QStringList &versions);
    // The absolute path of the database file to migrate from.
    Selection selectSourceDatabase(const QString &selectedVersion);
    bool findWorkspace();
    // Reads the key the product shares for stored credentials; false (with
    // the message) when one is set but malformed.
    bool loadKey();
    // False (with the message) when the chosen version needs credentials
    // re-encrypted and no key is configured, before any database is opened.
    bool keyAvailableFor(const QString &selectedVersion) const;
    // The migration proper: sessions, nodes, duplicates, writing, summary.
    int migrate(const QString &userName, const QDir &currentDir, const QString &selectedVersion,
                const QString &dbPath);
    // Refuses an older database that SQLite's integrity check finds damaged
    // (a writer that died mid-transaction with its journal lost, say), before
    // anything is read from it: the exit code, with the line naming the
    // problem and the hint to restore it. One the check cannot run on is left
    // to the reading, which says why.
    std::optional<int> refuseDamagedOlder(const QString &dbPath, const QString &selectedVersion);
    // The user's nodes in the older database, shown; none, or the exit code
    // of a run that must end (with the message).
    std::optional<int> readUserNodes(SessionNodeReader &older, const QString &userName,
                                     const QString &selectedVersion, ListedNodes &nodes, ListedNodes &unreadable);
    // The user's sessions and nodes in the current database; the same.
    std::optional<int> readCurrentNodes(SessionNodeReader &current, const QString &userName,
                                        MigrationPlan::UserSessions &sessionsOfUser, ListedNodes &currentNodes);
    // A hot journal beside the current database (ZORVA ended in the middle
    // of a transaction): a real run rolls it back as SQLite does, before it
    // reads or copies the database; a dry run, which changes nothing, reads
    // a private copy rolled back in folder instead, whose path goes to
    // readPath. Both say so on the error stream. None, or the exit code of a
    // run that must end (with the line saying why).
    std::optional<int> recoverCurrent(const QString &currentPath, std::optional<QTemporaryDir> &folder,
                                      QString &readPath);
    // The checks before writing, in the order they are asked: of the current
    // database at currentPath, whose content is read from current.
    std::vector<std::function<RunChecks::Result()>> runChecks(const QString &currentPath, const CDBDatabase &current,
                                                              qint64 waitMs, const WriteEstimate &writes) const;
    // The checks of a dry run, each shown, and its last line; its exit code.
    // unreadable: the user's nodes that cannot be read whole and are not in
    // the current database, which the real run would fail.
    int dryRun(const QString &currentPath, const CDBDatabase &current, const ListedNodes &nodes,
               const ListedNodes &unreadable);
    // The dry run's check that the nodes can all be read whole.
    static RunChecks::Result readWhole(const ListedNodes &unreadable);
    // The checks of a real run with nodes to write; kSuccess, or (with the
    // line of the first that failed) the exit code of a run that must not
    // write.
    int checkBeforeWriting(const CDBDatabase &current, const ListedNodes &nodes);
    // The exit code of a run that a check stopped: 75 when trying again
    // later may pass it, -1 otherwise.
    static int failedCheckExitCode(const RunChecks::Result &result);
    // The line on standard error for the credential key's check when the
    // stored values it found could not tell (none has the cipher text's form).
    void warnIfKeyNotChecked(const RunChecks::Result &result);
    // Switches the current database to WAL and writes the nodes into it,
    // attached to the user's first current session.
    SaveResult writeNodes(const QString &currentPath, ClassStructureCache &currentStructures,
                          const MigrationPlan::UserSessions &currentSessions, const ListedNodes &nodes);
    // The lines that say what was written, counted from the report's
    // outcomes; the run's exit code.
    int summarize(const SaveResult &saved, const QString &currentPath);
    // After a failed session look-up: which users do have sessions there.
    void hintSessionUsers(const HIntentList &sessions, const QString &database);
    // The value of --from or --database checked against what the menu would
    // offer; none (with the error line listing the offer) when it is not.
    std::optional<QString> offered(const QString &value, const QStringList &offer, const QString &what);
    // Copies the current database beside it before the first write; false
    // (with the reason) when the copy cannot be made.
    bool backUp(const QString &databasePath);
    // Takes the migration lock of the database: kSuccess, or the exit code
    // of a run that must end (another run holds it, or it cannot be made),
    // with the line saying why.
    int takeLock(RunLock &lock, const QString &databasePath);
    // Refuses a database path that names something other than a regular
    // file (a FIFO, whose open would block, a folder, a device) before
    // anything opens it: the exit code, with the line naming it. what: how
    // the line names the database.
    std::optional<int> refuseIrregularDatabase(const QString &path, const QString &what);
    // After a database could not be read: why, as far as can be told (the
    // system's reason, an I/O error, or a file that is no ZORVA database).
    void hintUnreadable(const QString &databasePath);
    // The line for writes ended by an error of the current database's
    // storage.
    QString storageErrorLine(const DbError &error, const QString &databasePath) const;
    // --restore: puts the copy back into the current database beside it;
    // the exit code.
    int restore(const QString &copy);
    // Removes, saying so, the copies of the database that a killed run left
    // unfinished; only while the run lock is held.
    void removeUnfinishedCopiesOf(const QString &databasePath);

    Console &m_console;
    RunOptions m_options;
    // Starts the product when the current version has no database.
    ProductRunner m_product;
    RunReport m_report;
    // How every database of the run waits for a lock, and where the database
    // layer's texts go: the console, in order with the dialogue.
    DatabasePolicy m_dbPolicy;
    // The report's file was refused: it is not written.
    bool m_reportRefused = false;
    // The product user whose nodes are migrated.
    QString m_userName;
    // The last line printed since the node in hand began: for the report,
    // why it failed.
    QString m_nodeLine;

    QString m_currentVersion;
    Workspace m_workspace;
    CredentialPolicy m_credentials;
    bool m_keyConfigured = false;
    // The unreadable version folders already named.
    QSet<QString> m_namedUnreadable;
};
