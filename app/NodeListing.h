#pragma once

#include <QString>
#include <QTemporaryDir>

#include <optional>

#include "db/DatabasePolicy.h"
#include "migration/ListedNode.h"
#include "migration/MigrationPlan.h"
#include "persistence/CHIntent.h"

class RunOutput;
class SessionNodeReader;

// The reading half of a run: the user's sessions and nodes in the older
// database and in the current one, each refused with its line when it
// cannot be read, and a current database left mid-transaction by the
// product recovered (or, in a dry run, read as it will be once recovered).
// Each step gives none when the run goes on, or the exit code of a run that
// must end there.
class NodeListing
{
public:
    // policy: how the checks and the recovery open the databases.
    NodeListing(RunOutput &output, DatabasePolicy policy, QString userName, bool dryRun);

    // Refuses an older database that SQLite's integrity check finds damaged
    // (a writer that died mid-transaction with its journal lost, say), before
    // anything is read from it, with the line naming the problem and the hint
    // to restore it. One the check cannot run on is left to the reading,
    // which says why.
    std::optional<int> refuseDamagedOlder(const QString &dbPath, const QString &selectedVersion);
    // The user's nodes in the older database, shown; those that cannot be
    // read whole go to unreadable.
    std::optional<int> readUserNodes(SessionNodeReader &older, const QString &selectedVersion, ListedNodes &nodes,
                                     ListedNodes &unreadable);
    // The user's sessions and nodes in the current database.
    std::optional<int> readCurrentNodes(SessionNodeReader &current, MigrationPlan::UserSessions &sessionsOfUser,
                                        ListedNodes &currentNodes);
    // A hot journal beside the current database (ZORVA ended in the middle
    // of a transaction): a real run rolls it back as SQLite does, before it
    // reads or copies the database; a dry run, which changes nothing, reads
    // a private copy rolled back in folder instead, whose path goes to
    // readPath. Both say so on the error stream.
    std::optional<int> recoverCurrent(const QString &currentPath, std::optional<QTemporaryDir> &folder,
                                      QString &readPath);

private:
    // The report's cause for a database whose sessions or nodes could not
    // be read just now: "lock", "not-a-database" or "unreadable".
    QString readFailureCause(const QString &databasePath) const;
    // After a failed session look-up: which users do have sessions there.
    void hintSessionUsers(const HIntentList &sessions, const QString &database);
    // After a database could not be read: why, as far as can be told (the
    // system's reason, an I/O error, or a file that is no ZORVA database).
    void hintUnreadable(const QString &databasePath);

    RunOutput &m_output;
    DatabasePolicy m_policy;
    QString m_userName;
    bool m_dryRun;
};
