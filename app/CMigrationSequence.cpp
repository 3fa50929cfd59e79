#include "app/CMigrationSequence.h"

#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QProcess>
#include <QRegularExpression>

#include "app/Console.h"
#include "persistence/MemberTypes.h"
#include "platform/Platform.h"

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

    // The migration proper continues here: the user's session and nodes are
    // read from dbPath and written into currentDir's database for userName.
    std::exit(0);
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
