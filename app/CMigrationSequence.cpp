#include "app/CMigrationSequence.h"

#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QProcess>
#include <QRegularExpression>

#include "app/CAescipher.h"
#include "app/Console.h"
#include "app/CredentialKey.h"
#include "app/NodeTable.h"
#include "db/CDBConnectionPool.h"
#include "persistence/CHIntent.h"
#include "persistence/MemberTypes.h"
#include "platform/Platform.h"

#include <QSet>

#include <cstdlib>

bool legacyCredentials = false;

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

CMigrationSequence::CMigrationSequence()
    : sharedPtrTypeId(registeredMetaTypeId("HSharedPtr")),
      intentListTypeId(registeredMetaTypeId("HIntentList")),
      intListTypeId(registeredMetaTypeId("IntList")),
      doubleListTypeId(registeredMetaTypeId("DoubleList")),
      boolListTypeId(registeredMetaTypeId("BoolList"))
{
}

CMigrationSequence::~CMigrationSequence() = default;

void CMigrationSequence::slot_start()
{
    const QString userName = platformAccountName().toLower().trimmed();

    // Qt 6 strings, C string literals and the C library's narrow strings are
    // UTF-8 already; there is no codec to set.

    currentVersion = kProductVersion;

    workspaceDir = QDir(osTempDirectory());
    workspaceDir = QDir(workspaceDir.absoluteFilePath(kWorkspaceName));

    printBanner(currentVersion);
    consolePrint(QStringLiteral("User detected : %1").arg(userName));

    // From here on every message shows the version's folder name.
    currentVersion.replace(QLatin1Char('.'), QLatin1Char('_'));

    loadKey();

    const QDir currentDir(workspaceDir.absoluteFilePath(currentVersion));

    // The product's batch file lies one level above the tool's own folder; a
    // folder without a parent stays where it is.
    QDir productDir(QCoreApplication::applicationDirPath());
    static_cast<void>(productDir.cdUp());

    ensureCurrentDatabase(currentDir, productDir);

    const QStringList versions = discoverVersions();
    if (versions.isEmpty()) {
        consolePrint(QStringLiteral("No previous version of ZORVA detected to migrate"));
        std::exit(0);
    }

    const QString selectedVersion = selectVersion(versions);
    if (legacyVersions.contains(selectedVersion))
        legacyCredentials = true;

    const QString dbPath = selectSourceDatabase(selectedVersion);
    requireKeyForLegacyCredentials(selectedVersion);

    migrate(userName, currentDir, selectedVersion, dbPath);
}

void CMigrationSequence::loadKey()
{
    const CredentialKey key = loadCredentialKey(QCoreApplication::applicationDirPath());
    if (key.status == CredentialKey::Status::Invalid) {
        consolePrint(QStringLiteral("ERROR :: The credential key is not valid: it must be 64 hexadecimal digits, "
                                    "set in %1 or in the file %2")
                         .arg(QString::fromLatin1(kCredentialKeyVariable), credentialKeyFilePath()));
        std::exit(-1);
    }
    m_keyConfigured = key.status == CredentialKey::Status::Valid;
    if (m_keyConfigured)
        setPasswordKeyText(key.key);
}

void CMigrationSequence::requireKeyForLegacyCredentials(const QString &selectedVersion) const
{
    if (!legacyCredentials || m_keyConfigured)
        return;
    consolePrint(QStringLiteral("ERROR :: No credential key is configured: the credentials of version %1 must be "
                                "re-encrypted with the product's key; set it in %2 or in the file %3")
                     .arg(selectedVersion, QString::fromLatin1(kCredentialKeyVariable), credentialKeyFilePath()));
    std::exit(-1);
}

void CMigrationSequence::migrate(const QString &userName, const QDir &currentDir, const QString &selectedVersion,
                                 const QString &dbPath)
{
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    pool.init(dbPath);
    if (!readSessions()) {
        consolePrint(QStringLiteral("Error getting sessions from the selected version database"));
        std::exit(-1);
    }
    QString sessionId = sessionIdOf(userName);
    if (sessionId.isEmpty()) {
        consolePrint(QStringLiteral("Current user %1 doesn't have session in the selected version %2 of zorva")
                         .arg(userName, selectedVersion));
        std::exit(-1);
    }
    if (!readNodes(sessionId, nodes)) {
        consolePrint(QStringLiteral("Error getting node information from the selected database"));
        std::exit(-1);
    }
    printNodeTable(nodes);

    // From here on every read and write goes to the current database.
    pool.reset();
    pool.init(currentDir.absoluteFilePath(kDatabaseName));
    sessions.clear();
    if (!readSessions()) {
        consolePrint(QStringLiteral("Error getting session id from the current database"));
        std::exit(-1);
    }
    sessionId = sessionIdOf(userName);
    if (sessionId.isEmpty()) {
        consolePrint(QStringLiteral("Current user %1 doesn't have a session in %2 version").arg(userName, currentVersion));
        consolePrint(QStringLiteral("Please run ZORVA once and, then run this migration application again."));
        std::exit(-1);
    }
    HIntentList currentNodes;
    if (!readNodes(sessionId, currentNodes)) {
        consolePrint(QStringLiteral("Error getting node information from the %1 database").arg(currentVersion));
        std::exit(-1);
    }

    const QString nodeIdMember = QStringLiteral("node_id");
    bool ok = false;
    QSet<QString> knownIds;
    for (const HSharedPtr &node : currentNodes)
        knownIds.insert(node->getString(nodeIdMember, ok));

    // Only the node id makes a duplicate; the address is just shown.
    for (auto it = nodes.begin(); it != nodes.end();) {
        const HSharedPtr &node = *it;
        if (knownIds.contains(node->getString(nodeIdMember, ok))) {
            consolePrint(QStringLiteral("Warn::Removing node %1, since it is already present in the current version")
                             .arg(node->getString(QStringLiteral("ip"), ok)));
            it = nodes.erase(it);
            continue;
        }
        node->setString(QStringLiteral("node_session"), sessionId);
        node->setStringList(QStringLiteral("baselines"), QStringList());
        ++it;
    }

    consolePrint(QStringLiteral("The below mentioned nodes will be migrated into %1, and will be asscoiated to the "
                                "user %2 with session %3")
                     .arg(currentVersion, userName, sessionId));
    printNodeTable(nodes);

    const SaveResult saved = saveNodes();
    if (saved.stoppedByLock)
        consoleError(QStringLiteral("ERROR :: The %1 database stayed locked by another program, so the remaining "
                                    "nodes were not migrated. ZORVA may be running: stop it and run this "
                                    "migration application again.")
                         .arg(currentVersion));
    consolePrint(QStringLiteral("Successfully migrated %1 nodes into %2").arg(saved.written).arg(currentVersion));
    if (saved.failed > 0) {
        consolePrint(QStringLiteral("Failed to migrate %1 nodes into %2").arg(saved.failed).arg(currentVersion));
        std::exit(-1);
    }
    std::exit(0);
}

QString CMigrationSequence::sessionIdOf(const QString &userName) const
{
    bool ok = false;
    for (const HSharedPtr &session : sessions) {
        // The stored name is compared as it is, apart from surrounding blanks.
        if (session->getString(QStringLiteral("username"), ok).trimmed() == userName)
            return session->getString(QStringLiteral("sessionId"), ok);
    }
    return QString();
}

void CMigrationSequence::ensureCurrentDatabase(const QDir &currentDir, const QDir &productDir)
{
    if (currentDir.exists(kDatabaseName))
        return;

    consolePrint(QStringLiteral("\nCurrent version %1 folder doesn't exist in %2")
                     .arg(currentVersion, workspaceDir.absolutePath()));

    consolePrintTimed(QStringLiteral("Starting ZORVA %1 in console mode").arg(currentVersion));
    if (!runProcess(kBatchName, { QStringLiteral("login") }, productDir)) {
        consolePrint(QStringLiteral("Unable to run ZORVA to create the %1 folder in %2")
                         .arg(currentVersion, workspaceDir.absolutePath()));
        std::exit(-1);
    }
    platformSleepMs(kStartupWaitMs);

    consolePrintTimed(QStringLiteral("Shutting down ZORVA %1").arg(currentVersion));
    if (!runProcess(kBatchName, { QStringLiteral("shutdownengine") }, productDir)) {
        consolePrint(QStringLiteral("Failed to shutdown ZORVA service"));
        std::exit(-1);
    }
    platformSleepMs(kShutdownWaitMs);

    // The product ran but left no database: the migration has nowhere to
    // write, and the tool never creates one in the product's folders itself.
    if (!currentDir.exists(kDatabaseName)) {
        consolePrint(QStringLiteral("Current version %1 database was not created in %2")
                         .arg(currentVersion, currentDir.absolutePath()));
        std::exit(-1);
    }
}

QStringList CMigrationSequence::discoverVersions() const
{
    static const QRegularExpression versionPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d+_\\d+_\\d+_\\d+")));

    // Plain character order: 10_0_0_0 comes before 6_2_0_0.
    const QStringList folders = workspaceDir.entryList(QDir::AllDirs, QDir::Name);
    QStringList versions;
    for (const QString &folder : folders) {
        if (versionPattern.match(folder).hasMatch()
            && QDir(workspaceDir.absoluteFilePath(folder)).exists(kDatabaseName))
            versions.append(folder);
    }
    if (workspaceDir.exists(kDatabaseName))
        versions.prepend(kWorkspaceDatabaseVersion);
    return versions;
}

QString CMigrationSequence::selectVersion(const QStringList &versions) const
{
    const int choice = selectFromMenu(
        versions,
        QStringLiteral("Please select the version from which you want to migrate the data to this version"),
        QStringLiteral("\t%1 > %2"));
    return versions.at(choice - 1);
}

QString CMigrationSequence::selectSourceDatabase(const QString &selectedVersion) const
{
    if (selectedVersion == kWorkspaceDatabaseVersion)
        return workspaceDir.absoluteFilePath(kDatabaseName);

    const QDir versionDir(workspaceDir.absolutePath() + QLatin1Char('/') + selectedVersion);
    // The folder's default filter and order: every entry, by name ignoring case.
    QStringList files = versionDir.entryList({ QStringLiteral("*.pdb") });
    // The product's own database is offered only when it is the one file.
    if (files != QStringList { kDatabaseName })
        files.removeAll(kDatabaseName);
    const int choice = selectFromList(
        files,
        QStringLiteral("Please select the database file from which you want to migrate the data to this version"));
    return versionDir.absoluteFilePath(files.at(choice - 1));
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

QString osTempDirectory()
{
    for (const char *name : { "TEMP", "TMP", "USERPROFILE" }) {
        if (qEnvironmentVariableIsSet(name))
            return QString::fromUtf8(qgetenv(name));
    }
    consolePrint(QStringLiteral("ERROR :: Not able to determine the OS temp directory\n"));
    std::exit(1);
}
