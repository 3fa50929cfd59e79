/*
 * Reads one user's sessions and nodes from an older and a current database, and turns what goes
 * wrong into a report entry, an error line and an exit code. Both readers follow one path: open a
 * snapshot, read the sessions, narrow them to the user's, read the nodes under those, end the
 * snapshot. After a failed read, readFailureCause classifies the failure for the report, and the
 * hint methods add what an administrator can act on. An empty optional lets the run go on; the
 * results then lie in the reference parameters.
 */
#include "app/NodeListing.h"

#include "app/Console.h"
#include "app/ExitCodes.h"
#include "app/RunOutput.h"
#include "app/Texts.h"
#include "app/Workspace.h"
#include "db/DatabaseChecks.h"
#include "db/HotJournal.h"
#include "migration/SessionNodeReader.h"
#include "persistence/SchemaNames.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

// The output is kept by reference and has to outlive this object; policy and name are moved into
// members of its own.
NodeListing::NodeListing(RunOutput &output, DatabasePolicy policy, QString userName, bool dryRun)
    : m_output(output)
    , m_policy(std::move(policy))
    , m_userName(std::move(userName))
    , m_dryRun(dryRun)
{
}

std::optional<int> NodeListing::refuseDamagedOlder(const QString &dbPath, const QString &selectedVersion)
{
    QString found;
    // Damaged alone ends the run here. Any other result, a check that could not run included,
    // passes on to the reading.
    if (checkIntegrity(dbPath, found, m_policy) != Integrity::Damaged)
        return std::nullopt;
    // The failure line goes out before the hint that refers to it, so the exit code is kept until
    // both are written.
    const int exitCode = m_output.fail(RunReport::Stage::Reading, QStringLiteral("integrity"),
                                       Texts::olderDatabaseDamaged(dbPath, found), kFailure);
    m_output.console().error(Texts::restoreOlderDatabaseHint(dbPath, selectedVersion));
    return exitCode;
}

std::optional<int> NodeListing::readUserNodes(SessionNodeReader &older, const QString &selectedVersion,
                                              ListedNodes &nodes, ListedNodes &unreadable)
{
    RunReport &report = m_output.report();
    const QString dbPath = older.database().path();
    // The sessions and the nodes from one committed state of the database;
    // the snapshot ends before a failure is looked into.
    older.beginSnapshot();
    // Covers an exit by exception between here and the explicit calls. Each normal path dismisses
    // the guard first, so the snapshot is not ended twice.
    auto endSnapshot = qScopeGuard([&older] { older.endSnapshot(); });
    HIntentList sessions;
    if (!older.readSessions(sessions)) {
        endSnapshot.dismiss();
        older.endSnapshot();
        // readFailureCause is an argument, so it runs before failInDialogue does anything. It has
        // to: it looks at the last line of output, which must still be the database layer's and
        // not this failure's own.
        m_output.failInDialogue(RunReport::Stage::Sessions, readFailureCause(dbPath), Texts::olderSessionsUnreadable(),
                                kFailure);
        hintUnreadable(dbPath);
        return kFailure;
    }
    const MigrationPlan::UserSessions oldSessions = MigrationPlan::sessionsOf(sessions, m_userName);
    report.setSourceSession(oldSessions.ids.join(QStringLiteral(", ")));
    // An empty first id stands for a user without a session. The sessions themselves were
    // readable, so the hint lists whose they are instead of examining the file.
    if (oldSessions.firstId.isEmpty()) {
        m_output.failInDialogue(RunReport::Stage::Sessions, QStringLiteral("no-session"),
                                Texts::noOlderSession(m_userName, selectedVersion), kFailure);
        hintSessionUsers(sessions, dbPath);
        return kFailure;
    }
    // Several sessions are no failure: the line names them, and the nodes under all of these ids
    // are read.
    if (oldSessions.ids.size() > 1)
        m_output.console().error(Texts::severalSessions(m_userName, oldSessions.ids.size(), dbPath, oldSessions.ids));
    report.setStage(RunReport::Stage::Reading);
    // Nodes that cannot be read whole are collected in unreadable and leave the read a success;
    // false means that the read as a whole failed and ends the run.
    const bool read = older.readNodes(oldSessions.ids, nodes, NodeForm::Packed, &unreadable);
    endSnapshot.dismiss();
    older.endSnapshot();
    if (!read)
        return m_output.failInDialogue(RunReport::Stage::Reading, readFailureCause(dbPath),
                                       Texts::olderNodesUnreadable(), kFailure);
    report.setListedNodes(nodes, unreadable);
    m_output.showNodeTable(nodes);
    return std::nullopt;
}

// Differs from the older database's reader in three ways: the nodes are read in Summary form, no
// list of unreadable nodes is asked for, and no table is shown. sessionsOfUser is filled before
// the check for a missing session, so it is set even when that check ends the run.
std::optional<int> NodeListing::readCurrentNodes(SessionNodeReader &current,
                                                 MigrationPlan::UserSessions &sessionsOfUser,
                                                 ListedNodes &currentNodes)
{
    RunReport &report = m_output.report();
    const QString currentPath = current.database().path();
    HIntentList sessions;
    report.setStage(RunReport::Stage::Sessions);
    // One committed state, as for the older database; the snapshot ends
    // before anything else opens the file, a check or a writer of this run.
    current.beginSnapshot();
    auto endSnapshot = qScopeGuard([&current] { current.endSnapshot(); });
    if (!current.readSessions(sessions)) {
        endSnapshot.dismiss();
        current.endSnapshot();
        m_output.failInDialogue(RunReport::Stage::Sessions, readFailureCause(currentPath),
                                Texts::currentSessionsUnreadable(), kFailure);
        hintUnreadable(currentPath);
        return kFailure;
    }
    sessionsOfUser = MigrationPlan::sessionsOf(sessions, m_userName);
    report.setCurrentSession(sessionsOfUser.firstId);
    if (sessionsOfUser.firstId.isEmpty()) {
        m_output.failInDialogue(RunReport::Stage::Sessions, QStringLiteral("no-session"),
                                Texts::noCurrentSession(m_userName, Workspace::kCurrentVersion), kFailure);
        // This advice goes to the output stream, while the hint after it goes to the error stream;
        // error flushes the output first, so the two keep this order.
        m_output.console().print(Texts::runProductOnce());
        hintSessionUsers(sessions, currentPath);
        return kFailure;
    }
    // Every session of the user counts: a node under any of them is there.
    report.setStage(RunReport::Stage::Reading);
    const bool read = current.readNodes(sessionsOfUser.ids, currentNodes, NodeForm::Summary);
    endSnapshot.dismiss();
    current.endSnapshot();
    if (!read)
        return m_output.failInDialogue(RunReport::Stage::Reading, readFailureCause(currentPath),
                                       Texts::currentNodesUnreadable(Workspace::kCurrentVersion), kFailure);
    return std::nullopt;
}

std::optional<int> NodeListing::recoverCurrent(const QString &currentPath, std::optional<QTemporaryDir> &folder,
                                               QString &readPath)
{
    // SQLite names the journal after the database with "-journal" added. The text gets the bare
    // file name: for /data/a.db that is a.db-journal.
    const QString held =
        Texts::unfinishedTransaction(currentPath, QFileInfo(currentPath + QStringLiteral("-journal")).fileName());
    QString error;
    // A real run repairs the file in place and leaves readPath and folder untouched, so the caller
    // goes on with the path it had.
    if (!m_dryRun) {
        if (HotJournal::rollBack(currentPath, error, m_policy)) {
            m_output.console().error(Texts::transactionRolledBack(held));
            return std::nullopt;
        }
        return m_output.fail(RunReport::Stage::Sessions, QStringLiteral("unreadable"),
                             Texts::rollBackFailed(held, error), kFailure);
    }
    // The copy holds the stored credentials: it goes into a folder only the
    // account can open, removed with it.
    folder.emplace();
    // Stays empty when the folder could not be made as well as when the recovery failed, so one
    // check below serves both, with error set by whichever step it was.
    QString copy;
    if (!folder->isValid())
        error = folder->errorString();
    else
        copy = HotJournal::recoveredCopy(currentPath, folder->path(), error, m_policy);
    if (copy.isEmpty())
        return m_output.fail(RunReport::Stage::Sessions, QStringLiteral("unreadable"),
                             Texts::dryRunCannotRecover(held, error), kFailure);
    m_output.console().error(Texts::dryRunReadsRecoveredCopy(held));
    // The copy lasts as long as the caller's folder object, whose destructor deletes it. A folder
    // local to this method would take the copy away on return.
    readPath = copy;
    return std::nullopt;
}

QString NodeListing::readFailureCause(const QString &databasePath) const
{
    // The database layer's last line: SQLite's own words for a statement
    // that gave up waiting for another program's lock.
    if (m_output.lastLineIsLockWait())
        return QStringLiteral("lock");
    QString reason;
    bool notADatabase = false;
    // A file that opens as a database but holds no readable sessions or
    // nodes is no ZORVA database either.
    if (readableDatabase(databasePath, reason, &notADatabase) || notADatabase)
        return QStringLiteral("not-a-database");
    return QStringLiteral("unreadable");
}

// Lists each name once, in the order of the sessions. Names are trimmed before they are compared,
// and case counts: "ann", " ann ", "" and "Ann" give ann, Ann.
void NodeListing::hintSessionUsers(const HIntentList &sessions, const QString &database)
{
    bool ok = false;
    QStringList users;
    QSet<QString> seen;
    for (const HSharedPtr &session : sessions) {
        const QString user = session->getString(SchemaNames::kUserNameMember, ok).trimmed();
        if (!user.isEmpty() && !seen.contains(user)) {
            seen.insert(user);
            users.append(user);
        }
    }
    m_output.console().error(Texts::sessionUsersHint(database, users));
}

void NodeListing::hintUnreadable(const QString &databasePath)
{
    QString reason;
    bool notADatabase = false;
    // The same test as in readFailureCause, so that the hint and the report's cause agree on what
    // is no database. The reason is passed on only where the file could not be read.
    if (readableDatabase(databasePath, reason, &notADatabase) || notADatabase)
        m_output.console().error(Texts::notADatabaseHint(databasePath));
    else
        m_output.console().error(Texts::unreadableHint(databasePath, reason));
}
