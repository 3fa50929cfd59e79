// What a script and an administrator with a long list of nodes get: the JSON
// report of a run (checked field by field against the databases and the
// summary, for runs that succeed in part, are interrupted, give up on a
// lock, are dry runs or end early), --quiet, and the progress line on a
// terminal. Everything through the real executable.

#include "tests/support/Installation.h"
#include "tests/support/ToolExpectations.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <optional>

namespace {

const QString kReportName = "run.json";

QJsonObject readReport(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no report at " << str(path);
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << str(error.errorString());
    EXPECT_TRUE(document.isObject());
    return document.object();
}

// The number in the first line of the output that matches pattern (one
// capture); none when no line does.
std::optional<int> numberIn(const QString &output, const QString &pattern)
{
    const QRegularExpressionMatch match = QRegularExpression(pattern, QRegularExpression::MultilineOption).match(output);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

// node_id -> row id of the current session's nodes in the current database.
QMap<QString, qint64> currentRows(const QString &database)
{
    QMap<QString, qint64> rows;
    for (const auto &row : querySql(database, "SELECT node_id_h_STRING, h_id_h_LONGLONG FROM CNodeData"
                                              " WHERE node_session_h_STRING = 'S-CUR-1'")) {
        EXPECT_FALSE(rows.contains(QString::fromStdString(row[0]))) << row[0] << " is there twice";
        rows.insert(QString::fromStdString(row[0]), std::stoll(row[1]));
    }
    return rows;
}

// The report's nodes are the user's nodes of the older database, in the
// order listed, with their address, type code and label, and node id.
void expectListedNodes(const QJsonArray &nodes, const QString &oldDatabase)
{
    const Rows listed = querySql(oldDatabase, "SELECT ip_h_STRING, type_h_LONGLONG, node_id_h_STRING FROM CNodeData"
                                              " WHERE node_session_h_STRING = 'S-OLD-1' ORDER BY h_id_h_LONGLONG");
    ASSERT_EQ(size_t(nodes.size()), listed.size());
    const QMap<int, QString> labels = {{1001, "HOST_OS1"}, {2000, "MGMT_PROC"}, {3000, "ENCL_MGR"},
                                       {4000, "INTERCONNECT"}, {5001, "STORAGE_SWITCH"}};
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject node = nodes.at(i).toObject();
        EXPECT_EQ(str(node["ip"].toString()), listed[size_t(i)][0]);
        EXPECT_EQ(node["type"].toInteger(), std::stoll(listed[size_t(i)][1]));
        if (labels.contains(node["type"].toInt())) {
            EXPECT_EQ(node["type_name"].toString(), labels.value(node["type"].toInt()));
        }
        EXPECT_EQ(str(node["node_id"].toString()), listed[size_t(i)][2]);
    }
}

// Every node the report calls migrated is the row of that id in the current
// database, under the current session.
void expectMigratedRows(const QJsonArray &nodes, const QString &currentDatabase)
{
    const QMap<QString, qint64> rows = currentRows(currentDatabase);
    for (const QJsonValue &value : nodes) {
        const QJsonObject node = value.toObject();
        if (node["outcome"].toString() != "migrated")
            continue;
        SCOPED_TRACE(str(node["node_id"].toString()));
        ASSERT_TRUE(rows.contains(node["node_id"].toString()));
        EXPECT_EQ(node["new_id"].toInteger(), rows.value(node["node_id"].toString()));
        EXPECT_EQ(queryValue(currentDatabase, "SELECT ip_h_STRING || ' ' || type_h_LONGLONG FROM CNodeData WHERE"
                                              " h_id_h_LONGLONG = " + std::to_string(node["new_id"].toInteger())),
                  str(node["ip"].toString() + " " + QString::number(node["type"].toInteger())));
    }
}

// Per outcome, how many nodes have it.
QMap<QString, int> outcomeCounts(const QJsonArray &nodes)
{
    QMap<QString, int> counts;
    for (const QJsonValue &node : nodes)
        ++counts[node.toObject()["outcome"].toString()];
    return counts;
}

// start and end in ISO 8601 within the test's own clock readings.
void expectTimes(const QJsonObject &report, const QDateTime &before, const QDateTime &after)
{
    const QDateTime start = QDateTime::fromString(report["start"].toString(), Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(report["end"].toString(), Qt::ISODateWithMs);
    ASSERT_TRUE(start.isValid()) << str(report["start"].toString());
    ASSERT_TRUE(end.isValid()) << str(report["end"].toString());
    EXPECT_LE(before.addMSecs(-1000), start);
    EXPECT_LE(start, end);
    EXPECT_LE(end, after.addMSecs(1000));
}

// Successes, a duplicate, a node that the current database refuses (a
// trigger raises) and a node that appears in the current database between
// the listing and the writing: the report against both databases and the
// summary.
TEST(RunReportTest, ARunWithSuccessesDuplicatesAndAFailedNodeIsReportedNodeByNode)
{
    Installation installation(testToolPath());
    installation.standardWorkspace();
    execSql(installation.current(), "CREATE TRIGGER refuse BEFORE INSERT ON CNodeData WHEN NEW.ip_h_STRING ="
                                    " '10.0.0.3' BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
    QDir().mkpath(installation.path("reports"));
    const QString reportPath = installation.path("reports/" + kReportName);
    QProcessEnvironment environment = installation.environment();
    environment.insert("ZORVA_TEST_SQL_BEFORE_WRITING",
                       "INSERT INTO CNodeData (node_id_h_STRING, ip_h_STRING, type_h_LONGLONG, node_session_h_STRING)"
                       " VALUES ('node-000003', '10.0.0.4', 4000, 'S-CUR-1');");

    const QDateTime before = QDateTime::currentDateTimeUtc();
    const ProcessResult result = runProgram(installation.path("tool/bin/zorva-migrate"), {"--report", reportPath},
                                            "1\n1\n", environment);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(result.exitCode, 255) << str(result.output);
    const QJsonObject report = readReport(reportPath);
    // Written beside the report and renamed: nothing else is left there.
    EXPECT_EQ(QDir(installation.path("reports")).entryList(QDir::Files | QDir::Hidden), QStringList{kReportName});

    EXPECT_EQ(report["tool"].toString(), "zorva-migrate");
    EXPECT_EQ(report["tool_version"].toString(), "7.6.2.0");
    EXPECT_EQ(report["dry_run"], QJsonValue(false));
    EXPECT_EQ(report["exit_code"], QJsonValue(255));
    EXPECT_EQ(str(report["workspace"].toString()), str(installation.workspace()));
    EXPECT_EQ(str(report["user"].toString()), str(expectedUserName()));
    EXPECT_EQ(report["source"].toObject(),
              (QJsonObject{{"version", "6_5_0_0"}, {"database", installation.database("6_5_0_0")},
                           {"session", kOldSession}}));
    EXPECT_EQ(report["current"].toObject(),
              (QJsonObject{{"version", "7_6_2_0"}, {"database", installation.current()}, {"session", kCurrentSession}}));
    const QStringList copies =
        QDir(installation.workspace() + "/7_6_2_0").entryList({"zorva.pdb.before-migration-*"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(str(report["backup"].toString()), str(installation.workspace() + "/7_6_2_0/" + copies.first()));
    EXPECT_EQ(report["writes_stopped_by"], QJsonValue(QJsonValue::Null));
    EXPECT_EQ(report["synced"], QJsonValue(true));
    EXPECT_FALSE(report.contains("checks"));
    expectTimes(report, before, after);

    const QJsonArray nodes = report["nodes"].toArray();
    expectListedNodes(nodes, installation.database("6_5_0_0"));
    expectMigratedRows(nodes, installation.current());
    const struct
    {
        const char *nodeId;
        const char *outcome;
        const char *field;
        QString text;
    } expected[] = {
        {"node-000000", "already-present", "detail", "in the current database when the nodes were listed"},
        {"node-000001", "migrated", nullptr, {}},
        {"node-000002", "failed", "reason", "CNodeData Error 19 :: refused by trigger"},
        {"node-000003", "already-present", "detail",
         "appeared in the current database after the nodes were listed, and was left out"},
        {"node-000004", "migrated", nullptr, {}},
    };
    ASSERT_EQ(nodes.size(), 5);
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const QJsonObject node = nodes.at(i).toObject();
        SCOPED_TRACE(expected[i].nodeId);
        EXPECT_EQ(str(node["node_id"].toString()), expected[i].nodeId);
        EXPECT_EQ(str(node["outcome"].toString()), expected[i].outcome);
        if (expected[i].field) {
            EXPECT_EQ(str(node[expected[i].field].toString()), str(expected[i].text));
        }
    }

    // The totals are the outcomes counted, and the summary's numbers.
    const QJsonObject totals = report["totals"].toObject();
    EXPECT_EQ(totals, (QJsonObject{{"listed", 5}, {"already_present", 2}, {"migrated", 2}, {"failed", 1},
                                   {"not_tried", 0}}));
    EXPECT_EQ(numberIn(result.output, "^Successfully migrated (\\d+) nodes into 7_6_2_0$"), totals["migrated"].toInt());
    EXPECT_EQ(numberIn(result.output, "^Failed to migrate (\\d+) nodes into 7_6_2_0$"), totals["failed"].toInt());
}

// A signal while nodes are written: the nodes written are migrated, the rest
// not tried, as the summary and the interrupt's line count them. Until the
// run ends, the report written at its start says it has not ended.
TEST(RunReportTest, AnInterruptedRunReportsWhatWasWrittenAndWhatWasNotTried)
{
    Installation installation;
    const int nodeCount = 2000;
    installation.generate("6_5_0_0", "legacy", expectedUserName(), kOldSession, nodeCount);
    installation.generate("7_6_2_0", "current", expectedUserName(), kCurrentSession, 0);
    const QString db = installation.current();
    const QString reportPath = installation.path(kReportName);

    QProcess tool;
    tool.setProcessEnvironment(installation.environment());
    tool.start(installation.path("tool/bin/zorva-migrate"), {"--no-backup", "--report", reportPath});
    ASSERT_TRUE(tool.waitForStarted());
    tool.write("1\n1\n");
    tool.closeWriteChannel();
    QByteArray output;
    ASSERT_TRUE(readOutputUntil(tool, output, [&] { return std::stoi(count(db, "CNodeData")) > 0; }, 120000, 5));
    const QJsonObject early = readReport(reportPath);
    EXPECT_EQ(early["exit_code"], QJsonValue(QJsonValue::Null));
    EXPECT_EQ(early["end"], QJsonValue(QJsonValue::Null));
    ASSERT_TRUE(signalRunningChild(tool, SIGINT)) << "the tool ended before the signal";
    ASSERT_TRUE(tool.waitForFinished(60000));
    output += tool.readAllStandardOutput();
    const QString errors = QString::fromUtf8(tool.readAllStandardError());
    EXPECT_EQ(tool.exitCode(), 130);

    const QJsonObject report = readReport(reportPath);
    EXPECT_EQ(report["exit_code"], QJsonValue(130));
    EXPECT_EQ(report["writes_stopped_by"], QJsonValue("interrupt"));
    EXPECT_EQ(report["backup"], QJsonValue(QJsonValue::Null));
    const QJsonArray nodes = report["nodes"].toArray();
    expectListedNodes(nodes, installation.database("6_5_0_0"));
    expectMigratedRows(nodes, db);
    const int written = std::stoi(count(db, "CNodeData"));
    EXPECT_EQ(report["totals"].toObject(), (QJsonObject{{"listed", nodeCount}, {"already_present", 0},
                                                        {"migrated", written}, {"failed", 0},
                                                        {"not_tried", nodeCount - written}}));
    EXPECT_EQ(outcomeCounts(nodes), (QMap<QString, int>{{"migrated", written}, {"not-tried", nodeCount - written}}));
    // Nodes are written in the order listed.
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (nodes.at(i).toObject()["outcome"].toString() != (i < written ? "migrated" : "not-tried")) {
            ADD_FAILURE() << "node " << i << " is " << str(nodes.at(i).toObject()["outcome"].toString());
            break;
        }
    }
    EXPECT_EQ(numberIn(QString::fromUtf8(output), "^Successfully migrated (\\d+) nodes into 7_6_2_0$"), written);
    EXPECT_EQ(numberIn(errors, "^Interrupted: (\\d+) nodes were not migrated"), nodeCount - written);
}

// Another program keeps the current database locked past the wait: the first
// node fails, the others are not tried, and the summary counts both as
// failed.
TEST(RunReportTest, ALockThatOutlastsTheWaitLeavesTheRemainingNodesNotTried)
{
    Installation installation(testToolPath());
    installation.generate("6_5_0_0", "legacy", expectedUserName(), kOldSession, 5);
    installation.generate("7_6_2_0", "current", expectedUserName(), kCurrentSession, 0);
    const QString db = installation.current();
    execSql(db, "PRAGMA journal_mode = WAL;");
    QProcessEnvironment environment = installation.environment();
    environment.insert("ZORVA_TEST_BUSY_TIMEOUT_MS", "500");
    // Taken by the test build's other connection after the checks before
    // writing, and held to the end of the run.
    environment.insert("ZORVA_TEST_SQL_BEFORE_WRITING", "BEGIN IMMEDIATE");
    const QString reportPath = installation.path(kReportName);
    const ProcessResult result =
        runProgram(installation.path("tool/bin/zorva-migrate"),
                   installation.scriptedArguments(expectedUserName(), {"--no-backup", "--report", reportPath}),
                   QByteArray(), environment);
    EXPECT_EQ(result.exitCode, 255);

    const QJsonObject report = readReport(reportPath);
    EXPECT_EQ(report["exit_code"], QJsonValue(255));
    EXPECT_EQ(report["writes_stopped_by"], QJsonValue("lock"));
    EXPECT_EQ(report["synced"], QJsonValue(QJsonValue::Null));
    const QJsonArray nodes = report["nodes"].toArray();
    expectListedNodes(nodes, installation.database("6_5_0_0"));
    ASSERT_EQ(nodes.size(), 5);
    EXPECT_EQ(nodes.at(0).toObject()["outcome"].toString(), "failed");
    EXPECT_TRUE(nodes.at(0).toObject()["reason"].toString().contains("locked"))
        << str(nodes.at(0).toObject()["reason"].toString());
    EXPECT_EQ(outcomeCounts(nodes), (QMap<QString, int>{{"failed", 1}, {"not-tried", 4}}));
    const QJsonObject totals = report["totals"].toObject();
    EXPECT_EQ(totals, (QJsonObject{{"listed", 5}, {"already_present", 0}, {"migrated", 0}, {"failed", 1},
                                   {"not_tried", 4}}));
    EXPECT_EQ(numberIn(result.output, "^Successfully migrated (\\d+) nodes"), 0);
    EXPECT_EQ(numberIn(result.output, "^Failed to migrate (\\d+) nodes"),
              totals["failed"].toInt() + totals["not_tried"].toInt());
}

TEST(RunReportTest, ADryRunReportsWhatWouldBeMigratedAndItsChecks)
{
    Installation installation;
    installation.standardWorkspace();
    const QByteArray oldBefore = fileHash(installation.database("6_5_0_0"));
    const QByteArray currentBefore = fileHash(installation.current());
    const QString reportPath = installation.path(kReportName);
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const ProcessResult result =
        runProgram(installation.path("tool/bin/zorva-migrate"),
                   installation.scriptedArguments(expectedUserName(), {"--dry-run", "--report", reportPath}),
                   QByteArray(), installation.environment());
    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(result.exitCode, 0) << str(result.errors);
    EXPECT_EQ(fileHash(installation.database("6_5_0_0")), oldBefore);
    EXPECT_EQ(fileHash(installation.current()), currentBefore);

    const QJsonObject report = readReport(reportPath);
    EXPECT_EQ(report["dry_run"], QJsonValue(true));
    EXPECT_EQ(report["exit_code"], QJsonValue(0));
    EXPECT_EQ(report["backup"], QJsonValue(QJsonValue::Null));
    EXPECT_EQ(report["synced"], QJsonValue(QJsonValue::Null));
    EXPECT_EQ(report["current"].toObject()["session"].toString(), kCurrentSession);
    expectTimes(report, before, after);
    const QJsonArray nodes = report["nodes"].toArray();
    expectListedNodes(nodes, installation.database("6_5_0_0"));
    ASSERT_EQ(nodes.size(), 5);
    for (qsizetype i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(nodes.at(i).toObject()["outcome"].toString(), i == 0 ? "already-present" : "would-migrate") << i;
    const QJsonObject totals = report["totals"].toObject();
    EXPECT_EQ(totals, (QJsonObject{{"listed", 5}, {"already_present", 1}, {"would_migrate", 4}, {"not_tried", 0}}));
    EXPECT_EQ(numberIn(result.output, "^Dry run: (\\d+) nodes would be migrated"), totals["would_migrate"].toInt());
    // Each check with its name and result, as the dry run printed them.
    ASSERT_TRUE(report["checks"].isArray());
    const QJsonArray checks = report["checks"].toArray();
    ASSERT_EQ(checks.size(), 5);
    const QStringList printed = outputLines(result.output).filter(QRegularExpression("^check: "));
    ASSERT_EQ(printed.size(), 5) << str(result.output);
    for (qsizetype i = 0; i < checks.size(); ++i) {
        const QJsonObject check = checks.at(i).toObject();
        EXPECT_TRUE(check["ok"].toBool()) << str(printed.at(i));
        EXPECT_TRUE(printed.at(i).startsWith("check: " + check["name"].toString() + " … ok")) << str(printed.at(i));
    }
}

// A run that ends before writing reports what it had learnt and its exit
// code, in place of any earlier report; a report that cannot be written, or
// asked of a restore, ends the run before anything is read.
TEST(RunReportTest, ARunThatEndsEarlyReportsWhatItKnew)
{
    Installation installation;
    installation.standardWorkspace();
    const QString reportPath = installation.path(kReportName);
    const QString ws = installation.workspace();
    const QString user = expectedUserName();
    const QJsonValue null(QJsonValue::Null);
    const struct
    {
        const char *name;
        QStringList arguments;
        QByteArray input;
        int exitCode;
        QJsonObject source;
        QString reportUser;
    } cases[] = {
        {"no session of the user",
         {"--workspace", ws, "--from", "6_5_0_0", "--database", "zorva.pdb", "--user", "bob"}, "", 255,
         {{"version", "6_5_0_0"}, {"database", installation.database("6_5_0_0")}, {"session", null}}, "bob"},
        {"a version the menu does not offer", {"--workspace", ws, "--from", "6_4_0_0", "--user", user}, "", 2,
         {{"version", null}, {"database", null}, {"session", null}}, user},
        {"the end of input at the database menu", {"--workspace", ws, "--user", user}, "1\n", 255,
         {{"version", "6_5_0_0"}, {"database", null}, {"session", null}}, user},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeTextFile(reportPath, "an earlier run's report");
        const ProcessResult result = runProgram(installation.path("tool/bin/zorva-migrate"),
                                                c.arguments + QStringList{"--report", reportPath}, c.input,
                                                installation.environment());
        EXPECT_EQ(result.exitCode, c.exitCode);
        const QJsonObject report = readReport(reportPath);
        EXPECT_EQ(report["exit_code"], QJsonValue(c.exitCode));
        EXPECT_EQ(report["source"].toObject(), c.source);
        EXPECT_EQ(str(report["user"].toString()), str(c.reportUser));
        EXPECT_EQ(str(report["workspace"].toString()), str(ws));
        EXPECT_EQ(report["current"].toObject()["database"].toString(), installation.current());
        EXPECT_EQ(report["nodes"], null);
        EXPECT_EQ(report["totals"].toObject()["listed"], QJsonValue(0));
        EXPECT_TRUE(QDateTime::fromString(report["end"].toString(), Qt::ISODateWithMs).isValid());
    }

    const QByteArray currentBefore = fileHash(installation.current());
    const struct
    {
        const char *name;
        QStringList arguments;
        QString errors;
    } refused[] = {
        {"a report in a folder that does not exist",
         {"--workspace", ws, "--report", installation.path("missing/" + kReportName)},
         "zorva-migrate: the report " + installation.path("missing/" + kReportName)
             + " cannot be written: No such file or directory\n"},
        {"a report of a restore", {"--restore", installation.current(), "--report", reportPath},
         "zorva-migrate: --restore goes with --workspace alone; see 'zorva-migrate --help'\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        QFile::remove(reportPath);
        const ProcessResult result =
            runProgram(installation.path("tool/bin/zorva-migrate"), c.arguments, "1\n1\n", installation.environment());
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(str(result.output), "");
        EXPECT_EQ(str(result.errors), str(c.errors));
        EXPECT_FALSE(QFile::exists(reportPath));
        EXPECT_FALSE(QFile::exists(installation.path("missing")));
        EXPECT_EQ(fileHash(installation.current()), currentBefore);
    }
}

// Killed before writing begins (here by Ctrl-C at a menu, which ends the run
// at once): the report written at the start says the run did not end.
TEST(RunReportTest, ARunEndedAtOnceLeavesTheReportOfItsStart)
{
    Installation installation;
    installation.standardWorkspace();
    const QString reportPath = installation.path(kReportName);
    writeTextFile(reportPath, "an earlier run's report");
    QProcess tool;
    tool.setProcessEnvironment(installation.environment());
    tool.start(installation.path("tool/bin/zorva-migrate"), {"--report", reportPath});
    ASSERT_TRUE(tool.waitForStarted());
    QByteArray output;
    ASSERT_TRUE(readOutputUntil(tool, output, "Please enter your selection > "));
    ASSERT_TRUE(signalRunningChild(tool, SIGINT));
    ASSERT_TRUE(tool.waitForFinished(10000));
    EXPECT_EQ(tool.exitStatus(), QProcess::CrashExit);
    const QJsonObject report = readReport(reportPath);
    EXPECT_EQ(report["exit_code"], QJsonValue(QJsonValue::Null));
    EXPECT_EQ(report["end"], QJsonValue(QJsonValue::Null));
    EXPECT_TRUE(QDateTime::fromString(report["start"].toString(), Qt::ISODateWithMs).isValid());
    EXPECT_EQ(report["nodes"], QJsonValue(QJsonValue::Null));
}

// The report's folder goes away during the run: the run's own exit code
// stands, and standard error says that the report could not be written.
TEST(RunReportTest, AReportThatCannotBeWrittenAtTheEndIsSaidAndLeavesTheExitCode)
{
    Installation installation;
    installation.standardWorkspace();
    QDir().mkpath(installation.path("reports"));
    const QString reportPath = installation.path("reports/" + kReportName);
    QProcess tool;
    tool.setProcessEnvironment(installation.environment());
    tool.start(installation.path("tool/bin/zorva-migrate"), {"--no-backup", "--report", reportPath});
    ASSERT_TRUE(tool.waitForStarted());
    QByteArray output;
    ASSERT_TRUE(readOutputUntil(tool, output, "Please enter your selection > "));
    ASSERT_TRUE(QDir(installation.path("reports")).removeRecursively());
    tool.write("1\n1\n");
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(60000));
    output += tool.readAllStandardOutput();
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_TRUE(output.endsWith("Successfully migrated 4 nodes into 7_6_2_0\n")) << output.toStdString();
    EXPECT_EQ(QString::fromUtf8(tool.readAllStandardError()).toStdString(),
              str("ERROR :: The report could not be written to " + reportPath + " (No such file or directory)\n"));
}

// --quiet leaves out the node tables and the line per duplicate; the failure
// lines and the summary stay, and the report still counts the duplicate.
TEST(QuietTest, QuietPrintsNoTablesAndNoDuplicateLines)
{
    Installation installation;
    installation.standardWorkspace();
    execSql(installation.current(), "CREATE TRIGGER refuse BEFORE INSERT ON CNodeData WHEN NEW.ip_h_STRING ="
                                    " '10.0.0.3' BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
    const QString announcement = "The below mentioned nodes will be migrated into 7_6_2_0, and will be asscoiated to "
                                 "the user " + expectedUserName() + " with session " + kCurrentSession + "\n";
    const QString reportPath = installation.path(kReportName);

    const ProcessResult dry = runProgram(installation.path("tool/bin/zorva-migrate"),
                                         {"--quiet", "--dry-run"}, "1\n1\n", installation.environment());
    EXPECT_EQ(dry.exitCode, 0);
    // The checks are what the dry run was asked for; they stay.
    const QString checks = dry.output.mid(dry.output.indexOf("check: "));
    EXPECT_EQ(str(dry.output), str(expectedHeader() + menus({"6_5_0_0", "7_6_2_0"}, {"zorva.pdb"}) + announcement
                                   + checks));
    EXPECT_EQ(outputLines(checks).size(), 6) << str(checks);
    EXPECT_TRUE(checks.endsWith("Dry run: 4 nodes would be migrated into 7_6_2_0; nothing was written\n"));
    EXPECT_EQ(str(dry.errors), "");

    const ProcessResult result = runProgram(installation.path("tool/bin/zorva-migrate"),
                                            {"--quiet", "--report", reportPath}, "1\n1\n", installation.environment());
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(str(result.output), str(expectedHeader() + menus({"6_5_0_0", "7_6_2_0"}, {"zorva.pdb"}) + announcement
                                      + "Error while executing the statement  19 :: refused by trigger\n"
                                        "CNodeData Error 19 :: refused by trigger\n"
                                        "Failed to save Node data for 10.0.0.3\n"
                                        "Successfully migrated 3 nodes into 7_6_2_0\n"
                                        "Failed to migrate 1 nodes into 7_6_2_0\n"));
    EXPECT_EQ(str(withoutNotes(result.errors)), "");
    EXPECT_EQ(readReport(reportPath)["totals"].toObject(),
              (QJsonObject{{"listed", 5}, {"already_present", 1}, {"migrated", 3}, {"failed", 1}, {"not_tried", 0}}));
}

// A pseudo-terminal whose master side the test reads.
class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        const char *name = ptsname(m_master);
        if (name)
            m_slaveName = QString::fromLocal8Bit(name);
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~PseudoTerminal()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool valid() const { return m_master >= 0 && !m_slaveName.isEmpty(); }
    const QString &slaveName() const { return m_slaveName; }

    // Reads what is there, waiting up to waitMs for something.
    void read(int waitMs)
    {
        pollfd descriptor{m_master, POLLIN, 0};
        if (poll(&descriptor, 1, waitMs) <= 0)
            return;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(m_master, buffer, sizeof buffer)) > 0)
            m_text.append(buffer, got);
    }
    QByteArray text() const { return m_text; }

private:
    int m_master = -1;
    QString m_slaveName;
    QByteArray m_text;
};

// On a terminal, the progress line shows the reading and then the writing,
// each time in place, and is blanked before anything else is printed; with
// the progress taken out, what remains is the dialogue as printed elsewhere.
TEST(ProgressTest, OnATerminalTheReadingAndWritingAreShownAndClearedBeforeOtherOutput)
{
    PseudoTerminal terminal;
    if (!terminal.valid())
        GTEST_SKIP() << "no pseudo-terminal can be opened here";
    Installation installation;
    const int nodeCount = 300;
    installation.generate("6_5_0_0", "legacy", expectedUserName(), kOldSession, nodeCount,
                          {"--other-user", "someone", "--other-session", "S-OLD-2", "--other-nodes", "2"});
    // Three of them in the current database already: its reading is shown too,
    // and followed by the lines for the duplicates.
    installation.generate("7_6_2_0", "current", expectedUserName(), kCurrentSession, 3);
    // The same databases for a run whose output is no terminal.
    Installation plain;
    for (const QString version : {"6_5_0_0", "7_6_2_0"}) {
        QDir().mkpath(plain.workspace() + "/" + version);
        ASSERT_TRUE(QFile::copy(installation.database(version), plain.database(version)));
    }

    QProcess tool;
    tool.setProcessEnvironment(installation.environment());
    tool.setStandardOutputFile(terminal.slaveName(), QIODevice::Append);
    tool.setStandardErrorFile(terminal.slaveName(), QIODevice::Append);
    tool.start(installation.path("tool/bin/zorva-migrate"),
               installation.scriptedArguments(expectedUserName(), {"--no-backup"}));
    ASSERT_TRUE(tool.waitForStarted());
    tool.closeWriteChannel();
    QElapsedTimer timer;
    timer.start();
    while (tool.state() == QProcess::Running && timer.elapsed() < 120000) {
        terminal.read(20);
        tool.waitForFinished(1);
    }
    ASSERT_EQ(tool.state(), QProcess::NotRunning);
    terminal.read(100);
    EXPECT_EQ(tool.exitCode(), 0);
    // The terminal ends lines with a carriage return.
    const QString transcript = QString::fromUtf8(terminal.text()).replace("\r\n", "\n");

    // Progress texts, blanking and the rest, in order.
    static const QRegularExpression piece("\\r((?:reading )?node \\d+ of \\d+)|\\r( +)\\r");
    QString rest;
    QStringList shown;
    qsizetype widest = 0;
    bool onTheLine = false;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = piece.globalMatch(transcript); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString between = transcript.mid(at, match.capturedStart() - at);
        EXPECT_TRUE(between.isEmpty() || !onTheLine) << "printed over the progress line: " << str(between);
        rest += between;
        at = match.capturedEnd();
        if (match.capturedLength(1) > 0) {
            shown.append(match.captured(1));
            widest = std::max(widest, match.capturedLength(1));
            onTheLine = true;
        } else {
            EXPECT_GE(match.capturedLength(2), widest) << "the blanking leaves part of the progress text";
            widest = 0;
            onTheLine = false;
        }
    }
    rest += transcript.mid(at);
    EXPECT_FALSE(onTheLine) << "the progress line is left at the end";

    // The older database's node rows (the user's and the other user's), then
    // the current one's, then the nodes written.
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(str(shown.first()), str(QString("reading node 1 of %1").arg(nodeCount + 2)));
    EXPECT_TRUE(shown.contains("reading node 1 of 3")) << str(shown.join(" | "));
    EXPECT_TRUE(shown.contains(QString("node 1 of %1").arg(nodeCount - 3))) << str(shown.join(" | "));
    const qsizetype firstWrite = shown.indexOf(QString("node 1 of %1").arg(nodeCount - 3));
    for (qsizetype i = 0; i < firstWrite; ++i)
        EXPECT_TRUE(shown.at(i).startsWith("reading node ")) << str(shown.at(i));

    const ProcessResult piped =
        runProgram(plain.path("tool/bin/zorva-migrate"), plain.scriptedArguments(expectedUserName(), {"--no-backup"}),
                   QByteArray(), plain.environment(), QString(), 300000, true);
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_TRUE(piped.output.endsWith(QString("Successfully migrated %1 nodes into 7_6_2_0\n").arg(nodeCount - 3)))
        << str(piped.output.right(300));
    // Elsewhere no progress at all.
    EXPECT_FALSE(piped.output.contains('\r'));
    EXPECT_EQ(str(rest), str(piped.output));
}

} // namespace
