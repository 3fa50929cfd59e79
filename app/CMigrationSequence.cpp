#include "app/CMigrationSequence.h"

#include <QCoreApplication>
#include <QFile>

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/ExitCodes.h"
#include "app/Hints.h"
#include "app/NodeTable.h"
#include "app/ProductRunner.h"
#include "app/ReportFile.h"
#include "app/RunChecks.h"
#include "app/RunLock.h"
#include "app/WriteEstimate.h"
#include "app/Version.h"
#include "app/Workspace.h"
#include "crypto/CredentialKey.h"
#include "db/CDBConnection.h"
#include "db/CDBDatabase.h"
#include "db/CDBStatement.h"
#include "db/DbMessages.h"
#include "db/DatabaseChecks.h"
#include "db/DatabaseCopy.h"
#include "db/HotJournal.h"
#include "db/WriteLockProbe.h"
#include "migration/ClassStructureCache.h"
#include "migration/NodeSaver.h"
#include "migration/SessionNodeReader.h"
#include "migration/StoredCredentials.h"
#include "migration/MigrationPlan.h"
#include "persistence/CHIntent.h"
#include "persistence/SchemaNames.h"
#include "platform/InterruptEnding.h"
#include "platform/InterruptGuard.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"
#include "platform/ShownText.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

#include <algorithm>
#include <functional>

const QStringList legacyVersions = {
    QStringLiteral("6_0_1_0"), QStringLiteral("6_2_0_0"), QStringLiteral("6_3_0_0"),
    QStringLiteral("6_3_1_0"), QStringLiteral("6_4_0_0"), QStringLiteral("6_5_0_0"),
};

namespace {

const QString kProductVersion = QStringLiteral(ZORVA_PRODUCT_VERSION);
// What the copies of the current database are named after.
const QString kBackupInfix = QStringLiteral(".before-migration-");
const QString kRestoreInfix = QStringLiteral(".before-restore-");

// A dry run asks for the current database's write lock this long: long
// enough for a write in progress to end, short of the real run's wait.
constexpr qint64 kDryRunLockWaitMs = 3000;
// The stored credentials the key is tried on.
constexpr int kCredentialSamples = 5;

// A user's sessions in the line that says all of them are read: the first
// few and how many more, so that thousands of session rows make one short
// line.
constexpr qsizetype kNamedSessions = 5;

QString namedSessions(const QStringList &ids)
{
    QStringList named;
    for (qsizetype i = 0; i < ids.size() && i < kNamedSessions; ++i)
        named.append(shownText(ids.at(i)));
    QString line = named.join(QStringLiteral(", "));
    if (ids.size() > kNamedSessions)
        line += QStringLiteral(" and %1 more").arg(ids.size() - kNamedSessions);
    return line;
}

// The report's cause for a check that failed: its machine name.
QString checkCause(const RunChecks::Result &result)
{
    return result.key.isEmpty() ? QStringLiteral("check") : result.key;
}

// "<path><infix><stamp>", numbered when a copy of that second exists.
QString copyName(const QString &base, const QString &infix)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base + infix + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = QStringLiteral("%1%2%3-%4").arg(base, infix, stamp).arg(n);
    return target;
}

// Where a user puts the credential key when not in the environment, as shown
// in messages.
QString credentialKeyFilePath()
{
    return QDir::toNativeSeparators(
        QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kCredentialKeyFileName)));
}

// The product's waits: the user's, unless the test build shortened them.
ProductRunner::Waits productWaits(const RunOptions &options)
{
    ProductRunner::Waits waits;
    if (options.productWaitMsForTests)
        waits.afterLoginMs = waits.afterShutdownMs = *options.productWaitMsForTests;
    return waits;
}

} // namespace


CMigrationSequence::CMigrationSequence(Console &console, RunOptions options)
    : m_console(console)
    , m_options(std::move(options))
    , m_product(console, productWaits(m_options))
    , m_report(m_options.reportPath)
{
    // The database layer's fixed texts go to the same output as the
    // dialogue, in the order they are printed; they start on a clean line,
    // and tell the report why a node failed.
    m_dbPolicy.setSink([this](const QByteArray &text) { m_console.write(text); });
    m_dbPolicy.setObserver([this](const QString &line) {
        m_console.clearProgress();
        m_nodeLine = line;
    });
    // A wait for another program's lock says so once it has lasted a while.
    m_dbPolicy.setLockWaitListener([this](const QString &database) { problem(lockWaitNotice(database)); });
    if (m_options.busyTimeoutMsForTests)
        m_dbPolicy.setBusyTimeoutMs(*m_options.busyTimeoutMsForTests);
    if (m_options.lockNoticeMsForTests)
        m_dbPolicy.setLockNoticeAfterMs(*m_options.lockNoticeMsForTests);
}

CMigrationSequence::~CMigrationSequence() = default;

void CMigrationSequence::slot_start()
{
    QCoreApplication::exit(run());
}

void CMigrationSequence::message(const QString &line)
{
    m_console.clearProgress();
    m_nodeLine = line.trimmed();
    m_console.print(line);
}

void CMigrationSequence::problem(const QString &line)
{
    m_console.clearProgress();
    m_nodeLine = line.trimmed();
    m_console.error(line);
}

void CMigrationSequence::statementFailed(const QString &prefix, const DbError &error)
{
    const QByteArray text = DbMessages::statementErrorText(prefix, error);
    m_console.clearProgress();
    m_nodeLine = QString::fromUtf8(text).trimmed();
    m_console.write(text);
}

void CMigrationSequence::progress(qsizetype current, qsizetype total)
{
    // A node begins: what was printed before is not about it.
    m_nodeLine.clear();
    m_console.showProgress(QStringLiteral("node %1 of %2").arg(current).arg(total));
}

void CMigrationSequence::readingProgress(qsizetype current, qsizetype total)
{
    // The last row is about to be read: what follows the reading (a table,
    // a warning) starts on a clean line.
    if (current >= total) {
        m_console.clearProgress();
        return;
    }
    m_console.showProgress(QStringLiteral("reading node %1 of %2").arg(current).arg(total));
}

void CMigrationSequence::nodeWritten(qsizetype index, qint64 newId)
{
    m_report.nodeWritten(index, newId);
}

void CMigrationSequence::nodeFailed(qsizetype index, const QString &reason)
{
    m_report.nodeFailed(index, reason.isEmpty() ? m_nodeLine : reason);
}

void CMigrationSequence::nodeLeftOut(qsizetype index)
{
    m_report.nodeLeftOut(index);
}

void CMigrationSequence::showNodeTable(const ListedNodes &nodes)
{
    m_console.clearProgress();
    if (!m_options.quiet)
        printNodeTable(m_console, nodes);
}

int CMigrationSequence::run()
{
    identifyRun();
    if (const std::optional<int> refused = refuseReportFile(olderDatabaseOfOptions()))
        return *refused;
    if (const std::optional<int> refused = startReport())
        return *refused;
    // A signal that ends the run at once (at a menu, say) still leaves the
    // report of this run: its exit code and that it was interrupted.
    const InterruptEnding reportEnding([this](int signalNumber) {
        QString error;
        if (m_report.active())
            static_cast<void>(m_report.finishInterrupted(signalNumber, error));
    });
    return finishReport(runSteps());
}

int CMigrationSequence::refusedCommandLine(const QString &reason)
{
    identifyRun();
    if (const std::optional<int> refused = refuseReportFile(olderDatabaseOfOptions()))
        return *refused;
    m_report.setFailure(RunReport::Stage::CommandLine, QStringLiteral("usage"), reason);
    return finishReport(kUsageError);
}

void CMigrationSequence::identifyRun()
{
    // The product stores the account's name in lower case; a name typed with
    // --user is the product user's own, taken as typed.
    m_userName = m_options.user ? *m_options.user : platformAccountName().toLower().trimmed();
    m_report.setUser(m_userName);
    m_report.setToolVersion(QCoreApplication::applicationVersion());
    m_report.setDryRun(m_options.dryRun);
    std::optional<QString> folder = m_options.workspace;
    if (!folder) {
        if (const std::optional<QString> temp = Workspace::temporaryDirectory())
            folder = QDir(*temp).absoluteFilePath(Workspace::kFolderName);
    }
    if (!folder)
        return;
    const QDir workspace(QDir(*folder).absolutePath());
    m_report.setWorkspace(workspace.absolutePath());
    const QString currentVersion = QString(kProductVersion).replace(QLatin1Char('.'), QLatin1Char('_'));
    m_report.setCurrent(currentVersion,
                        QDir(workspace.absoluteFilePath(currentVersion)).absoluteFilePath(Workspace::kDatabaseName));
}

std::optional<QString> CMigrationSequence::olderDatabaseOfOptions() const
{
    const QString workspace = m_report.workspace();
    if (workspace.isEmpty() || !m_options.fromVersion)
        return std::nullopt;
    if (*m_options.fromVersion == Workspace::kWorkspaceDatabaseVersion)
        return QDir(workspace).absoluteFilePath(Workspace::kDatabaseName);
    if (!m_options.databaseFile)
        return std::nullopt;
    return QDir(QDir(workspace).absoluteFilePath(*m_options.fromVersion)).absoluteFilePath(*m_options.databaseFile);
}

std::optional<int> CMigrationSequence::refuseReportFile(const std::optional<QString> &olderDatabase)
{
    if (!m_report.active() || m_reportRefused)
        return std::nullopt;
    const ReportFile file(m_report.path());
    QString why;
    // Named first: a database is also no report, but this says more.
    const QString current = m_report.currentDatabase();
    if (!current.isEmpty() && file.isSameFileAs(current))
        why = QStringLiteral("it is the current database %1").arg(shownPath(current));
    else if (olderDatabase && file.isSameFileAs(*olderDatabase))
        why = QStringLiteral("it is the older database %1").arg(shownPath(*olderDatabase));
    else
        why = file.refusal();
    if (why.isEmpty())
        return std::nullopt;
    m_reportRefused = true;
    m_console.error(QStringLiteral("zorva-migrate: the report %1 is not written: %2; name another file for the report")
                        .arg(shownPath(QFileInfo(m_report.path()).absoluteFilePath()), why));
    return kUsageError;
}

std::optional<int> CMigrationSequence::startReport()
{
    if (!m_report.active())
        return std::nullopt;
    QString error;
    if (m_report.write(error))
        return std::nullopt;
    m_console.error(QStringLiteral("zorva-migrate: the report %1 cannot be written: %2")
                        .arg(shownPath(QFileInfo(m_report.path()).absoluteFilePath()), error));
    return kUsageError;
}

int CMigrationSequence::finishReport(int exitCode)
{
    QString error;
    if (m_report.active() && !m_reportRefused && !m_report.finish(exitCode, error))
        m_console.error(QStringLiteral("ERROR :: The report could not be written to %1 (%2)")
                            .arg(shownPath(QFileInfo(m_report.path()).absoluteFilePath()), error));
    return exitCode;
}

int CMigrationSequence::runSteps()
{
    const QString &userName = m_userName;
    m_report.setStage(RunReport::Stage::Workspace);

    // Qt 6 strings, C string literals and the C library's narrow strings are
    // UTF-8 already; there is no codec to set.

    m_currentVersion = kProductVersion;

    // A copy is restored into the database beside it: where the temporary
    // directory points plays no part.
    if (m_options.restoreFrom)
        return restore(*m_options.restoreFrom);

    if (!findWorkspace()) {
        m_report.setFailure(RunReport::Stage::Workspace, QStringLiteral("no-temporary-directory"),
                            QStringLiteral("Not able to determine the OS temp directory: none of TEMP, TMP and "
                                           "USERPROFILE is set"));
        return kNoTemporaryDirectory;
    }
    m_report.setWorkspace(m_workspace.dir().absolutePath());

    m_console.printBanner(m_currentVersion);
    m_console.print(QStringLiteral("User detected : %1").arg(userName));

    // From here on every message shows the version's folder name.
    m_currentVersion.replace(QLatin1Char('.'), QLatin1Char('_'));

    if (!loadKey())
        return kFailure;

    const QDir currentDir(m_workspace.dir().absoluteFilePath(m_currentVersion));
    m_report.setCurrent(m_currentVersion, currentDir.absoluteFilePath(Workspace::kDatabaseName));

    // The product's batch file lies one level above the tool's own folder; a
    // folder without a parent stays where it is.
    QDir productDir(QCoreApplication::applicationDirPath());
    static_cast<void>(productDir.cdUp());

    // Answers that cannot be right are refused before the product is
    // started for a database that the run would then not use.
    if (!currentDir.exists(Workspace::kDatabaseName) && !answersCanBeOffered())
        return kUsageError;
    const int started = ensureCurrentDatabase(currentDir, productDir);
    if (started != kSuccess)
        return started;
    if (const std::optional<int> refused = refuseIrregularDatabase(
            currentDir.absoluteFilePath(Workspace::kDatabaseName), QStringLiteral("The current database")))
        return *refused;

    // One run at a time writes into the current database; a dry run writes
    // nothing, not even the lock file.
    std::optional<RunLock> lock;
    // From the moment the lock is held, an interrupt that ends the run at
    // once (at a menu, say) still removes the lock file. Declared after the
    // lock, so it goes first.
    std::optional<InterruptEnding> lockEnding;
    if (!m_options.dryRun) {
        lock.emplace(currentDir.absoluteFilePath(Workspace::kDatabaseName));
        const int locked = takeLock(*lock, currentDir.absoluteFilePath(Workspace::kDatabaseName));
        if (locked != kSuccess)
            return locked;
        lockEnding.emplace([&lock](int) { lock->release(); });
        removeUnfinishedCopiesOf(currentDir.absoluteFilePath(Workspace::kDatabaseName));
    }

    const QStringList versions = discoverVersions();
    if (versions.isEmpty()) {
        m_console.print(QStringLiteral("No previous version of ZORVA detected to migrate"));
        return kSuccess;
    }

    const Selection version = selectVersion(versions);
    if (const int *exitCode = std::get_if<int>(&version))
        return *exitCode;
    const QString *selectedVersion = std::get_if<QString>(&version);
    m_credentials.reencrypt = legacyVersions.contains(*selectedVersion);
    m_report.setSource(*selectedVersion, QString());

    const Selection database = selectSourceDatabase(*selectedVersion);
    if (const int *exitCode = std::get_if<int>(&database))
        return *exitCode;
    const QString *dbPath = std::get_if<QString>(&database);
    m_report.setSource(*selectedVersion, *dbPath);
    // Chosen at a menu, it was not known when the report's file was
    // checked; it is only read, but the report would be written over it.
    if (const std::optional<int> refused = refuseReportFile(*dbPath))
        return *refused;
    if (const std::optional<int> refused = refuseIrregularDatabase(*dbPath, QStringLiteral("The database to migrate from")))
        return *refused;
    if (!keyAvailableFor(*selectedVersion)) {
        m_report.setFailure(RunReport::Stage::Workspace, QStringLiteral("no-credential-key"),
                            QStringLiteral("No credential key is configured: the credentials of version %1 must be "
                                           "re-encrypted with the product's key")
                                .arg(*selectedVersion));
        return kFailure;
    }

    return migrate(userName, currentDir, *selectedVersion, *dbPath);
}

// The folder named by --workspace, or ZORVA in the system's temporary
// directory; false (with the hint) when no temporary directory is known.
bool CMigrationSequence::findWorkspace()
{
    if (m_options.workspace) {
        m_workspace = Workspace(QDir(QDir(*m_options.workspace).absolutePath()));
        return true;
    }
    const std::optional<QString> temp = Workspace::osTempDirectory(m_console);
    if (!temp) {
        m_console.error(QStringLiteral("hint: set TEMP (or TMP, or USERPROFILE) to the folder that holds the "
                                       "ZORVA workspace, or name the workspace with --workspace DIR"));
        return false;
    }
    m_workspace = Workspace(QDir(QDir(*temp).absoluteFilePath(Workspace::kFolderName)));
    return true;
}

bool CMigrationSequence::loadKey()
{
    const CredentialKey key = loadCredentialKey(QCoreApplication::applicationDirPath());
    if (!key.warning.isEmpty())
        m_console.error(key.warning);
    if (key.status == CredentialKey::Status::Invalid) {
        const QString line = QStringLiteral("ERROR :: The credential key is not valid: it must be 64 hexadecimal "
                                            "digits, set in %1 or in the file %2")
                                 .arg(QString::fromLatin1(kCredentialKeyVariable), credentialKeyFilePath());
        m_console.print(line);
        m_report.setFailure(RunReport::Stage::Workspace, QStringLiteral("credential-key-invalid"), line);
        return false;
    }
    m_keyConfigured = key.status == CredentialKey::Status::Valid;
    if (m_keyConfigured)
        m_credentials.keyText = key.key;
    return true;
}

bool CMigrationSequence::keyAvailableFor(const QString &selectedVersion) const
{
    if (!m_credentials.reencrypt || m_keyConfigured)
        return true;
    m_console.print(QStringLiteral("ERROR :: No credential key is configured: the credentials of version %1 must be "
                                   "re-encrypted with the product's key; set it in %2 or in the file %3")
                        .arg(selectedVersion, QString::fromLatin1(kCredentialKeyVariable), credentialKeyFilePath()));
    return false;
}

int CMigrationSequence::migrate(const QString &userName, const QDir &currentDir, const QString &selectedVersion,
                                const QString &dbPath)
{
    // The older database is only ever read, and the current one too until
    // its copy is made: both are opened read-only, their journal mode is
    // left alone, and no file is left beside them.
    m_report.setStage(RunReport::Stage::Sessions);
    ClassStructureCache olderStructures(*this);
    SessionNodeReader older(CDBDatabase::readOnly(dbPath, m_dbPolicy), olderStructures, *this);
    ListedNodes nodes;
    // Nodes of the user that cannot be read whole: not migrated, and failed
    // unless the current database has them already.
    ListedNodes unreadable;
    if (const std::optional<int> exitCode = refuseDamagedOlder(dbPath, selectedVersion))
        return *exitCode;
    if (const std::optional<int> exitCode = readUserNodes(older, userName, selectedVersion, nodes, unreadable))
        return *exitCode;

    // The current database's structures shape what is written into it.
    const QString currentPath = currentDir.absoluteFilePath(Workspace::kDatabaseName);
    // Where the current database's content is read: the database itself, or
    // a dry run's private copy of it as it will be once recovered.
    std::optional<QTemporaryDir> recoveredFolder;
    QString readPath = currentPath;
    if (HotJournal::beside(currentPath)) {
        if (const std::optional<int> exitCode = recoverCurrent(currentPath, recoveredFolder, readPath))
            return *exitCode;
    }
    ClassStructureCache currentStructures(*this);
    currentStructures.setStandIn(&olderStructures);
    SessionNodeReader current(CDBDatabase::readOnly(readPath, m_dbPolicy), currentStructures, *this);
    MigrationPlan::UserSessions currentSessions;
    ListedNodes currentNodes;
    if (const std::optional<int> exitCode = readCurrentNodes(current, userName, currentSessions, currentNodes))
        return *exitCode;

    // Only the node id makes a duplicate; the address is just shown.
    for (const ListedNode &node : MigrationPlan::dropPresent(nodes, currentNodes)) {
        if (!m_options.quiet)
            m_console.print(QStringLiteral("Warn::Removing node %1, since it is already present in the current version")
                                .arg(shownText(node.ip)));
    }
    // The nodes that cannot be read whole fail, unless the current database
    // has them already.
    m_report.setUnreadablePresent(MigrationPlan::dropPresent(unreadable, currentNodes));

    m_console.print(QStringLiteral("The below mentioned nodes will be migrated into %1, and will be asscoiated to the "
                                   "user %2 with session %3")
                        .arg(m_currentVersion, userName, shownText(currentSessions.firstId)));
    m_report.setNodesToWrite(nodes);
    showNodeTable(nodes);

    m_report.setStage(RunReport::Stage::Checks);
    if (m_options.dryRun) {
        // The nodes that the real run would fail for not being readable whole.
        ListedNodes missing = unreadable;
        static_cast<void>(MigrationPlan::dropPresent(missing, currentNodes));
        return dryRun(currentPath, current.database(), nodes, missing);
    }
    if (!nodes.isEmpty()) {
        const int checked = checkBeforeWriting(current.database(), nodes);
        if (checked != kSuccess)
            return checked;
    }

    if (m_options.beforeWritingForTests)
        m_options.beforeWritingForTests(currentPath);
    SaveResult saved;
    if (!nodes.isEmpty()) {
        // From here an interrupt no longer ends the process at once: the
        // node being written is finished or rolled back, and no further one
        // starts.
        const InterruptGuard interrupts;
        m_report.setStage(RunReport::Stage::Backup);
        if (m_options.backup && !backUp(currentPath))
            return kFailure;
        m_report.setStage(RunReport::Stage::Writing);
        saved = writeNodes(currentPath, currentStructures, currentSessions, nodes);
    }
    m_report.setStage(RunReport::Stage::Writing);
    return summarize(saved, currentPath);
}

std::optional<int> CMigrationSequence::refuseDamagedOlder(const QString &dbPath, const QString &selectedVersion)
{
    QString found;
    if (checkIntegrity(dbPath, found, m_dbPolicy) != Integrity::Damaged)
        return std::nullopt;
    const QString line = QStringLiteral("ERROR :: The database to migrate from %1 is damaged (SQLite's integrity check "
                                        "finds: %2); nothing was migrated")
                             .arg(shownPath(dbPath), found);
    m_console.error(line);
    m_console.error(QStringLiteral("hint: restore %1 from the backup that ZORVA %2 made of it (or another copy of it "
                                   "from before the damage), then run this tool again")
                        .arg(shownPath(dbPath), selectedVersion));
    m_report.setFailure(RunReport::Stage::Reading, QStringLiteral("integrity"), line);
    return kFailure;
}

std::optional<int> CMigrationSequence::readUserNodes(SessionNodeReader &older, const QString &userName,
                                                     const QString &selectedVersion, ListedNodes &nodes,
                                                     ListedNodes &unreadable)
{
    const QString dbPath = older.database().path();
    HIntentList sessions;
    if (!older.readSessions(sessions)) {
        m_report.setFailure(RunReport::Stage::Sessions, readFailureCause(dbPath),
                            QStringLiteral("Error getting sessions from the selected version database"));
        m_console.print(QStringLiteral("Error getting sessions from the selected version database"));
        hintUnreadable(dbPath);
        return kFailure;
    }
    const MigrationPlan::UserSessions oldSessions = MigrationPlan::sessionsOf(sessions, userName);
    m_report.setSourceSession(oldSessions.ids.join(QStringLiteral(", ")));
    if (oldSessions.firstId.isEmpty()) {
        const QString line = QStringLiteral("Current user %1 doesn't have session in the selected version %2 of zorva")
                                 .arg(userName, selectedVersion);
        m_report.setFailure(RunReport::Stage::Sessions, QStringLiteral("no-session"), line);
        m_console.print(line);
        hintSessionUsers(sessions, dbPath);
        return kFailure;
    }
    if (oldSessions.ids.size() > 1)
        m_console.error(QStringLiteral("The user %1 has %2 sessions in %3; the nodes of all of them are read: %4")
                            .arg(userName)
                            .arg(oldSessions.ids.size())
                            .arg(QDir::toNativeSeparators(dbPath), namedSessions(oldSessions.ids)));
    m_report.setStage(RunReport::Stage::Reading);
    if (!older.readNodes(oldSessions.ids, nodes, NodeForm::Packed, &unreadable)) {
        m_report.setFailure(RunReport::Stage::Reading, readFailureCause(dbPath),
                            QStringLiteral("Error getting node information from the selected database"));
        m_console.print(QStringLiteral("Error getting node information from the selected database"));
        return kFailure;
    }
    m_report.setListedNodes(nodes, unreadable);
    showNodeTable(nodes);
    return std::nullopt;
}

std::optional<int> CMigrationSequence::readCurrentNodes(SessionNodeReader &current, const QString &userName,
                                                        MigrationPlan::UserSessions &sessionsOfUser,
                                                        ListedNodes &currentNodes)
{
    const QString currentPath = current.database().path();
    HIntentList sessions;
    m_report.setStage(RunReport::Stage::Sessions);
    if (!current.readSessions(sessions)) {
        m_report.setFailure(RunReport::Stage::Sessions, readFailureCause(currentPath),
                            QStringLiteral("Error getting session id from the current database"));
        m_console.print(QStringLiteral("Error getting session id from the current database"));
        hintUnreadable(currentPath);
        return kFailure;
    }
    sessionsOfUser = MigrationPlan::sessionsOf(sessions, userName);
    m_report.setCurrentSession(sessionsOfUser.firstId);
    if (sessionsOfUser.firstId.isEmpty()) {
        const QString line =
            QStringLiteral("Current user %1 doesn't have a session in %2 version").arg(userName, m_currentVersion);
        m_report.setFailure(RunReport::Stage::Sessions, QStringLiteral("no-session"), line);
        m_console.print(line);
        m_console.print(QStringLiteral("Please run ZORVA once and, then run this migration application again."));
        hintSessionUsers(sessions, currentPath);
        return kFailure;
    }
    // Every session of the user counts: a node under any of them is there.
    m_report.setStage(RunReport::Stage::Reading);
    if (!current.readNodes(sessionsOfUser.ids, currentNodes, NodeForm::Summary)) {
        m_report.setFailure(
            RunReport::Stage::Reading, readFailureCause(currentPath),
            QStringLiteral("Error getting node information from the %1 database").arg(m_currentVersion));
        m_console.print(QStringLiteral("Error getting node information from the %1 database").arg(m_currentVersion));
        return kFailure;
    }
    return std::nullopt;
}

std::optional<int> CMigrationSequence::recoverCurrent(const QString &currentPath, std::optional<QTemporaryDir> &folder,
                                                      QString &readPath)
{
    const QString journal = QFileInfo(currentPath + QStringLiteral("-journal")).fileName();
    const QString held = QStringLiteral("The current database %1 holds an unfinished transaction left by ZORVA (its "
                                        "journal %2)")
                             .arg(shownPath(currentPath), journal);
    QString error;
    if (!m_options.dryRun) {
        if (HotJournal::rollBack(currentPath, error, m_dbPolicy)) {
            m_console.error(QStringLiteral("%1; it was recovered as SQLite does, by rolling it back, before the "
                                           "database was read or copied")
                                .arg(held));
            return std::nullopt;
        }
        const QString line = QStringLiteral("ERROR :: %1, and rolling it back failed (%2); nothing was migrated")
                                 .arg(held, error);
        m_console.error(line);
        m_report.setFailure(RunReport::Stage::Sessions, QStringLiteral("unreadable"), line);
        return kFailure;
    }
    // The copy holds the stored credentials: it goes into a folder only the
    // account can open, removed with it.
    folder.emplace();
    QString copy;
    if (!folder->isValid())
        error = folder->errorString();
    else
        copy = HotJournal::recoveredCopy(currentPath, folder->path(), error, m_dbPolicy);
    if (copy.isEmpty()) {
        const QString line = QStringLiteral("ERROR :: %1, which the real run will recover as SQLite does, by rolling "
                                            "it back; this dry run cannot read the database as it will be then (%2), "
                                            "and changed nothing")
                                 .arg(held, error);
        m_console.error(line);
        m_report.setFailure(RunReport::Stage::Sessions, QStringLiteral("unreadable"), line);
        return kFailure;
    }
    m_console.error(QStringLiteral("%1: the real run will recover it as SQLite does, by rolling it back, before it "
                                   "reads or copies the database; this dry run reads the database as it will be then, "
                                   "from a private copy, and changes nothing")
                        .arg(held));
    readPath = copy;
    return std::nullopt;
}

// What the run needs of the current database, each asked without changing
// it when it is called: writable, not locked by another program (waiting up
// to waitMs), room on its disk for the copy and the writes, and, for a
// version whose credentials are re-encrypted, the product's key.
std::vector<std::function<RunChecks::Result()>> CMigrationSequence::runChecks(const QString &currentPath,
                                                                              const CDBDatabase &current,
                                                                              qint64 waitMs,
                                                                              const WriteEstimate &writes) const
{
    const RunChecks checks(currentPath, current.policy(), current.path());
    std::vector<std::function<RunChecks::Result()>> list{
        [checks] { return checks.writable(); },
        [checks, waitMs] { return checks.unlocked(waitMs); },
        [checks] { return checks.integrity(); },
        [checks, backup = m_options.backup, writes] { return checks.freeSpace(backup, writes); },
    };
    // A real run holds the run lock already; a dry run only asks about it.
    if (m_options.dryRun)
        list.insert(list.begin(), [checks] { return checks.noOtherRun(); });
    if (m_credentials.reencrypt)
        list.push_back([current, key = m_credentials.keyText] {
            return RunChecks::credentialKey(StoredCredentials::read(current.connect(), kCredentialSamples), key);
        });
    return list;
}

// A dry run shows every answer, and asks besides whether every node can be
// read whole: the real run fails those that cannot.
int CMigrationSequence::dryRun(const QString &currentPath, const CDBDatabase &current, const ListedNodes &nodes,
                               const ListedNodes &unreadable)
{
    QList<RunChecks::Result> results;
    for (const auto &check : runChecks(currentPath, current, kDryRunLockWaitMs, WriteEstimate(current, nodes)))
        results.append(check());
    results.append(readWhole(unreadable));
    const RunChecks::Result *failed = nullptr;
    for (const RunChecks::Result &result : results) {
        m_console.print(result.line());
        warnIfKeyNotChecked(result);
        m_report.addCheck(result.name, result.ok,
                          result.checked ? result.detail : QStringLiteral("not checked: ") + result.detail, result.key);
        if (!result.ok && !failed)
            failed = &result;
    }
    if (failed) {
        m_report.setFailure(RunReport::Stage::Checks, checkCause(*failed), failed->detail);
        m_console.print(QStringLiteral("Dry run: %1 nodes would be migrated into %2, but the run would fail: %3")
                            .arg(nodes.size())
                            .arg(m_currentVersion, failed->detail));
        return failedCheckExitCode(*failed);
    }
    m_console.print(QStringLiteral("Dry run: %1 nodes would be migrated into %2; nothing was written")
                        .arg(nodes.size())
                        .arg(m_currentVersion));
    return kSuccess;
}

// A real run with nodes to write stops at the first check that fails, before
// its copy and before writing, with the check's line. Its room is checked
// against the dry run's estimate of the writes: a run that passes one passes
// the other.
int CMigrationSequence::checkBeforeWriting(const CDBDatabase &current, const ListedNodes &nodes)
{
    for (const auto &check :
         runChecks(current.path(), current, m_dbPolicy.busyTimeoutMs(), WriteEstimate(current, nodes))) {
        const RunChecks::Result result = check();
        warnIfKeyNotChecked(result);
        if (!result.ok) {
            m_report.setFailure(RunReport::Stage::Checks, checkCause(result), result.detail);
            m_console.error(result.line());
            return failedCheckExitCode(result);
        }
    }
    return kSuccess;
}

// A lock another program kept past the wait is "try again later", as the run
// lock of another run is; every other failed check needs the set-up mended.
int CMigrationSequence::failedCheckExitCode(const RunChecks::Result &result)
{
    return result.retryLater ? kAnotherRun : kFailure;
}

// A node of the user that cannot be read whole is not written: the real run
// counts it failed, so a dry run cannot pass it.
RunChecks::Result CMigrationSequence::readWhole(const ListedNodes &unreadable)
{
    RunChecks::Result result{QStringLiteral("every node of the user can be read whole"), unreadable.isEmpty(),
                             QString(), QStringLiteral("unreadable-nodes")};
    if (result.ok)
        return result;
    QStringList named;
    for (const ListedNode &node : unreadable)
        named.append(QStringLiteral("%1 (node id %2)").arg(shownText(node.ip), shownText(node.nodeId)));
    result.detail = QStringLiteral("%1 nodes cannot be read whole, and the run would fail them: %2")
                        .arg(unreadable.size())
                        .arg(named.join(QStringLiteral(", ")));
    return result;
}

// Stored values that could not tell let the run go on, but not silently. A
// current database with no credentials at all (the first migration into it)
// is the usual case, and is only shown as not checked by a dry run.
void CMigrationSequence::warnIfKeyNotChecked(const RunChecks::Result &result)
{
    if (!result.checked && result.passedOver > 0)
        m_console.error(QStringLiteral("Warning :: The credential key could not be checked against the current "
                                       "database (%1); the credentials are encrypted under the key as it is given")
                            .arg(result.detail));
}

// Only now, with the copy on the disk, is the current database changed:
// switched to WAL for the writes.
SaveResult CMigrationSequence::writeNodes(const QString &currentPath, ClassStructureCache &currentStructures,
                                          const MigrationPlan::UserSessions &currentSessions,
                                          const ListedNodes &nodes)
{
    const CDBDatabase target = CDBDatabase::writable(currentPath, m_dbPolicy);
    if (!target.enableWal()) {
        DbMessages::walNotEnabled(m_dbPolicy);
        m_console.error(QStringLiteral("The %1 database could not be switched to WAL mode; it is written in "
                                       "rollback-journal mode, each node synced to the disk as it is committed")
                            .arg(m_currentVersion));
    }
    NodeSaver saver(target, currentStructures, *this, m_credentials);
    saver.setPresentNodeSessions(currentSessions.ids);
    const SaveResult saved =
        saver.saveNodes(nodes, currentSessions.firstId, [] { return platformInterruptRequested(); });
    m_report.setWritesEnded(saved);
    return saved;
}

// Nothing is reported migrated before it is on the disk. The numbers are
// the report's outcomes counted: the summary and the report say the same.
int CMigrationSequence::summarize(const SaveResult &saved, const QString &currentPath)
{
    m_console.clearProgress();
    const RunReport::Totals totals = m_report.totals();
    // After a lock or a storage error, the nodes not tried failed with it.
    const bool writesFailed = saved.stoppedByLock || saved.storageError.failed();
    const int failed = totals.failed + (writesFailed ? totals.notTried : 0);
    QString cause;
    QString reason;
    if (saved.stoppedByLock) {
        reason = QStringLiteral("ERROR :: The %1 database stayed locked by another program, so the remaining "
                                "nodes were not migrated. ZORVA may be running: stop it and run this "
                                "migration application again.")
                     .arg(m_currentVersion);
        m_console.error(reason);
        cause = QStringLiteral("lock");
    } else if (saved.storageError.failed()) {
        reason = storageErrorLine(saved.storageError, currentPath);
        m_console.error(reason);
        cause = saved.storageError.isDiskFull() ? QStringLiteral("storage-full") : QStringLiteral("storage");
    }
    if (saved.syncFailed) {
        const QString line =
            QStringLiteral("ERROR :: The %1 nodes written into %2 are committed, but the disk did not "
                           "confirm that they are stored: a crash of the system could still lose them. "
                           "Run this migration application again: it migrates any node that is missing.")
                .arg(totals.migrated)
                .arg(m_currentVersion);
        m_console.error(line);
        m_report.setFailure(RunReport::Stage::Writing, QStringLiteral("sync"), line);
        return kFailure;
    }
    m_console.print(QStringLiteral("Successfully migrated %1 nodes into %2").arg(totals.migrated).arg(m_currentVersion));
    const QString failedLine = QStringLiteral("Failed to migrate %1 nodes into %2").arg(failed).arg(m_currentVersion);
    if (failed > 0) {
        m_console.print(failedLine);
    }
    if (saved.interrupted) {
        const QString line =
            QStringLiteral("Interrupted: %1 nodes were not migrated; run the tool again to migrate them")
                .arg(totals.notTried);
        m_console.error(line);
        m_report.setFailure(RunReport::Stage::Writing, QStringLiteral("interrupt"), line);
        return kInterrupted;
    }
    if (failed == 0)
        return kSuccess;
    if (cause.isEmpty()) {
        cause = QStringLiteral("failed-nodes");
        reason = failedLine;
    }
    m_report.setFailure(RunReport::Stage::Writing, cause, reason);
    return kFailure;
}

void CMigrationSequence::hintSessionUsers(const HIntentList &sessions, const QString &database)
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
    if (users.isEmpty()) {
        m_console.error(QStringLiteral("hint: no user has a session in %1").arg(shownPath(database)));
        return;
    }
    m_console.error(QStringLiteral("hint: the users with a session in %1 are: %2; name one with --user NAME")
                        .arg(shownPath(database), shownText(users.join(QStringLiteral(", ")))));
}

std::optional<QString> CMigrationSequence::offered(const QString &value, const QStringList &offer,
                                                   const QString &what)
{
    if (offer.contains(value))
        return value;
    const QString line = QStringLiteral("zorva-migrate: %1 '%2' is not offered; the choices are: %3")
                             .arg(what, value, offer.join(QStringLiteral(", ")));
    m_console.error(line);
    m_report.setFailure(RunReport::Stage::CommandLine, QStringLiteral("not-offered"), line);
    return std::nullopt;
}

bool CMigrationSequence::backUp(const QString &databasePath)
{
    // The name does not end in ".pdb", so the database menu never offers it.
    const QString base = m_options.backupFolderForTests
                             ? QDir(*m_options.backupFolderForTests).filePath(QFileInfo(databasePath).fileName())
                             : databasePath;
    const QString target = copyName(base, kBackupInfix);
    QString error;
    if (!backupDatabase(databasePath, target, error, m_dbPolicy)) {
        const QString line = QStringLiteral("ERROR :: The current database could not be copied to %1 before writing "
                                            "(%2); nothing was migrated")
                                 .arg(shownPath(target), error);
        m_console.error(line);
        m_report.setFailure(RunReport::Stage::Backup, QStringLiteral("backup"), line);
        m_console.error(QStringLiteral("hint: free some space or fix the folder's permissions, or run with "
                                       "--no-backup to migrate without a copy"));
        return false;
    }
    m_report.setBackup(target);
    m_console.error(QStringLiteral("The current database as it was before this migration is copied to %1")
                        .arg(shownPath(target)));
    // The copy's absolute path is all the command needs: a copy is restored
    // into the database beside it, wherever the command is pasted.
    m_console.error(QStringLiteral("hint: to undo the migration, stop ZORVA and run: zorva-migrate --restore %1")
                        .arg(shownPath(QFileInfo(target).absoluteFilePath())));

    // A rerun (after an interrupt, say) copies a database that an earlier
    // run has written into; the earliest copy holds the state before any.
    const QFileInfo targetInfo(target);
    QStringList earlier = targetInfo.dir().entryList({QFileInfo(base).fileName() + kBackupInfix + QLatin1Char('*')},
                                                     QDir::Files, QDir::Name);
    earlier.removeAll(targetInfo.fileName());
    // A copy with a journal or WAL beside it was never finished (or was
    // changed since): it is no state to go back to.
    earlier.erase(std::remove_if(earlier.begin(), earlier.end(),
                                 [&](const QString &name) {
                                     const QString path = targetInfo.dir().absoluteFilePath(name);
                                     return name.endsWith(QStringLiteral("-journal"))
                                            || name.endsWith(QStringLiteral("-wal"))
                                            || name.endsWith(QStringLiteral("-shm"))
                                            || !unfinishedWriteBeside(path).isEmpty();
                                 }),
                  earlier.end());
    if (!earlier.isEmpty())
        m_console.error(QStringLiteral("hint: an earlier migration was run on this database; the state before the "
                                       "first one is in %1")
                            .arg(shownPath(targetInfo.dir().absoluteFilePath(earlier.constFirst()))));
    return true;
}

int CMigrationSequence::takeLock(RunLock &lock, const QString &databasePath)
{
    switch (lock.tryLock()) {
    case RunLock::Outcome::Taken:
        return kSuccess;
    case RunLock::Outcome::HeldByAnother: {
        const QString line = QStringLiteral("zorva-migrate: another run (process %1) is migrating into %2; nothing was "
                                            "read or written. Run this tool again when it has ended.")
                                 .arg(lock.otherProcess())
                                 .arg(shownPath(databasePath));
        m_console.error(line);
        m_report.setFailure(RunReport::Stage::Workspace, QStringLiteral("migration-running"), line);
        return kAnotherRun;
    }
    case RunLock::Outcome::Failed:
        break;
    }
    const QString line = QStringLiteral("ERROR :: The lock file %1 could not be made (%2); nothing was read or written")
                             .arg(shownPath(lock.lockPath()), lock.error());
    m_console.error(line);
    m_report.setFailure(RunReport::Stage::Workspace, QStringLiteral("lock-file"), line);
    return kFailure;
}

QString CMigrationSequence::readFailureCause(const QString &databasePath) const
{
    // The database layer's last line: SQLite's own words for a statement
    // that gave up waiting for another program's lock.
    if (m_nodeLine.endsWith(QLatin1String(":: database is locked"))
        || m_nodeLine.endsWith(QLatin1String(":: database table is locked")))
        return QStringLiteral("lock");
    QString reason;
    bool notADatabase = false;
    // A file that opens as a database but holds no readable sessions or
    // nodes is no ZORVA database either.
    if (readableDatabase(databasePath, reason, &notADatabase) || notADatabase)
        return QStringLiteral("not-a-database");
    return QStringLiteral("unreadable");
}

std::optional<int> CMigrationSequence::refuseIrregularDatabase(const QString &path, const QString &what)
{
    const QString kind = platformIrregularFileKind(path);
    if (kind.isEmpty())
        return std::nullopt;
    const QString line = QStringLiteral("ERROR :: %1 %2 is not a regular file but %3; nothing was read or written")
                             .arg(what, shownPath(path), kind);
    m_console.error(line);
    m_report.setFailure(RunReport::Stage::Workspace, QStringLiteral("not-a-database"), line);
    return kFailure;
}

void CMigrationSequence::hintUnreadable(const QString &databasePath)
{
    QString reason;
    bool notADatabase = false;
    if (readableDatabase(databasePath, reason, &notADatabase) || notADatabase) {
        m_console.error(QStringLiteral("hint: %1 could not be read as a ZORVA database with sessions")
                            .arg(shownPath(databasePath)));
        return;
    }
    m_console.error(QStringLiteral("hint: %1 could not be read: %2").arg(shownPath(databasePath), reason));
}

QString CMigrationSequence::storageErrorLine(const DbError &error, const QString &databasePath) const
{
    const QString folder = QFileInfo(databasePath).absolutePath();
    QString cause = error.codeText();
    if (error.isDiskFull()) {
        const QStorageInfo storage(folder);
        cause = QStringLiteral("the disk holding %1 is full, %2 bytes free")
                    .arg(shownPath(folder))
                    .arg(storage.isValid() ? storage.bytesAvailable() : 0);
    }
    return QStringLiteral("ERROR :: Writing into the %1 database failed (%2), so the remaining nodes were not "
                          "migrated")
        .arg(m_currentVersion, cause);
}

void CMigrationSequence::removeUnfinishedCopiesOf(const QString &databasePath)
{
    QStringList folders{QFileInfo(databasePath).absolutePath()};
    if (m_options.backupFolderForTests)
        folders.append(QDir(*m_options.backupFolderForTests).absolutePath());
    for (const QString &folder : folders) {
        for (const QString &removed : removeUnfinishedCopies(folder, QFileInfo(databasePath).fileName()))
            m_console.error(QStringLiteral("Removed %1: a copy of the current database that a run ended before it "
                                           "was finished")
                                .arg(shownPath(removed)));
    }
}

// Only a finished copy of this database's own version is put back, into the
// database beside it, and nothing is changed before it has passed.
int CMigrationSequence::restore(const QString &copy)
{
    const QFileInfo copyInfo(QFileInfo(copy).absoluteFilePath());
    const QString copyPath = copyInfo.absoluteFilePath();
    const QString folder = copyInfo.absolutePath();
    const QString databasePath = QDir(folder).absoluteFilePath(Workspace::kDatabaseName);
    const QString currentFolderName = QString(kProductVersion).replace(QLatin1Char('.'), QLatin1Char('_'));
    const auto refuse = [&](const QString &reason) {
        m_console.error(QStringLiteral("zorva-migrate: %1 cannot be restored: %2").arg(shownPath(copyPath), reason));
        return kUsageError;
    };

    if (!copyInfo.exists())
        return refuse(QStringLiteral("No such file or directory"));
    // The same file under another name: a hard link beside it, or a
    // symbolic link (from anywhere) to a current database.
    const QFileInfo target(copyInfo.canonicalFilePath());
    const bool linksToACurrentDatabase = target.fileName() == Workspace::kDatabaseName
                                         && target.dir().dirName() == currentFolderName;
    if (linksToACurrentDatabase || (QDir(folder).dirName() == currentFolderName
                                    && platformSameFile(copyPath, databasePath))) {
        m_console.error(QStringLiteral("zorva-migrate: %1 is the current database itself").arg(shownPath(copyPath)));
        return kUsageError;
    }
    if (QDir(folder).dirName() != currentFolderName || !QFileInfo(databasePath).isFile()) {
        const int refused = refuse(QStringLiteral("there is no %1 database beside it (%2)")
                                       .arg(currentFolderName, shownPath(databasePath)));
        m_console.error(QStringLiteral("hint: a copy is restored into the %1 database of the folder it lies in; put "
                                       "it in the %1 folder beside the zorva.pdb it is to replace, then run "
                                       "--restore again")
                            .arg(currentFolderName));
        return refused;
    }
    if (m_options.workspace) {
        const QString named = QFileInfo(*m_options.workspace).canonicalFilePath();
        const QString own = QFileInfo(QFileInfo(folder).absolutePath()).canonicalFilePath();
        if (named.isEmpty() || named != own) {
            m_console.error(QStringLiteral("zorva-migrate: %1 lies in the workspace %2, not in %3 named by --workspace; "
                                           "nothing was changed")
                                .arg(shownPath(copyPath), shownPath(QFileInfo(folder).absolutePath()),
                                     shownPath(QFileInfo(*m_options.workspace).absoluteFilePath())));
            return kUsageError;
        }
    }
    if (isUnfinishedCopyName(copyPath))
        return refuse(QStringLiteral("it is a copy that was never finished"));
    if (!copyInfo.isFile())
        return refuse(QStringLiteral("not a file"));
    const QString unfinished = unfinishedWriteBeside(copyPath);
    if (!unfinished.isEmpty())
        return refuse(unfinished);
    QString reason;
    if (!readableDatabase(copyPath, reason))
        return refuse(reason);
    const QString copyIntegrity = integrityCheck(copyPath, m_dbPolicy);
    if (copyIntegrity != QLatin1String("ok"))
        return refuse(QStringLiteral("its integrity check fails (%1)").arg(copyIntegrity));
    // A copy of this database holds its session and node tables as they are;
    // an older version's database, or a file of another program, does not.
    for (const QString &table : {SchemaNames::kSessionClass, SchemaNames::kNodeClass}) {
        QStringList copyColumns;
        if (!tableColumns(copyPath, table, copyColumns, reason, m_dbPolicy))
            return refuse(reason);
        if (copyColumns.isEmpty())
            return refuse(QStringLiteral("it has no %1 table: it is no copy of a %2 database")
                              .arg(table, currentFolderName));
        QStringList currentColumns;
        // A current database that cannot be read (the reason to restore,
        // perhaps) cannot be compared with: the copy's tables suffice.
        if (tableColumns(databasePath, table, currentColumns, reason, m_dbPolicy) && !currentColumns.isEmpty()) {
            std::sort(copyColumns.begin(), copyColumns.end());
            std::sort(currentColumns.begin(), currentColumns.end());
            if (copyColumns != currentColumns)
                return refuse(QStringLiteral("its %1 table is not the one of the %2 database: it is no copy of it")
                                  .arg(table, currentFolderName));
        }
    }

    RunLock lock(databasePath);
    const int locked = takeLock(lock, databasePath);
    if (locked != kSuccess)
        return locked;
    const InterruptEnding lockEnding([&lock](int) { lock.release(); });
    removeUnfinishedCopiesOf(databasePath);
    if (!WriteLockProbe(databasePath, m_dbPolicy).tryTake(m_dbPolicy.busyTimeoutMs(), reason)) {
        m_console.error(QStringLiteral("ERROR :: The current database %1 stayed locked by another program (%2); "
                                       "nothing was changed. Stop ZORVA and run this tool again.")
                            .arg(shownPath(databasePath), reason));
        return kFailure;
    }
    // The state being replaced is kept too, so that a restore can be undone.
    const QString replaced = copyName(databasePath, kRestoreInfix);
    if (!backupDatabase(databasePath, replaced, reason, m_dbPolicy)) {
        m_console.error(QStringLiteral("ERROR :: The current database could not be copied to %1 before restoring (%2); "
                                       "nothing was changed")
                            .arg(shownPath(replaced), reason));
        return kFailure;
    }
    if (!restoreDatabase(copyPath, databasePath, reason, m_dbPolicy)) {
        m_console.error(QStringLiteral("ERROR :: %1 could not be restored into %2 (%3); the database is unchanged")
                            .arg(shownPath(copyPath), shownPath(databasePath), reason));
        return kFailure;
    }
    const QString integrity = integrityCheck(databasePath, m_dbPolicy);
    m_console.print(QStringLiteral("Restored %1 from %2").arg(QDir::toNativeSeparators(databasePath),
                                                                QDir::toNativeSeparators(copyPath)));
    m_console.print(QStringLiteral("The state it replaced is kept in %1").arg(QDir::toNativeSeparators(replaced)));
    m_console.print(QStringLiteral("Integrity check: %1").arg(integrity));
    return integrity == QLatin1String("ok") ? kSuccess : kFailure;
}

int CMigrationSequence::ensureCurrentDatabase(const QDir &currentDir, const QDir &productDir)
{
    if (currentDir.exists(Workspace::kDatabaseName))
        return kSuccess;

    m_console.print(QStringLiteral("\nCurrent version %1 folder doesn't exist in %2")
                        .arg(m_currentVersion, m_workspace.dir().absolutePath()));
    // Starting the product would create and write the current database.
    if (m_options.dryRun) {
        m_console.error(QStringLiteral("hint: a dry run does not start ZORVA; run ZORVA once, or run this tool "
                                       "without --dry-run"));
        m_report.setFailure(RunReport::Stage::Workspace, QStringLiteral("no-current-database"),
                            QStringLiteral("Current version %1 folder doesn't exist in %2; a dry run does not start "
                                           "ZORVA")
                                .arg(m_currentVersion, m_workspace.dir().absolutePath()));
        return kFailure;
    }

    // The product finds its workspace as ZORVA in its temporary directory,
    // and makes it there: a workspace of another name, it cannot be pointed
    // at, and started anyway it would make its database elsewhere.
    if (m_options.workspace) {
        const QDir workspace = m_workspace.dir();
        if (workspace.dirName() != Workspace::kFolderName) {
            m_console.error(QStringLiteral("ERROR :: ZORVA cannot be started for the workspace %1: it keeps its "
                                           "workspace in a folder named %2, and this one is named %3; ZORVA was not "
                                           "started")
                                .arg(shownPath(workspace.absolutePath()), Workspace::kFolderName,
                                     workspace.dirName()));
            m_console.error(QStringLiteral("hint: start ZORVA %1 once for this workspace, so that it makes the "
                                           "database %2, then run this tool again")
                                .arg(m_currentVersion, shownPath(currentDir.absoluteFilePath(Workspace::kDatabaseName))));
            return kFailure;
        }
        QDir parent = workspace;
        static_cast<void>(parent.cdUp());
        m_product.setTemporaryDirectory(parent.absolutePath());
    }

    m_console.printTimed(QStringLiteral("Starting ZORVA %1 in console mode").arg(m_currentVersion));
    if (!m_product.login(productDir)) {
        if (m_product.interrupted()) {
            m_report.setFailure(RunReport::Stage::Workspace, QStringLiteral("interrupt"),
                                QStringLiteral("interrupted while ZORVA's batch file ran"));
            return kInterrupted;
        }
        const QString line = QStringLiteral("Unable to run ZORVA to create the %1 folder in %2")
                                 .arg(m_currentVersion, m_workspace.dir().absolutePath());
        m_console.print(line);
        m_report.setFailure(RunReport::Stage::Workspace, QStringLiteral("product-start"), line);
        return kFailure;
    }

    m_console.printTimed(QStringLiteral("Shutting down ZORVA %1").arg(m_currentVersion));
    if (!m_product.shutdownEngine(productDir)) {
        if (m_product.interrupted()) {
            m_report.setFailure(RunReport::Stage::Workspace, QStringLiteral("interrupt"),
                                QStringLiteral("interrupted while ZORVA's batch file ran"));
            return kInterrupted;
        }
        m_console.print(QStringLiteral("Failed to shutdown ZORVA service"));
        m_report.setFailure(RunReport::Stage::Workspace, QStringLiteral("product-start"),
                            QStringLiteral("Failed to shutdown ZORVA service"));
        return kFailure;
    }

    // The product ran but left no database: the migration has nowhere to
    // write, and the tool never creates one in the product's folders itself.
    if (!currentDir.exists(Workspace::kDatabaseName)) {
        const QString line = QStringLiteral("Current version %1 database was not created in %2")
                                 .arg(m_currentVersion, currentDir.absolutePath());
        m_console.print(line);
        m_report.setFailure(RunReport::Stage::Workspace, QStringLiteral("no-current-database"), line);
        return kFailure;
    }
    return kSuccess;
}

bool CMigrationSequence::answersCanBeOffered()
{
    if (!m_options.fromVersion)
        return true;
    // The product's start adds the current version's own folder.
    QStringList versions = discoverVersions();
    if (!versions.contains(m_currentVersion))
        versions.append(m_currentVersion);
    if (!offered(*m_options.fromVersion, versions, QStringLiteral("--from")))
        return false;
    if (!m_options.databaseFile || *m_options.fromVersion == m_currentVersion
        || *m_options.fromVersion == Workspace::kWorkspaceDatabaseVersion)
        return true;
    return offered(*m_options.databaseFile, m_workspace.databaseFiles(*m_options.fromVersion), QStringLiteral("--database"))
        .has_value();
}

QStringList CMigrationSequence::discoverVersions()
{
    // Without it, a folder the account cannot read would drop out of the
    // menu, and --from naming it would be "not offered", without a reason.
    for (const auto &[folder, reason] : m_workspace.unreadableVersionFolders()) {
        const QString path = m_workspace.dir().absoluteFilePath(folder);
        if (m_namedUnreadable.contains(path))
            continue;
        m_namedUnreadable.insert(path);
        m_console.error(QStringLiteral("Warning :: The version folder %1 cannot be read (%2), so the databases in it "
                                       "cannot be offered")
                            .arg(shownPath(path), reason));
    }
    return m_workspace.discoverVersions();
}

CMigrationSequence::Selection CMigrationSequence::selectVersion(const QStringList &versions)
{
    if (m_options.fromVersion) {
        const std::optional<QString> version = offered(*m_options.fromVersion, versions, QStringLiteral("--from"));
        if (!version)
            return kUsageError;
        return *version;
    }
    const std::optional<int> choice = m_console.selectFromMenu(
        versions,
        QStringLiteral("Please select the version from which you want to migrate the data to this version"),
        QStringLiteral("\t%1 > %2"));
    if (!choice) {
        m_console.error(menuInputHint(true, versions));
        m_report.setFailure(RunReport::Stage::Workspace, QStringLiteral("no-selection"),
                            QStringLiteral("ERROR :: No selection was made at the version menu"));
        return kFailure;
    }
    return versions.at(*choice - 1);
}

CMigrationSequence::Selection CMigrationSequence::selectSourceDatabase(const QString &selectedVersion)
{
    if (selectedVersion == Workspace::kWorkspaceDatabaseVersion) {
        // That version has one database and no menu.
        if (m_options.databaseFile
            && !offered(*m_options.databaseFile, {Workspace::kDatabaseName}, QStringLiteral("--database")))
            return kUsageError;
        return m_workspace.dir().absoluteFilePath(Workspace::kDatabaseName);
    }

    const QDir versionDir(m_workspace.dir().absolutePath() + QLatin1Char('/') + selectedVersion);
    const QStringList files = m_workspace.databaseFiles(selectedVersion);
    if (m_options.databaseFile) {
        const std::optional<QString> file = offered(*m_options.databaseFile, files, QStringLiteral("--database"));
        if (!file)
            return kUsageError;
        return versionDir.absoluteFilePath(*file);
    }
    const std::optional<int> choice = m_console.selectFromList(
        files,
        QStringLiteral("Please select the database file from which you want to migrate the data to this version"));
    if (!choice) {
        m_console.error(menuInputHint(false, files));
        m_report.setFailure(RunReport::Stage::Workspace, QStringLiteral("no-selection"),
                            QStringLiteral("ERROR :: No selection was made at the database menu"));
        return kFailure;
    }
    return versionDir.absoluteFilePath(files.at(*choice - 1));
}
