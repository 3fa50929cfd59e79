#include "app/WriteChecks.h"

#include "app/Console.h"
#include "app/ExitCodes.h"
#include "app/RunOutput.h"
#include "app/Texts.h"
#include "app/WriteEstimate.h"
#include "migration/StoredCredentials.h"

namespace {

// A dry run asks for the current database's write lock this long: long
// enough for a write in progress to end, short of the real run's wait.
constexpr qint64 kDryRunLockWaitMs = 3000;
// The stored credentials the key is tried on.
constexpr int kCredentialSamples = 5;

// The report's cause for a check that failed: its machine name.
QString checkCause(const RunChecks::Result &result)
{
    return result.key.isEmpty() ? QStringLiteral("check") : result.key;
}

} // namespace

WriteChecks::WriteChecks(RunOutput &output, bool backup, CredentialPolicy credentials)
    : m_output(output)
    , m_backup(backup)
    , m_credentials(std::move(credentials))
{
}

// What the run needs of the current database, each asked without changing
// it when it is called: writable, not locked by another program (waiting up
// to waitMs), undamaged, room on its disk for the copy and the writes, and,
// for a version whose credentials are re-encrypted, the product's key.
std::vector<std::function<RunChecks::Result()>> WriteChecks::checks(const QString &currentPath,
                                                                    const CDBDatabase &current, qint64 waitMs,
                                                                    const WriteEstimate &writes, bool dryRun) const
{
    const RunChecks checks(currentPath, current.policy(), current.path());
    std::vector<std::function<RunChecks::Result()>> list{
        [checks] { return checks.writable(); },
        [checks, waitMs] { return checks.unlocked(waitMs); },
        [checks] { return checks.integrity(); },
        [checks, backup = m_backup, writes] { return checks.freeSpace(backup, writes); },
    };
    // A real run holds the run lock already; a dry run only asks about it.
    if (dryRun)
        list.insert(list.begin(), [checks] { return checks.noOtherRun(); });
    if (m_credentials.reencrypt)
        list.push_back([current, key = m_credentials.keyText] {
            return RunChecks::credentialKey(StoredCredentials::read(current.connect(), kCredentialSamples), key);
        });
    return list;
}

// A dry run shows every answer, and asks besides whether every node can be
// read whole: the real run fails those that cannot.
int WriteChecks::dryRun(const QString &currentPath, const CDBDatabase &current, const ListedNodes &nodes,
                        const ListedNodes &unreadable, const QString &currentFolder)
{
    QList<RunChecks::Result> results;
    for (const auto &check : checks(currentPath, current, kDryRunLockWaitMs, WriteEstimate(current, nodes), true))
        results.append(check());
    results.append(readWhole(unreadable));
    const RunChecks::Result *failed = nullptr;
    Console &console = m_output.console();
    for (const RunChecks::Result &result : results) {
        console.print(result.line());
        warnIfKeyNotChecked(result);
        m_output.report().addCheck(result.name, result.ok,
                                   result.checked ? result.detail : QStringLiteral("not checked: ") + result.detail,
                                   result.key);
        if (!result.ok && !failed)
            failed = &result;
    }
    if (failed) {
        m_output.report().setFailure(RunReport::Stage::Checks, checkCause(*failed), failed->detail);
        console.print(Texts::dryRunWouldFail(nodes.size(), currentFolder, failed->detail));
        return failedCheckExitCode(*failed);
    }
    console.print(Texts::dryRunPassed(nodes.size(), currentFolder));
    return kSuccess;
}

// Its room is checked against the dry run's estimate of the writes: a run
// that passes one passes the other.
int WriteChecks::beforeWriting(const CDBDatabase &current, const ListedNodes &nodes, qint64 busyTimeoutMs)
{
    for (const auto &check : checks(current.path(), current, busyTimeoutMs, WriteEstimate(current, nodes), false)) {
        const RunChecks::Result result = check();
        warnIfKeyNotChecked(result);
        if (!result.ok) {
            m_output.report().setFailure(RunReport::Stage::Checks, checkCause(result), result.detail);
            m_output.console().error(result.line());
            return failedCheckExitCode(result);
        }
    }
    return kSuccess;
}

// A lock another program kept past the wait is "try again later", as the run
// lock of another run is; every other failed check needs the set-up mended.
int WriteChecks::failedCheckExitCode(const RunChecks::Result &result)
{
    return result.retryLater ? kAnotherRun : kFailure;
}

// A node of the user that cannot be read whole is not written: the real run
// counts it failed, so a dry run cannot pass it.
RunChecks::Result WriteChecks::readWhole(const ListedNodes &unreadable)
{
    RunChecks::Result result{Texts::readWholeCheck(), unreadable.isEmpty(), QString(),
                             QStringLiteral("unreadable-nodes")};
    if (result.ok)
        return result;
    QStringList named;
    for (const ListedNode &node : unreadable)
        named.append(Texts::unreadableNode(node.ip, node.nodeId));
    result.detail = Texts::unreadableNodes(unreadable.size(), named);
    return result;
}

// Stored values that could not tell let the run go on, but not silently. A
// current database with no credentials at all (the first migration into it)
// is the usual case, and is only shown as not checked by a dry run.
void WriteChecks::warnIfKeyNotChecked(const RunChecks::Result &result)
{
    if (!result.checked && result.passedOver > 0)
        m_output.console().error(Texts::keyNotChecked(result.detail));
}
