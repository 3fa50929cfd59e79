#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "app/RunChecks.h"
#include "db/CDBDatabase.h"
#include "migration/CredentialPolicy.h"
#include "migration/ListedNode.h"

class RunOutput;
class WriteEstimate;

// The checks of the current database before anything is written: a dry run
// asks them all and shows every answer; a real run with nodes to write stops
// at the first that fails, before its copy and before writing.
class WriteChecks
{
public:
    // backup: whether the run copies the database first (its room is
    // checked). credentials: whether the key is to be checked, and the key.
    WriteChecks(RunOutput &output, bool backup, CredentialPolicy credentials);

    // The checks of a dry run, each shown, and its last line; its exit code.
    // currentPath: the current database; current: where its content is read.
    // unreadable: the user's nodes that cannot be read whole and are not in
    // the current database, which the real run would fail.
    int dryRun(const QString &currentPath, const CDBDatabase &current, const ListedNodes &nodes,
               const ListedNodes &unreadable, const QString &currentFolder);
    // The checks of a real run with nodes to write, each waiting up to
    // busyTimeoutMs for a lock; kSuccess, or (with the line of the first
    // that failed) the exit code of a run that must not write.
    int beforeWriting(const CDBDatabase &current, const ListedNodes &nodes, qint64 busyTimeoutMs);

private:
    // The checks in the order they are asked: of the current database at
    // currentPath, whose content is read from current, waiting up to waitMs
    // for a lock.
    std::vector<std::function<RunChecks::Result()>> checks(const QString &currentPath, const CDBDatabase &current,
                                                           qint64 waitMs, const WriteEstimate &writes,
                                                           bool dryRun) const;
    // The dry run's check that the nodes can all be read whole.
    static RunChecks::Result readWhole(const ListedNodes &unreadable);
    // The exit code of a run that a check stopped: 75 when trying again
    // later may pass it, -1 otherwise.
    static int failedCheckExitCode(const RunChecks::Result &result);
    // The line on standard error for the credential key's check when the
    // stored values it found could not tell (none has the cipher text's form).
    void warnIfKeyNotChecked(const RunChecks::Result &result);

    RunOutput &m_output;
    bool m_backup;
    CredentialPolicy m_credentials;
};
