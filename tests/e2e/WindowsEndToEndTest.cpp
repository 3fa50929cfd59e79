// The real executable as a Windows administrator runs it: the account name
// from the system, the workspace from TEMP, TMP or USERPROFILE, paths with a
// drive letter and backslashes, the product's zorva.bat started through the
// command interpreter, the run lock of another run, and a migration checked
// row by row with plain SQL.
//
// Not here: Ctrl-C. Windows delivers it only to processes that share the
// sender's console, and the tests run without one (under Wine, as in CI, no
// console is ever attached), so GenerateConsoleCtrlEvent reaches no child.

#include "platform/FileLock.h"
#include "tests/support/Installation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToolExpectations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// A console program's lines end in CR LF on Windows.
QString withoutCarriageReturns(QString text)
{
    return text.remove(QLatin1Char('\r'));
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

TEST(WindowsEndToEndTest, LegacyMigrationThroughTempMovesTheUsersNewNodesRowByRow)
{
    Installation installation;
    installation.standardWorkspace();
    const std::string before = count(installation.current(), "CNodeData");

    const ProcessResult result = installation.run("1\n1\n");
    // The account's DOMAIN\user, lower-cased, names the sessions: the nodes
    // migrate only when the tool found the same name through GetUserNameExW.
    EXPECT_EQ(str(withoutCarriageReturns(result.output)),
              str(expectedHeader() + menus({"6_5_0_0", "7_6_2_0"}, {"zorva.pdb"}) + table(kOldNodes)
                  + "Warn::Removing node 10.0.0.1, since it is already present in the current version\n"
                  + migratedLines(kOldNodes.mid(1)) + "Successfully migrated 4 nodes into 7_6_2_0\n"));
    EXPECT_EQ(result.exitCode, 0) << str(result.errors);

    const QString db = installation.current();
    EXPECT_EQ(std::stoi(count(db, "CNodeData")), std::stoi(before) + 4);
    EXPECT_EQ(count(db, "CNodeData WHERE node_id_h_STRING LIKE 'node-9%'"), "0");
    EXPECT_EQ(count(db, "CNodeData WHERE node_session_h_STRING = 'S-OLD-1'"), "0");
    EXPECT_EQ(querySql(db, "SELECT node_id_h_STRING, ip_h_STRING, type_h_LONGLONG, node_session_h_STRING,"
                           " capacity_h_LONGLONG, ports_h_INTLIST, flags_h_BOOLLIST, managed_h_BOOL,"
                           " username_h_STRING, password_h_STRING"
                           " FROM CNodeData WHERE node_id_h_STRING IN ('node-000001', 'node-000004')"
                           " ORDER BY node_id_h_STRING"),
              (Rows{{"node-000001", "10.0.0.2", "2000", "S-CUR-1", "1099511627777", "22|$|443|$|1", "1|$|0|$|1",
                     "FALSE", opensslCipherHex("admin-1"), opensslCipherHex("secret-1")},
                    {"node-000004", "10.0.0.5", "5001", "S-CUR-1", "1099511627780", "22|$|443|$|4", "1|$|0|$|1",
                     "TRUE", opensslCipherHex("admin-4"), opensslCipherHex("secret-4")}}));
    EXPECT_EQ(querySql(db, "SELECT f.username_h_STRING, f.password_h_STRING FROM CFederationNodeData f JOIN"
                           " CNodeData n ON f.attachable_id_h_LONGLONG = n.h_id_h_LONGLONG WHERE"
                           " n.node_id_h_STRING = 'node-000002'"),
              (Rows{{opensslCipherHex("fed-admin-2"), opensslCipherHex("fed-secret-2")}}));
    expectWholeGraphs(db);
    EXPECT_EQ(count(db, "CNodeData WHERE node_id_h_STRING = 'node-000000'"), "1");
    // Nothing of the run is left beside the database but the copy.
    EXPECT_FALSE(QFileInfo::exists(db + ".migration-lock"));
}

TEST(WindowsEndToEndTest, TheWorkspaceIsInTheFirstOfTempTmpAndUserprofileThatIsSet)
{
    const struct
    {
        const char *name;
        QStringList setVariables; // NAME=folder, the folder under the installation
        QString chosen;           // the folder whose ZORVA is the workspace; empty: none
    } cases[] = {
        {"all set", {"TEMP=a", "TMP=b", "USERPROFILE=c"}, "a"},
        {"TMP before USERPROFILE", {"TMP=b", "USERPROFILE=c"}, "b"},
        {"USERPROFILE last", {"USERPROFILE=c"}, "c"},
        {"none", {}, ""},
    };
    const QStringList folders = {"a", "b", "c"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        for (int i = 0; i < folders.size(); ++i) {
            const QString workspace = installation.path(folders.at(i)) + "/ZORVA";
            writeTextFile(workspace + "/7_6_2_0/zorva.pdb", QByteArray());
            writeTextFile(workspace + QString("/1_0_0_%1/zorva.pdb").arg(i), QByteArray());
        }
        QProcessEnvironment environment = installation.environment();
        environment.remove("TEMP");
        for (const QString &variable : c.setVariables)
            environment.insert(variable.section('=', 0, 0), native(installation.path(variable.section('=', 1))));

        const ProcessResult result = installation.runSeparately("", environment);
        const QString output = withoutCarriageReturns(result.output);
        if (c.chosen.isEmpty()) {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(str(output), "ERROR :: Not able to determine the OS temp directory\n\n");
            continue;
        }
        // The tool's -1 for no selection: Windows keeps the whole exit code,
        // where POSIX keeps its low byte (255).
        EXPECT_EQ(result.exitCode, -1);
        EXPECT_TRUE(output.startsWith(expectedHeader())) << str(output);
        EXPECT_TRUE(output.contains(QString("\t1 > 1_0_0_%1\n\t2 > 7_6_2_0\n").arg(folders.indexOf(c.chosen))))
            << str(output);
    }
}

TEST(WindowsEndToEndTest, PathsWithADriveLetterAndBackslashesAreTakenAsGiven)
{
    Installation installation;
    installation.standardWorkspace();
    const std::string before = count(installation.current(), "CNodeData");
    const QString workspace = native(installation.workspace());
    const QString report = native(installation.path("run report.json"));
    ASSERT_TRUE(workspace.size() > 3 && workspace.at(1) == ':' && workspace.at(2) == '\\') << str(workspace);

    QProcessEnvironment environment = installation.environment();
    // The workspace is named: no temporary directory is needed.
    environment.remove("TEMP");
    const ProcessResult result = runProgram(
        installation.path("tool/bin/zorva-migrate" + kExecutableSuffix),
        {"--workspace", workspace, "--from", "6_5_0_0", "--database", "zorva.pdb", "--user", expectedUserName(),
         "--report", report},
        QByteArray(), environment, QString(), 300000, false);
    EXPECT_EQ(result.exitCode, 0) << str(result.errors);
    EXPECT_TRUE(withoutCarriageReturns(result.output).endsWith("Successfully migrated 4 nodes into 7_6_2_0\n"))
        << str(result.output);
    EXPECT_EQ(std::stoi(count(installation.current(), "CNodeData")), std::stoi(before) + 4);

    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << str(report);
    const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(written.value("exit_code").toInt(-1), 0);
    EXPECT_EQ(written.value("totals").toObject().value("migrated").toInt(-1), 4);
    EXPECT_EQ(written.value("user").toString(), expectedUserName());
    // The workspace as the tool found it: the same folder, whatever the
    // separators.
    EXPECT_EQ(QDir::cleanPath(QDir::fromNativeSeparators(written.value("workspace").toString())).toLower(),
              QDir::cleanPath(installation.workspace()).toLower());
}

TEST(WindowsEndToEndTest, TheProductsBatchFileRunsThroughTheCommandInterpreter)
{
    Installation installation;
    installation.generate("6_5_0_0", "legacy", expectedUserName(), kOldSession, 3);
    // The product as it is installed on Windows: a batch file beside the
    // tool's folder, which makes the current database when it logs in.
    const QString generator = native(builtSampleToolPath());
    writeTextFile(installation.path("tool/zorva.bat"),
                  "@echo off\r\n"
                  "echo %1 %CD%>> \"%TEMP%\\calls.log\"\r\n"
                  "if \"%1\"==\"login\" \"" + generator.toUtf8() + "\" --db \"%TEMP%\\ZORVA\\7_6_2_0\\zorva.pdb\""
                  " --flavour current --user \"" + expectedUserName().toUtf8() + "\" --session S-CUR-1 --nodes 1"
                  " --key " + QByteArray(kCredentialKey) + " > NUL\r\n"
                  "exit /b 0\r\n");

    const ProcessResult result = installation.run("1\n1\n");
    EXPECT_EQ(result.exitCode, 0) << str(result.output);
    EXPECT_TRUE(withoutCarriageReturns(result.output).endsWith("Successfully migrated 2 nodes into 7_6_2_0\n"))
        << str(result.output);
    QFile calls(installation.temp() + "/calls.log");
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    const QStringList lines =
        withoutCarriageReturns(QString::fromLocal8Bit(calls.readAll())).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << str(lines.join('|'));
    EXPECT_TRUE(lines.at(0).startsWith("login ")) << str(lines.at(0));
    EXPECT_TRUE(lines.at(1).startsWith("shutdownengine ")) << str(lines.at(1));
    EXPECT_EQ(count(installation.current(), "CNodeData WHERE node_session_h_STRING = 'S-CUR-1'"), "3");
}

TEST(WindowsEndToEndTest, AMissingBatchFileIsAFailureToStartNamedWithItsPath)
{
    Installation installation;
    installation.generate("6_5_0_0", "legacy", expectedUserName(), kOldSession, 1);
    const ProcessResult result = installation.runSeparately("1\n1\n", installation.environment());
    EXPECT_NE(result.exitCode, 0);
    EXPECT_TRUE(withoutCarriageReturns(result.output).contains("Failed to start the process\n")) << str(result.output);
    EXPECT_TRUE(result.errors.contains("zorva.bat")) << str(result.errors);
}

TEST(WindowsEndToEndTest, AnotherProcessHoldingTheRunLockStopsTheRunUntilItLetsGo)
{
    Installation installation;
    installation.standardWorkspace();
    const QString before = QString::fromStdString(databaseContents(installation.current()));
    // What a running migration holds: the lock file beside the database,
    // locked with LockFileEx through its own handle.
    FileLock other(installation.current() + ".migration-lock");
    ASSERT_EQ(other.tryLock(), FileLock::Result::Taken);

    const ProcessResult refused = installation.runSeparately("1\n1\n", installation.environment());
    EXPECT_EQ(refused.exitCode, 75) << str(refused.output);
    EXPECT_TRUE(refused.errors.contains(QString("another run (process %1) is migrating into")
                                            .arg(qint64(GetCurrentProcessId()))))
        << str(refused.errors);
    EXPECT_EQ(QString::fromStdString(databaseContents(installation.current())), before);

    other.release();
    const ProcessResult result = installation.runSeparately("1\n1\n", installation.environment());
    EXPECT_EQ(result.exitCode, 0) << str(result.errors);
    EXPECT_TRUE(withoutCarriageReturns(result.output).endsWith("Successfully migrated 4 nodes into 7_6_2_0\n"));
}

} // namespace
