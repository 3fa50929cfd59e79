#include "app/CMigrationSequence.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/Console.h"
#include "app/ExitCodes.h"
#include "app/NodeListing.h"
#include "app/ProductStart.h"
#include "app/RestoreRun.h"
#include "app/RunLock.h"
#include "app/SourceChoice.h"
#include "app/Texts.h"
#include "app/Version.h"
#include "app/WriteChecks.h"
#include "crypto/CredentialKey.h"
#include "db/CDBDatabase.h"
#include "db/DbMessages.h"
#include "db/HotJournal.h"
#include "migration/ClassStructureCache.h"
#include "migration/NodeSaver.h"
#include "migration/SessionNodeReader.h"
#include "platform/InterruptEnding.h"
#include "platform/Platform.h"


CMigrationSequence::CMigrationSequence(Console &console, RunOptions options, RunEnvironment environment)
    : m_options(std::move(options))
    , m_environment(std::move(environment))
    , m_output(console, m_options.reportPath, m_options.quiet)
    , m_dbPolicy(m_output.databasePolicy(m_environment.busyTimeoutMs, m_environment.lockNoticeAfterMs))
    , m_safety(m_output, m_dbPolicy, m_options.backupFolderForTests)
{
}

CMigrationSequence::~CMigrationSequence() = default;

void CMigrationSequence::slot_start()
{
    QCoreApplication::exit(run());
}

int CMigrationSequence::run()
{
    identifyRun();
    if (const std::optional<int> refused = m_output.refuseReportFile(olderDatabaseOfOptions()))
        return *refused;
    if (const std::optional<int> refused = m_output.startReport())
        return *refused;
    // A signal that ends the run at once (at a menu, say) still leaves the
    // report of this run: its exit code and that it was interrupted.
    const InterruptEnding reportEnding([this](int signalNumber) { m_output.finishInterrupted(signalNumber); });
    const int exitCode = m_output.finishReport(runSteps());
    if (m_options.afterReportForTests)
        m_options.afterReportForTests();
    // Out while an interrupt still waits (see migrate): a process that a
    // signal ends later has said all it had to say.
    m_output.console().flush();
    return exitCode;
}

int CMigrationSequence::refusedCommandLine(const QString &reason)
{
    identifyRun();
    if (const std::optional<int> refused = m_output.refuseReportFile(olderDatabaseOfOptions()))
        return *refused;
    m_output.report().setFailure(RunReport::Stage::CommandLine, QStringLiteral("usage"), reason);
    return m_output.finishReport(kUsageError);
}

void CMigrationSequence::identifyRun()
{
    RunReport &report = m_output.report();
    // The product stores the account's name in lower case; a name typed with
    // --user is the product user's own, taken as typed.
    m_userName = m_options.user ? *m_options.user : m_environment.accountName.toLower().trimmed();
    report.setUser(m_userName);
    report.setToolVersion(QStringLiteral(ZORVA_PRODUCT_VERSION));
    report.setDryRun(m_options.dryRun);
    std::optional<QString> folder = m_options.workspace;
    if (!folder) {
        if (const std::optional<QString> temp = Workspace::temporaryDirectory(m_environment.environment))
            folder = QDir(*temp).absoluteFilePath(Workspace::kFolderName);
    }
    if (!folder)
        return;
    const Workspace workspace(QDir(QDir(*folder).absolutePath()));
    report.setWorkspace(workspace.dir().absolutePath());
    report.setCurrent(Workspace::kCurrentVersion, workspace.currentDatabase());
}

std::optional<QString> CMigrationSequence::olderDatabaseOfOptions() const
{
    const QString workspace = m_output.report().workspace();
    if (workspace.isEmpty() || !m_options.fromVersion)
        return std::nullopt;
    if (*m_options.fromVersion == Workspace::kWorkspaceDatabaseVersion)
        return QDir(workspace).absoluteFilePath(Workspace::kDatabaseName);
    if (!m_options.databaseFile)
        return std::nullopt;
    return QDir(QDir(workspace).absoluteFilePath(*m_options.fromVersion)).absoluteFilePath(*m_options.databaseFile);
}

int CMigrationSequence::runSteps()
{
    Console &console = m_output.console();
    RunReport &report = m_output.report();
    report.setStage(RunReport::Stage::Workspace);

    // A copy is restored into the database beside it: where the temporary
    // directory points plays no part.
    if (m_options.restoreFrom)
        return RestoreRun(m_output, m_safety, m_options.workspace, m_dbPolicy).restore(*m_options.restoreFrom);

    if (!findWorkspace()) {
        report.setFailure(RunReport::Stage::Workspace, QStringLiteral("no-temporary-directory"),
                          Texts::noTemporaryDirectory());
        return kNoTemporaryDirectory;
    }
    report.setWorkspace(m_workspace.dir().absolutePath());

    console.printBanner(QStringLiteral(ZORVA_PRODUCT_VERSION));
    console.print(Texts::userDetected(m_userName));

    if (!loadKey())
        return kFailure;

    const QString currentPath = m_workspace.currentDatabase();
    report.setCurrent(Workspace::kCurrentVersion, currentPath);

    // The product's batch file lies one level above the tool's own folder; a
    // folder without a parent stays where it is.
    QDir productDir(m_environment.toolFolder);
    static_cast<void>(productDir.cdUp());

    SourceChoice source(m_output, m_options, m_workspace);
    // Answers that cannot be right are refused before the product is
    // started for a database that the run would then not use.
    if (!QFileInfo::exists(currentPath) && !source.answersCanBeOffered())
        return kUsageError;
    const int started =
        ProductStart(m_output, m_options, m_workspace, m_environment).ensureCurrentDatabase(productDir);
    if (started != kSuccess)
        return started;
    if (const std::optional<int> refused = refuseIrregularDatabase(currentPath, Texts::theCurrentDatabase()))
        return *refused;

    // One run at a time writes into the current database; a dry run writes
    // nothing, not even the lock file.
    std::optional<RunLock> lock;
    // From the moment the lock is held, an interrupt that ends the run at
    // once (at a menu, say) still removes the lock file. Declared after the
    // lock, so it goes first.
    std::optional<InterruptEnding> lockEnding;
    if (!m_options.dryRun) {
        lock.emplace(currentPath);
        const int locked = m_safety.takeLock(*lock, currentPath);
        if (locked != kSuccess)
            return locked;
        lockEnding.emplace([&lock](int) { lock->release(); });
        m_safety.removeUnfinishedCopiesOf(currentPath);
    }

    const QStringList versions = source.discoverVersions();
    if (versions.isEmpty()) {
        console.print(Texts::noPreviousVersion());
        return kSuccess;
    }

    const SourceChoice::Selection version = source.selectVersion(versions);
    if (const int *exitCode = std::get_if<int>(&version))
        return *exitCode;
    const QString selectedVersion = std::get<QString>(version);
    m_credentials.reencrypt = Workspace::kLegacyVersions.contains(selectedVersion);
    report.setSource(selectedVersion, QString());

    const SourceChoice::Selection database = source.selectSourceDatabase(selectedVersion);
    if (const int *exitCode = std::get_if<int>(&database))
        return *exitCode;
    const QString dbPath = std::get<QString>(database);
    report.setSource(selectedVersion, dbPath);
    // Chosen at a menu, it was not known when the report's file was
    // checked; it is only read, but the report would be written over it.
    if (const std::optional<int> refused = m_output.refuseReportFile(dbPath))
        return *refused;
    if (const std::optional<int> refused = refuseIrregularDatabase(dbPath, Texts::theOlderDatabase()))
        return *refused;
    if (!keyAvailableFor(selectedVersion))
        return kFailure;

    return migrate(selectedVersion, dbPath);
}

bool CMigrationSequence::findWorkspace()
{
    if (m_options.workspace) {
        m_workspace = Workspace(QDir(QDir(*m_options.workspace).absolutePath()));
        return true;
    }
    const std::optional<QString> temp = Workspace::osTempDirectory(m_output.console(), m_environment.environment);
    if (!temp) {
        m_output.console().error(Texts::noTemporaryDirectoryHint());
        return false;
    }
    m_workspace = Workspace(QDir(QDir(*temp).absoluteFilePath(Workspace::kFolderName)));
    return true;
}

bool CMigrationSequence::loadKey()
{
    const CredentialKey key = m_environment.credentialKey();
    if (!key.warning.isEmpty())
        m_output.console().error(key.warning);
    if (key.status == CredentialKey::Status::Invalid) {
        m_output.failInDialogue(RunReport::Stage::Workspace, QStringLiteral("credential-key-invalid"),
                                Texts::credentialKeyInvalid(QString::fromLatin1(kCredentialKeyVariable),
                                                            m_environment.credentialKeyFile()),
                                kFailure);
        return false;
    }
    m_keyConfigured = key.status == CredentialKey::Status::Valid;
    if (m_keyConfigured)
        m_credentials.keyText = key.key;
    return true;
}

bool CMigrationSequence::keyAvailableFor(const QString &selectedVersion)
{
    if (!m_credentials.reencrypt || m_keyConfigured)
        return true;
    m_output.console().print(Texts::noCredentialKeyLine(
        selectedVersion, QString::fromLatin1(kCredentialKeyVariable), m_environment.credentialKeyFile()));
    m_output.report().setFailure(RunReport::Stage::Workspace, QStringLiteral("no-credential-key"),
                                 Texts::noCredentialKey(selectedVersion));
    return false;
}

std::optional<int> CMigrationSequence::refuseIrregularDatabase(const QString &path, const QString &what)
{
    const QString kind = platformIrregularFileKind(path);
    if (kind.isEmpty())
        return std::nullopt;
    return m_output.fail(RunReport::Stage::Workspace, QStringLiteral("not-a-database"),
                         Texts::notRegularFile(what, path, kind), kFailure);
}

int CMigrationSequence::migrate(const QString &selectedVersion, const QString &dbPath)
{
    Console &console = m_output.console();
    RunReport &report = m_output.report();
    NodeListing listing(m_output, m_dbPolicy, m_userName, m_options.dryRun);
    // The older database is only ever read, and the current one too until
    // its copy is made: both are opened read-only, their journal mode is
    // left alone, and no file is left beside them.
    report.setStage(RunReport::Stage::Sessions);
    ClassStructureCache olderStructures(m_output);
    SessionNodeReader older(CDBDatabase::readOnly(dbPath, m_dbPolicy), olderStructures, m_output);
    ListedNodes nodes;
    // Nodes of the user that cannot be read whole: not migrated, and failed
    // unless the current database has them already.
    ListedNodes unreadable;
    if (const std::optional<int> exitCode = listing.refuseDamagedOlder(dbPath, selectedVersion))
        return *exitCode;
    if (const std::optional<int> exitCode = listing.readUserNodes(older, selectedVersion, nodes, unreadable))
        return *exitCode;

    // The current database's structures shape what is written into it.
    const QString currentPath = m_workspace.currentDatabase();
    // Where the current database's content is read: the database itself, or
    // a dry run's private copy of it as it will be once recovered.
    std::optional<QTemporaryDir> recoveredFolder;
    QString readPath = currentPath;
    if (HotJournal::beside(currentPath)) {
        if (const std::optional<int> exitCode = listing.recoverCurrent(currentPath, recoveredFolder, readPath))
            return *exitCode;
    }
    ClassStructureCache currentStructures(m_output);
    currentStructures.setStandIn(&olderStructures);
    SessionNodeReader current(CDBDatabase::readOnly(readPath, m_dbPolicy), currentStructures, m_output);
    MigrationPlan::UserSessions currentSessions;
    ListedNodes currentNodes;
    if (const std::optional<int> exitCode = listing.readCurrentNodes(current, currentSessions, currentNodes))
        return *exitCode;

    // Only the node id makes a duplicate; the address is just shown.
    for (const ListedNode &node : MigrationPlan::dropPresent(nodes, currentNodes)) {
        if (!m_options.quiet)
            console.print(Texts::removingPresentNode(node.ip));
    }
    // The nodes that cannot be read whole fail, unless the current database
    // has them already.
    report.setUnreadablePresent(MigrationPlan::dropPresent(unreadable, currentNodes));

    console.print(Texts::nodesToMigrate(Workspace::kCurrentVersion, m_userName, currentSessions.firstId));
    report.setNodesToWrite(nodes);
    m_output.showNodeTable(nodes);

    report.setStage(RunReport::Stage::Checks);
    WriteChecks checks(m_output, m_options.backup, m_credentials);
    if (m_options.dryRun) {
        // The nodes that the real run would fail for not being readable whole.
        ListedNodes missing = unreadable;
        static_cast<void>(MigrationPlan::dropPresent(missing, currentNodes));
        return checks.dryRun(currentPath, current.database(), nodes, missing, Workspace::kCurrentVersion);
    }
    if (!nodes.isEmpty()) {
        const int checked = checks.beforeWriting(current.database(), nodes, m_dbPolicy.busyTimeoutMs());
        if (checked != kSuccess)
            return checked;
    }

    if (m_options.beforeWritingForTests)
        m_options.beforeWritingForTests(currentPath);
    SaveResult saved;
    bool interrupted = false;
    if (!nodes.isEmpty()) {
        // From here an interrupt no longer ends the process at once: the
        // node being written is finished or rolled back, and no further one
        // starts. It waits until the sequence is gone, past the summary and
        // the report, so that it never ends the process between what the
        // run printed, the report and the exit code.
        m_deferredInterrupts.emplace();
        report.setStage(RunReport::Stage::Backup);
        if (m_options.backup && !m_safety.backUp(currentPath))
            return kFailure;
        report.setStage(RunReport::Stage::Writing);
        saved = writeNodes(currentStructures, currentSessions, nodes);
        if (m_options.afterWritingForTests)
            m_options.afterWritingForTests();
        // Read once, here, where the run's end is decided: an interrupt that
        // came while the last node was written or synced stopped no node but
        // ends the run as interrupted all the same; one that comes after
        // this changes nothing.
        interrupted = saved.interrupted || platformInterruptRequested();
    }
    report.setStage(RunReport::Stage::Writing);
    return m_output.summarize(saved, interrupted, currentPath, Workspace::kCurrentVersion);
}

// Only now, with the copy on the disk, is the current database changed:
// switched to WAL for the writes.
SaveResult CMigrationSequence::writeNodes(ClassStructureCache &currentStructures,
                                          const MigrationPlan::UserSessions &currentSessions,
                                          const ListedNodes &nodes)
{
    const CDBDatabase target = CDBDatabase::writable(m_workspace.currentDatabase(), m_dbPolicy);
    if (!target.enableWal()) {
        DbMessages::walNotEnabled(m_dbPolicy);
        m_output.console().error(Texts::walNotEnabled(Workspace::kCurrentVersion));
    }
    NodeSaver saver(target, currentStructures, m_output, m_credentials);
    saver.setPresentNodeSessions(currentSessions.ids);
    const SaveResult saved =
        saver.saveNodes(nodes, currentSessions.firstId, [] { return platformInterruptRequested(); });
    m_output.report().setWritesEnded(saved);
    return saved;
}
