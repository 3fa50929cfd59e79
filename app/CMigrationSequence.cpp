#include "app/CMigrationSequence.h"

#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QProcess>
#include <QRegularExpression>

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/NodeTable.h"
#include "crypto/CredentialKey.h"
#include "db/CDBConnectionPool.h"
#include "db/DatabaseBackup.h"
#include "migration/CMigrationEngine.h"
#include "migration/MigrationPlan.h"
#include "persistence/CHIntent.h"
#include "platform/Platform.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSet>

#include <cstdio>

const QStringList legacyVersions = {
    QStringLiteral("6_0_1_0"), QStringLiteral("6_2_0_0"), QStringLiteral("6_3_0_0"),
    QStringLiteral("6_3_1_0"), QStringLiteral("6_4_0_0"), QStringLiteral("6_5_0_0"),
};

namespace {

const QString kWorkspaceName = QStringLiteral("ZORVA");
const QString kDatabaseName = QStringLiteral("zorva.pdb");
const QString kBatchName = QStringLiteral("zorva.bat");
const QString kProductVersion = QStringLiteral("7.6.2.0");
// The one version whose database lies directly in the workspace.
const QString kWorkspaceDatabaseVersion = QStringLiteral("6_0_1_0");

// Where a user puts the credential key when not in the environment, as shown
// in messages.
QString credentialKeyFilePath()
{
    return QDir::toNativeSeparators(
        QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kCredentialKeyFileName)));
}

constexpr int kStartupWaitMs = 5000;
constexpr int kShutdownWaitMs = 3000;

} // namespace

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = -1;
constexpr int kNoTemporaryDirectory = 1;
// 128 + SIGINT, as shells report a run ended by Ctrl-C.
constexpr int kInterrupted = 130;
// The progress line is redrawn at most this often.
constexpr qint64 kProgressIntervalMs = 250;

} // namespace

CMigrationSequence::CMigrationSequence(RunOptions options)
    : m_options(std::move(options))
{
}

CMigrationSequence::~CMigrationSequence() = default;

void CMigrationSequence::slot_start()
{
    QCoreApplication::exit(run());
}

void CMigrationSequence::message(const QString &line)
{
    clearProgress();
    consolePrint(line);
}

void CMigrationSequence::problem(const QString &line)
{
    clearProgress();
    consoleError(line);
}

void CMigrationSequence::progress(qsizetype current, qsizetype total)
{
    if (!m_stderrIsTerminal)
        m_stderrIsTerminal = platformIsTerminal(stderr);
    if (!*m_stderrIsTerminal)
        return;
    if (m_progressShown && m_progressClock.isValid() && m_progressClock.elapsed() < kProgressIntervalMs)
        return;
    m_progressClock.start();
    std::fprintf(stderr, "\rnode %lld of %lld", static_cast<long long>(current), static_cast<long long>(total));
    std::fflush(stderr);
    m_progressShown = true;
}

void CMigrationSequence::clearProgress()
{
    if (!m_progressShown)
        return;
    // Back to the start of the line, blank it, and back again.
    std::fprintf(stderr, "\r%40s\r", "");
    std::fflush(stderr);
    m_progressShown = false;
}

int CMigrationSequence::run()
{
    // The product stores its users' names in lower case.
    const QString userName = m_options.user.value_or(platformAccountName()).toLower().trimmed();

    // Qt 6 strings, C string literals and the C library's narrow strings are
    // UTF-8 already; there is no codec to set.

    m_currentVersion = kProductVersion;

    if (m_options.workspace) {
        m_workspaceDir = QDir(QDir(*m_options.workspace).absolutePath());
    } else {
        const std::optional<QString> temp = osTempDirectory();
        if (!temp) {
            consoleError(QStringLiteral("hint: set TEMP (or TMP, or USERPROFILE) to the folder that holds the "
                                        "ZORVA workspace, or name the workspace with --workspace DIR"));
            return kNoTemporaryDirectory;
        }
        m_workspaceDir = QDir(QDir(*temp).absoluteFilePath(kWorkspaceName));
    }

    printBanner(m_currentVersion);
    consolePrint(QStringLiteral("User detected : %1").arg(userName));

    // From here on every message shows the version's folder name.
    m_currentVersion.replace(QLatin1Char('.'), QLatin1Char('_'));

    if (!loadKey())
        return kFailure;

    const QDir currentDir(m_workspaceDir.absoluteFilePath(m_currentVersion));

    // The product's batch file lies one level above the tool's own folder; a
    // folder without a parent stays where it is.
    QDir productDir(QCoreApplication::applicationDirPath());
    static_cast<void>(productDir.cdUp());

    if (!ensureCurrentDatabase(currentDir, productDir))
        return kFailure;

    const QStringList versions = discoverVersions();
    if (versions.isEmpty()) {
        consolePrint(QStringLiteral("No previous version of ZORVA detected to migrate"));
        return kSuccess;
    }

    const std::optional<QString> selectedVersion = selectVersion(versions);
    if (!selectedVersion)
        return m_usageError ? kUsageError : kFailure;
    m_credentials.reencrypt = legacyVersions.contains(*selectedVersion);

    const std::optional<QString> dbPath = selectSourceDatabase(*selectedVersion);
    if (!dbPath)
        return m_usageError ? kUsageError : kFailure;
    if (!keyAvailableFor(*selectedVersion))
        return kFailure;

    return migrate(userName, currentDir, *selectedVersion, *dbPath);
}

bool CMigrationSequence::loadKey()
{
    const CredentialKey key = loadCredentialKey(QCoreApplication::applicationDirPath());
    if (!key.warning.isEmpty())
        consoleError(key.warning);
    if (key.status == CredentialKey::Status::Invalid) {
        consolePrint(QStringLiteral("ERROR :: The credential key is not valid: it must be 64 hexadecimal digits, "
                                    "set in %1 or in the file %2")
                         .arg(QString::fromLatin1(kCredentialKeyVariable), credentialKeyFilePath()));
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
    consolePrint(QStringLiteral("ERROR :: No credential key is configured: the credentials of version %1 must be "
                                "re-encrypted with the product's key; set it in %2 or in the file %3")
                     .arg(selectedVersion, QString::fromLatin1(kCredentialKeyVariable), credentialKeyFilePath()));
    return false;
}

int CMigrationSequence::migrate(const QString &userName, const QDir &currentDir, const QString &selectedVersion,
                                const QString &dbPath)
{
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    // A dry run opens both databases read-only and leaves their journal mode
    // alone: nothing at all is written.
    pool.setReadOnly(m_options.dryRun);
    // One engine for both databases: its class structures of the current
    // database, read last, shape what is written.
    CMigrationEngine engine(pool, *this, m_credentials);

    pool.init(dbPath);
    HIntentList sessions;
    if (!engine.readSessions(sessions)) {
        consolePrint(QStringLiteral("Error getting sessions from the selected version database"));
        consoleError(QStringLiteral("hint: %1 could not be read as a ZORVA database with sessions")
                         .arg(QDir::toNativeSeparators(dbPath)));
        return kFailure;
    }
    const MigrationPlan::UserSessions oldSessions = MigrationPlan::sessionsOf(sessions, userName);
    QString sessionId = oldSessions.firstId;
    if (sessionId.isEmpty()) {
        consolePrint(QStringLiteral("Current user %1 doesn't have session in the selected version %2 of zorva")
                         .arg(userName, selectedVersion));
        hintSessionUsers(sessions, dbPath);
        return kFailure;
    }
    if (oldSessions.ids.size() > 1)
        consoleError(QStringLiteral("The user %1 has %2 sessions in %3; the nodes of all of them are read: %4")
                         .arg(userName)
                         .arg(oldSessions.ids.size())
                         .arg(QDir::toNativeSeparators(dbPath), oldSessions.ids.join(QStringLiteral(", "))));
    HIntentList nodes;
    // Nodes of the user that cannot be read whole: not migrated, and failed
    // unless the current database has them already.
    HIntentList unreadable;
    if (!engine.readNodes(oldSessions.ids, nodes, NodeForm::Packed, &unreadable)) {
        consolePrint(QStringLiteral("Error getting node information from the selected database"));
        return kFailure;
    }
    printNodeTable(nodes);

    // From here on every read and write goes to the current database.
    pool.reset();
    const QString currentPath = currentDir.absoluteFilePath(kDatabaseName);
    pool.init(currentPath);
    sessions.clear();
    if (!engine.readSessions(sessions)) {
        consolePrint(QStringLiteral("Error getting session id from the current database"));
        consoleError(QStringLiteral("hint: %1 could not be read as a ZORVA database with sessions")
                         .arg(QDir::toNativeSeparators(currentPath)));
        return kFailure;
    }
    const MigrationPlan::UserSessions currentSessions = MigrationPlan::sessionsOf(sessions, userName);
    sessionId = currentSessions.firstId;
    if (sessionId.isEmpty()) {
        consolePrint(
            QStringLiteral("Current user %1 doesn't have a session in %2 version").arg(userName, m_currentVersion));
        consolePrint(QStringLiteral("Please run ZORVA once and, then run this migration application again."));
        hintSessionUsers(sessions, currentPath);
        return kFailure;
    }
    HIntentList currentNodes;
    // Every session of the user counts: a node under any of them is there.
    if (!engine.readNodes(currentSessions.ids, currentNodes, NodeForm::Summary)) {
        consolePrint(QStringLiteral("Error getting node information from the %1 database").arg(m_currentVersion));
        return kFailure;
    }

    // Only the node id makes a duplicate; the address is just shown.
    bool ok = false;
    for (const HSharedPtr &node : MigrationPlan::attach(nodes, currentNodes, sessionId))
        consolePrint(QStringLiteral("Warn::Removing node %1, since it is already present in the current version")
                         .arg(node->getString(QStringLiteral("ip"), ok)));
    const int notReadable = MigrationPlan::missingFrom(unreadable, currentNodes);

    consolePrint(QStringLiteral("The below mentioned nodes will be migrated into %1, and will be asscoiated to the "
                                "user %2 with session %3")
                     .arg(m_currentVersion, userName, sessionId));
    printNodeTable(nodes);

    if (m_options.dryRun) {
        consolePrint(QStringLiteral("Dry run: %1 nodes would be migrated into %2; nothing was written")
                         .arg(nodes.size())
                         .arg(m_currentVersion));
        return kSuccess;
    }

    // From here an interrupt no longer ends the process at once: the node
    // being written is finished or rolled back, and no further one starts.
    platformCatchInterrupts();
    if (!nodes.isEmpty() && m_options.backup && !backUp(currentPath)) {
        platformDefaultInterrupts();
        return kFailure;
    }
    const SaveResult saved = engine.saveNodes(nodes, [] { return platformInterruptRequested(); });
    platformDefaultInterrupts();
    clearProgress();
    if (saved.stoppedByLock)
        consoleError(QStringLiteral("ERROR :: The %1 database stayed locked by another program, so the remaining "
                                    "nodes were not migrated. ZORVA may be running: stop it and run this "
                                    "migration application again.")
                         .arg(m_currentVersion));
    // Nothing is reported migrated before it is on the disk.
    if (saved.syncFailed) {
        consoleError(QStringLiteral("ERROR :: The %1 nodes written into %2 are committed, but the disk did not confirm "
                                    "that they are stored: a crash of the system could still lose them. Run this "
                                    "migration application again: it migrates any node that is missing.")
                         .arg(saved.written)
                         .arg(m_currentVersion));
        return kFailure;
    }
    consolePrint(QStringLiteral("Successfully migrated %1 nodes into %2").arg(saved.written).arg(m_currentVersion));
    const int failed = saved.failed + notReadable;
    if (failed > 0) {
        consolePrint(QStringLiteral("Failed to migrate %1 nodes into %2").arg(failed).arg(m_currentVersion));
    }
    if (saved.interrupted) {
        consoleError(QStringLiteral("Interrupted: %1 nodes were not migrated; run the tool again to migrate them")
                         .arg(saved.notTried));
        return kInterrupted;
    }
    return failed > 0 ? kFailure : kSuccess;
}

void CMigrationSequence::hintSessionUsers(const HIntentList &sessions, const QString &database)
{
    bool ok = false;
    QStringList users;
    for (const HSharedPtr &session : sessions) {
        const QString user = session->getString(QStringLiteral("username"), ok).trimmed();
        if (!user.isEmpty() && !users.contains(user))
            users.append(user);
    }
    if (users.isEmpty()) {
        consoleError(QStringLiteral("hint: no user has a session in %1").arg(QDir::toNativeSeparators(database)));
        return;
    }
    consoleError(QStringLiteral("hint: the users with a session in %1 are: %2; name one with --user NAME")
                     .arg(QDir::toNativeSeparators(database), users.join(QStringLiteral(", "))));
}

std::optional<QString> CMigrationSequence::offered(const QString &value, const QStringList &offer,
                                                   const QString &what)
{
    if (offer.contains(value))
        return value;
    consoleError(QStringLiteral("zorva-migrate: %1 '%2' is not offered; the choices are: %3")
                     .arg(what, value, offer.join(QStringLiteral(", "))));
    return std::nullopt;
}

bool CMigrationSequence::backUp(const QString &databasePath)
{
    // The name does not end in ".pdb", so the database menu never offers it.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = m_options.backupFolderForTests
                             ? QDir(*m_options.backupFolderForTests).filePath(QFileInfo(databasePath).fileName())
                             : databasePath;
    QString target = QStringLiteral("%1.before-migration-%2").arg(base, stamp);
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = QStringLiteral("%1.before-migration-%2-%3").arg(base, stamp).arg(n);
    QString error;
    if (!backupDatabase(databasePath, target, error)) {
        consoleError(QStringLiteral("ERROR :: The current database could not be copied to %1 before writing (%2); "
                                    "nothing was migrated")
                         .arg(QDir::toNativeSeparators(target), error));
        consoleError(QStringLiteral("hint: free some space or fix the folder's permissions, or run with "
                                    "--no-backup to migrate without a copy"));
        return false;
    }
    consoleError(QStringLiteral("The current database as it was before this migration is copied to %1")
                     .arg(QDir::toNativeSeparators(target)));
    consoleError(QStringLiteral("hint: to undo the migration, stop ZORVA and copy that file back over %1")
                     .arg(QDir::toNativeSeparators(databasePath)));
    return true;
}

bool CMigrationSequence::ensureCurrentDatabase(const QDir &currentDir, const QDir &productDir)
{
    if (currentDir.exists(kDatabaseName))
        return true;

    consolePrint(QStringLiteral("\nCurrent version %1 folder doesn't exist in %2")
                     .arg(m_currentVersion, m_workspaceDir.absolutePath()));
    // Starting the product would create and write the current database.
    if (m_options.dryRun) {
        consoleError(QStringLiteral("hint: a dry run does not start ZORVA; run ZORVA once, or run this tool "
                                    "without --dry-run"));
        return false;
    }

    consolePrintTimed(QStringLiteral("Starting ZORVA %1 in console mode").arg(m_currentVersion));
    if (!runProcess(kBatchName, { QStringLiteral("login") }, productDir)) {
        consolePrint(QStringLiteral("Unable to run ZORVA to create the %1 folder in %2")
                         .arg(m_currentVersion, m_workspaceDir.absolutePath()));
        return false;
    }
    platformSleepMs(kStartupWaitMs);

    consolePrintTimed(QStringLiteral("Shutting down ZORVA %1").arg(m_currentVersion));
    if (!runProcess(kBatchName, { QStringLiteral("shutdownengine") }, productDir)) {
        consolePrint(QStringLiteral("Failed to shutdown ZORVA service"));
        return false;
    }
    platformSleepMs(kShutdownWaitMs);

    // The product ran but left no database: the migration has nowhere to
    // write, and the tool never creates one in the product's folders itself.
    if (!currentDir.exists(kDatabaseName)) {
        consolePrint(QStringLiteral("Current version %1 database was not created in %2")
                         .arg(m_currentVersion, currentDir.absolutePath()));
        return false;
    }
    return true;
}

QStringList CMigrationSequence::discoverVersions() const
{
    static const QRegularExpression versionPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d+_\\d+_\\d+_\\d+")));

    // Plain character order: 10_0_0_0 comes before 6_2_0_0.
    const QStringList folders = m_workspaceDir.entryList(QDir::AllDirs, QDir::Name);
    QStringList versions;
    for (const QString &folder : folders) {
        if (versionPattern.match(folder).hasMatch()
            && QDir(m_workspaceDir.absoluteFilePath(folder)).exists(kDatabaseName))
            versions.append(folder);
    }
    if (m_workspaceDir.exists(kDatabaseName))
        versions.prepend(kWorkspaceDatabaseVersion);
    return versions;
}

std::optional<QString> CMigrationSequence::selectVersion(const QStringList &versions)
{
    if (m_options.fromVersion) {
        const std::optional<QString> version = offered(*m_options.fromVersion, versions, QStringLiteral("--from"));
        m_usageError = !version;
        return version;
    }
    const std::optional<int> choice = selectFromMenu(
        versions,
        QStringLiteral("Please select the version from which you want to migrate the data to this version"),
        QStringLiteral("\t%1 > %2"));
    if (!choice)
        return std::nullopt;
    return versions.at(*choice - 1);
}

std::optional<QString> CMigrationSequence::selectSourceDatabase(const QString &selectedVersion)
{
    if (selectedVersion == kWorkspaceDatabaseVersion) {
        // That version has one database and no menu.
        if (m_options.databaseFile
            && !offered(*m_options.databaseFile, {kDatabaseName}, QStringLiteral("--database"))) {
            m_usageError = true;
            return std::nullopt;
        }
        return m_workspaceDir.absoluteFilePath(kDatabaseName);
    }

    const QDir versionDir(m_workspaceDir.absolutePath() + QLatin1Char('/') + selectedVersion);
    // The folder's default filter and order: every entry, by name ignoring case.
    QStringList files = versionDir.entryList({ QStringLiteral("*.pdb") });
    // The product's own database is offered only when it is the one file.
    if (files != QStringList { kDatabaseName })
        files.removeAll(kDatabaseName);
    if (m_options.databaseFile) {
        const std::optional<QString> file = offered(*m_options.databaseFile, files, QStringLiteral("--database"));
        m_usageError = !file;
        if (!file)
            return std::nullopt;
        return versionDir.absoluteFilePath(*file);
    }
    const std::optional<int> choice = selectFromList(
        files,
        QStringLiteral("Please select the database file from which you want to migrate the data to this version"));
    if (!choice)
        return std::nullopt;
    return versionDir.absoluteFilePath(files.at(*choice - 1));
}

bool CMigrationSequence::runProcess(QString program, QStringList arguments, QDir directory)
{
    QProcess process;
    process.setReadChannel(QProcess::StandardOutput);
    process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&process, &QProcess::readyReadStandardOutput, this, &CMigrationSequence::slot_outputAvailable);

    QString executable;
    QStringList executableArguments;
    platformBatchCommand(directory.absoluteFilePath(program), arguments, executable, executableArguments);
    process.start(executable, executableArguments, QIODevice::ReadWrite);

    if (!process.waitForStarted(-1)) {
        consolePrint(QStringLiteral("Failed to start the process"));
        return false;
    }
    if (!process.waitForFinished(-1)) {
        consolePrint(QStringLiteral("The process crashed"));
        return false;
    }
    disconnect(&process, &QProcess::readyReadStandardOutput, this, &CMigrationSequence::slot_outputAvailable);

    // Only a crash counts as failure; the batch file's exit code says nothing
    // reliable.
    return process.exitStatus() == QProcess::NormalExit;
}

void CMigrationSequence::slot_outputAvailable()
{
    // The product's output is never shown; reading it keeps the pipe from
    // filling up and blocking the product.
    if (auto *device = qobject_cast<QIODevice *>(sender()))
        static_cast<void>(device->readAll());
}

std::optional<QString> osTempDirectory()
{
    for (const char *name : { "TEMP", "TMP", "USERPROFILE" }) {
        if (qEnvironmentVariableIsSet(name))
            return QString::fromUtf8(qgetenv(name));
    }
    consolePrint(QStringLiteral("ERROR :: Not able to determine the OS temp directory\n"));
    return std::nullopt;
}
