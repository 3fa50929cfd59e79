// Runs the driver as the built tool runs it, in this process: the tool's
// folder tool/bin of a sandbox, the product's batch file (a stand-in script)
// in tool, the workspace in a temporary directory given as TEMP, and the
// answers on the console's input.

#include "app/CMigrationSequence.h"
#include "app/Console.h"
#include "app/RunEnvironment.h"
#include "platform/Platform.h"
#include "tests/support/ConsoleStreams.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace {

const QString kPrompt = "\nPlease enter your selection > ";
const QString kWarning = "Warn :: Please enter a valid choice\n";
const QString kNoSelection = "\nERROR :: No selection was made\n";
const QString kVersionTitle = "Please select the version from which you want to migrate the data to this version\n";
const QString kFileTitle = "Please select the database file from which you want to migrate the data to this version\n";
// Line prefix of the timed messages, replaced by kTime before comparing.
const QRegularExpression kTimePrefix("^\\d{2}:\\d{2}:\\d{2}:\\d{3}::", QRegularExpression::MultilineOption);
const QString kTime = "<time>::";

// The working directory is the sandbox's while the driver runs: the
// workspace of an empty TEMP, and the product's, lie in it.
class WorkingDirectory
{
public:
    explicit WorkingDirectory(const QString &path)
        : m_saved(QDir::currentPath())
    {
        EXPECT_TRUE(QDir::setCurrent(path));
    }
    ~WorkingDirectory() { QDir::setCurrent(m_saved); }
    WorkingDirectory(const WorkingDirectory &) = delete;
    WorkingDirectory &operator=(const WorkingDirectory &) = delete;

private:
    QString m_saved;
};

// One run of the driver with the sandbox's installation and the answers on
// input; the exit code as a shell sees it, the output and the errors apart.
// The product is given no time after its start and its shut-down: these
// tests are of what the run does with the product, not of how long it waits.
ProcessResult runDriver(const Sandbox &sandbox, const QByteArray &input, const QProcessEnvironment &environment)
{
    ConsoleStreams streams(input);
    Console console(streams.out(), streams.err(), streams.in());
    RunEnvironment run;
    run.toolFolder = sandbox.path("tool/bin");
    run.accountName = platformAccountName();
    run.environment = environment;
    run.productWaits = {0, 0};
    const WorkingDirectory workingDirectory(sandbox.workingDirectory());
    ProcessResult result;
    result.exitCode = CMigrationSequence(console, RunOptions(), run).run() & 0xff;
    result.crashed = false;
    result.output = QString::fromStdString(streams.outText());
    result.errors = QString::fromStdString(streams.errText());
    return result;
}

ProcessResult runDriver(const Sandbox &sandbox, const QByteArray &input)
{
    return runDriver(sandbox, input, environmentWithTemp(sandbox.temp()));
}

QString versionMenu(const QStringList &versions)
{
    QString text = kVersionTitle;
    for (int i = 0; i < versions.size(); ++i)
        text += QString("\t%1 > %2\n").arg(i + 1).arg(versions.at(i));
    return text + kPrompt;
}

QString fileMenu(const QStringList &files)
{
    QString text = kFileTitle;
    for (int i = 0; i < files.size(); ++i)
        text += QString("\t%1 > \t%2\n").arg(i + 1).arg(files.at(i));
    return text + kPrompt;
}

TEST(DriverTest, WithoutATemporaryDirectoryTheRunEndsWithOne)
{
    Sandbox sandbox;
    sandbox.addCurrentDatabase();
    QProcessEnvironment environment = environmentWithTemp(sandbox.temp());
    environment.remove("TEMP");
    const ProcessResult result = runDriver(sandbox, "1\n", environment);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(str(result.output), "ERROR :: Not able to determine the OS temp directory\n\n");
}

TEST(DriverTest, FirstSetVariableGivesTheWorkspace)
{
    const struct
    {
        const char *name;
        QStringList setVariables; // TEMP, TMP, USERPROFILE, in this order when set; "" is set but empty
        QString chosen;           // folder whose ZORVA is the workspace; "cwd" for the working directory
    } cases[] = {
        { "all set", { "TEMP=a", "TMP=b", "USERPROFILE=c" }, "a" },
        { "TMP before USERPROFILE", { "TMP=b", "USERPROFILE=c" }, "b" },
        { "USERPROFILE last", { "USERPROFILE=c" }, "c" },
        { "empty TEMP counts as set", { "TEMP=", "TMP=b", "USERPROFILE=c" }, "cwd" },
    };
    const QStringList folders = { "a", "b", "c", "cwd" };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        // Every candidate has a workspace with a current database and a
        // version of its own, so the menu tells which one was used.
        for (int i = 0; i < folders.size(); ++i)
            sandbox.addFiles(sandbox.path(folders.at(i)),
                             { "ZORVA/7_6_2_0/zorva.pdb", QString("ZORVA/1_0_0_%1/zorva.pdb").arg(i) });
        QProcessEnvironment environment = environmentWithTemp(sandbox.temp());
        environment.remove("TEMP");
        for (const QString &variable : c.setVariables) {
            const QString name = variable.section('=', 0, 0);
            const QString folder = variable.section('=', 1);
            environment.insert(name, folder.isEmpty() ? QString() : sandbox.path(folder));
        }

        const ProcessResult result = runDriver(sandbox, "", environment);
        const QString version = QString("1_0_0_%1").arg(folders.indexOf(c.chosen));
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(str(result.output), str(expectedHeader() + versionMenu({ version, "7_6_2_0" }) + kNoSelection));
    }
}

TEST(DriverTest, VersionMenuOffersNumberedFoldersHoldingADatabase)
{
    const QStringList folders = {
        "10_0_0_0/zorva.pdb", "6_2_0_0/zorva.pdb", "6_2_0_0x/zorva.pdb", "6_2_0/zorva.pdb",
        "x6_2_0_0/zorva.pdb", "6_3_0_0/other.pdb", "7_6_2_0/zorva.pdb", "6_4_0_0/sub/zorva.pdb",
    };
    const struct
    {
        const char *name;
        QStringList extraFiles;
        QStringList expected;
    } cases[] = {
        { "folders only", {}, { "10_0_0_0", "6_2_0_0", "7_6_2_0" } },
        { "database in the workspace", { "zorva.pdb" }, { "6_0_1_0", "10_0_0_0", "6_2_0_0", "7_6_2_0" } },
        { "and a folder of that version",
          { "zorva.pdb", "6_0_1_0/zorva.pdb" },
          { "6_0_1_0", "10_0_0_0", "6_0_1_0", "6_2_0_0", "7_6_2_0" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.addWorkspaceFiles(folders + c.extraFiles);
        // A plain file with a version's name is no version folder.
        sandbox.addWorkspaceFiles({ "6_5_0_0" });

        const ProcessResult result = runDriver(sandbox, "");
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(str(result.output), str(expectedHeader() + versionMenu(c.expected) + kNoSelection));
    }
}

TEST(DriverTest, WorkspaceDatabaseNeedsNoFileChoice)
{
    Sandbox sandbox;
    sandbox.addCurrentDatabase();
    sandbox.addWorkspaceFiles({ "zorva.pdb", "6_5_0_0/zorva.pdb", "6_5_0_0/other.pdb" });

    const ProcessResult result = runDriver(sandbox, "1\n");
    const QString expected = expectedHeader() + versionMenu({ "6_0_1_0", "6_5_0_0", "7_6_2_0" });
    EXPECT_TRUE(result.output.startsWith(expected)) << result.output.toStdString();
    EXPECT_FALSE(result.output.contains(kFileTitle)) << result.output.toStdString();
    EXPECT_FALSE(result.output.contains(kNoSelection)) << result.output.toStdString();
}

TEST(DriverTest, FileMenuDropsTheProductDatabaseUnlessItIsAlone)
{
    const struct
    {
        const char *name;
        QStringList files;
        QStringList expected;
    } cases[] = {
        // By name ignoring case; other files are no databases.
        { "other databases", { "zorva.pdb", "B.pdb", "a.pdb", "notes.txt", "c.pdb.bak" }, { "a.pdb", "B.pdb" } },
        { "one other database", { "zorva.pdb", "copy.pdb" }, { "copy.pdb" } },
        { "the product database alone", { "zorva.pdb", "readme.txt" }, { "zorva.pdb" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.addCurrentDatabase();
        sandbox.addFiles(sandbox.workspace() + "/6_5_0_0", c.files);

        // The file menu is left unanswered, so the run ends right after it.
        const ProcessResult result = runDriver(sandbox, "1\n");
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(str(result.output),
                  str(expectedHeader() + versionMenu({ "6_5_0_0", "7_6_2_0" }) + fileMenu(c.expected) + kNoSelection));
    }
}

// Standard output ends as it always did; standard error names the options
// that answer the menus, and what the menu at hand offered.
TEST(DriverTest, EndOfInputAtAMenuHintsAtTheOptionsThatAnswerIt)
{
    const QString ended = "hint: standard input ended before a choice was made; on the command line, ";
    const struct
    {
        const char *name;
        QByteArray input;
        QString output;
        QString errors;
    } cases[] = {
        { "at the version menu", "", versionMenu({ "6_5_0_0", "7_6_2_0" }),
          ended + "--from VERSION answers this menu (here: 6_5_0_0, 7_6_2_0) and --database FILE the database menu\n" },
        { "at the database menu", "1\n", versionMenu({ "6_5_0_0", "7_6_2_0" }) + fileMenu({ "a.pdb", "B.pdb" }),
          ended + "--database FILE answers this menu (here: a.pdb, B.pdb) and --from VERSION the version menu\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.addCurrentDatabase();
        sandbox.addFiles(sandbox.workspace() + "/6_5_0_0", { "zorva.pdb", "B.pdb", "a.pdb" });

        const ProcessResult result = runDriver(sandbox, c.input);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(str(result.output), str(expectedHeader() + c.output + kNoSelection));
        EXPECT_EQ(str(result.errors), str(c.errors));
    }
}

TEST(DriverTest, InvalidChoicesAreRefusedUntilAValidOne)
{
    Sandbox sandbox;
    sandbox.addWorkspaceFiles({ "6_2_0_0/zorva.pdb", "6_2_0_0/old.pdb", "7_6_2_0/zorva.pdb", "7_6_2_0/current.pdb" });

    const ProcessResult result = runDriver(sandbox, "0\n-1\nabc\n99999999999999999999999\n3\n2abc\n"
                                             "  \n0 3\n");
    EXPECT_EQ(result.exitCode, 255);
    QString expected = expectedHeader() + versionMenu({ "6_2_0_0", "7_6_2_0" });
    for (int i = 0; i < 5; ++i)
        expected += kWarning + kPrompt;
    // 2abc chose the second version.
    expected += fileMenu({ "current.pdb" });
    expected += kWarning + kPrompt + kWarning + kPrompt + kNoSelection;
    EXPECT_EQ(str(result.output), str(expected));
}

// The product's run when the current version has no database yet.

const QByteArray kCreateDatabase = "mkdir -p \"$TEMP/ZORVA/7_6_2_0\" && : > \"$TEMP/ZORVA/7_6_2_0/zorva.pdb\"";

QString productStartLines(const Sandbox &sandbox)
{
    return "\nCurrent version 7_6_2_0 folder doesn't exist in " + sandbox.workspace() + "\n" + kTime
        + "Starting ZORVA 7_6_2_0 in console mode\n";
}

// The output with the times of the timed lines replaced by kTime; the
// milliseconds from the first timed line to the second go to gapMs.
QString withoutTimes(const QString &output, int &gapMs)
{
    QList<QTime> times;
    QRegularExpressionMatchIterator it = kTimePrefix.globalMatch(output);
    while (it.hasNext())
        times.append(QTime::fromString(it.next().captured(0).chopped(2), "hh:mm:ss:zzz"));
    gapMs = times.size() == 2 && times[0].isValid() && times[1].isValid() ? times[0].msecsTo(times[1]) : -1;
    QString text = output;
    return text.replace(kTimePrefix, kTime);
}

TEST(DriverTest, MissingDatabaseIsCreatedByStartingAndStoppingTheProduct)
{
    const struct
    {
        const char *name;
        QByteArray login;
        QByteArray shutdown;
        bool created;
    } cases[] = {
        // More output than a pipe holds, on both channels; none of it is shown.
        { "talkative product",
          kCreateDatabase + "\nhead -c 1048576 /dev/zero | tr '\\0' x\nhead -c 1048576 /dev/zero | tr '\\0' y >&2",
          "echo stopping", true },
        // Only a crash counts as failure.
        { "non-zero exit codes", kCreateDatabase + "\nexit 1", "exit 1", true },
        { "product creates nothing", "exit 0", "exit 0", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.addWorkspaceFiles({ "6_5_0_0/zorva.pdb" });
        sandbox.installProduct(c.login, c.shutdown);

        const ProcessResult result = runDriver(sandbox, "");

        int gapMs = -1;
        QString expected = expectedHeader() + productStartLines(sandbox) + kTime + "Shutting down ZORVA 7_6_2_0\n";
        if (c.created)
            expected += versionMenu({ "6_5_0_0", "7_6_2_0" }) + kNoSelection;
        else
            expected += "Current version 7_6_2_0 database was not created in " + sandbox.workspace() + "/7_6_2_0\n";
        EXPECT_EQ(str(withoutTimes(result.output, gapMs)), str(expected));
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_FALSE(result.crashed);
        // The product runs in the tool's own working directory.
        const QString cwd = QFileInfo(sandbox.workingDirectory()).canonicalFilePath();
        EXPECT_EQ(str(sandbox.productCalls()), str("login " + cwd + "\nshutdownengine " + cwd + "\n"));
        EXPECT_FALSE(QFile::exists(sandbox.workspace() + "/zorva.pdb"));
    }
}

TEST(DriverTest, ProductThatCannotRunEndsTheRun)
{
    const QString cannotCreate = "Unable to run ZORVA to create the 7_6_2_0 folder in %1\n";
    // On standard error: where the batch file was looked for (%2), and what
    // it must be.
    const QString mustBe = "; on Linux it must be an executable script (a first line such as #!/bin/sh, and "
                           "chmod +x)\n";
    const QString missing = "hint: ZORVA's batch file is looked for at %2, in the folder above the tool's own, and is "
                            "not there" + mustBe;
    const QString notStarted = "hint: ZORVA's batch file %2 could not be started (<reason>)" + mustBe;
    const QString spaced = QDir::tempPath() + "/zorva driver-XXXXXX";
    const struct
    {
        const char *name;
        QString folderTemplate;
        bool installed;
        bool executable;
        QByteArray login;
        QByteArray shutdown;
        QString tail; // after the start lines; %1 is the workspace
        QString calls;
        QString errors;
        QString reason; // what the system said, in the errors' <reason>
    } cases[] = {
        { "no batch file", "", false, true, "", "", "Failed to start the process\n" + cannotCreate, "", missing, "" },
        // The hint quotes the path for the shell; the dialogue shows it as it always did.
        { "no batch file, in a folder with a blank", spaced, false, true, "", "",
          "Failed to start the process\n" + cannotCreate, "", missing, "" },
        { "batch file not executable", "", true, false, kCreateDatabase, "", "Failed to start the process\n" + cannotCreate,
          "", notStarted, "Permission denied" },
        { "batch file with no interpreter line", "", true, true, "", "",
          "Failed to start the process\n" + cannotCreate, "", notStarted, "Exec format error" },
        { "login killed", "", true, true, kCreateDatabase + "\nkill -KILL $$", "", cannotCreate, "login", "", "" },
        { "shutdown killed", "", true, true, kCreateDatabase, "kill -KILL $$",
          kTime + "Shutting down ZORVA 7_6_2_0\nFailed to shutdown ZORVA service\n", "login shutdownengine", "", "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox(c.folderTemplate);
        sandbox.addWorkspaceFiles({ "6_5_0_0/zorva.pdb" });
        if (c.installed)
            sandbox.installProduct(c.login, c.shutdown, c.executable);
        if (c.reason == "Exec format error")
            writeTextFile(sandbox.path("tool/zorva.bat"), "echo no interpreter line\n", true);

        const ProcessResult result = runDriver(sandbox, "1\n1\n");
        int gapMs = -1;
        EXPECT_EQ(str(withoutTimes(result.output, gapMs)),
                  str(expectedHeader() + productStartLines(sandbox) + QString(c.tail).replace("%1", sandbox.workspace())));
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_FALSE(result.crashed);
        QStringList calls = sandbox.productCalls().split('\n', Qt::SkipEmptyParts);
        for (QString &call : calls)
            call = call.section(' ', 0, 0);
        EXPECT_EQ(str(calls.join(' ')), str(c.calls));

        QString batchFile = sandbox.path("tool/zorva.bat");
        if (batchFile.contains(' '))
            batchFile = "'" + batchFile + "'";
        QString errors = result.errors;
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(errors.contains(c.reason)) << str(errors);
            errors.replace(QRegularExpression("\\(([^()]*)\\);"), "(<reason>);");
        }
        EXPECT_EQ(str(errors), str(QString(c.errors).replace("%2", batchFile)));
    }
}

} // namespace
