// What a script and an administrator with a long list of nodes get: the JSON
// report of a run (checked field by field against the databases and the
// summary, for runs that succeed in part, are interrupted, give up on a
// lock, are dry runs or end early), --quiet, and the progress line on a
// terminal. Everything through the real executable.

#include "tests/support/Installation.h"
#include "tests/support/MigratedGraphs.h"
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

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <optional>

namespace {

const QString kReportName = "run.json";


// A report that an earlier run, on another workspace, left at path: the
// only kind of existing file a report may replace.
const QByteArray kEarlierReport =
    R"({ "tool": "zorva-migrate", "exit_code": 0, "workspace": "/srv/another/ZORVA", "failure": null })";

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
    EXPECT_EQ(report["failure"].toObject(), (QJsonObject{{"stage", "writing"}, {"cause", "failed-nodes"},
                                                         {"reason", "Failed to migrate 1 nodes into 7_6_2_0"}}));
    expectTimes(report, before, after);

    const QJsonArray nodes = report["nodes"].toArray();
    expectListedNodes(nodes, installation.database("6_5_0_0"));
    expectMigratedRows(nodes, installation.current());
    // Each node the report says was migrated is its source, by the rules.
    EXPECT_EQ(migratedGraphDifferences(reportPath, true), QStringList());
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
    EXPECT_EQ(report["failure"].toObject()["stage"], QJsonValue("writing"));
    EXPECT_EQ(report["failure"].toObject()["cause"], QJsonValue("interrupt"));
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
    EXPECT_EQ(report["failure"].toObject()["stage"], QJsonValue("writing"));
    EXPECT_EQ(report["failure"].toObject()["cause"], QJsonValue("lock"));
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
    EXPECT_EQ(report["failure"], QJsonValue(QJsonValue::Null));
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
    ASSERT_EQ(checks.size(), 7);
    const QStringList printed = outputLines(result.output).filter(QRegularExpression("^check: "));
    ASSERT_EQ(printed.size(), 7) << str(result.output);
    for (qsizetype i = 0; i < checks.size(); ++i) {
        const QJsonObject check = checks.at(i).toObject();
        EXPECT_TRUE(check["ok"].toBool()) << str(printed.at(i));
        EXPECT_FALSE(check["key"].toString().isEmpty()) << str(printed.at(i));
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
        QJsonObject failure;
    } cases[] = {
        {"no session of the user",
         {"--workspace", ws, "--from", "6_5_0_0", "--database", "zorva.pdb", "--user", "bob"}, "", 255,
         {{"version", "6_5_0_0"}, {"database", installation.database("6_5_0_0")}, {"session", null}}, "bob",
         {{"stage", "sessions"}, {"cause", "no-session"},
          {"reason", "Current user bob doesn't have session in the selected version 6_5_0_0 of zorva"}}},
        {"a version the menu does not offer", {"--workspace", ws, "--from", "6_4_0_0", "--user", user}, "", 2,
         {{"version", null}, {"database", null}, {"session", null}}, user,
         {{"stage", "command-line"}, {"cause", "not-offered"},
          {"reason", "zorva-migrate: --from '6_4_0_0' is not offered; the choices are: 6_5_0_0, 7_6_2_0"}}},
        {"the end of input at the database menu", {"--workspace", ws, "--user", user}, "1\n", 255,
         {{"version", "6_5_0_0"}, {"database", null}, {"session", null}}, user,
         {{"stage", "workspace"}, {"cause", "no-selection"},
          {"reason", "ERROR :: No selection was made at the database menu"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeTextFile(reportPath, kEarlierReport);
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
        EXPECT_EQ(report["failure"].toObject(), c.failure);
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

// Runs that fail for different reasons tell a script which, each with the
// stage, a stable cause and the line the run printed: a key that is not the
// product's, a current database another program keeps locked past the
// wait, a file that is no database, another run holding the run lock.
TEST(RunReportTest, AFailedRunSaysAtWhichStageAndWhy)
{
    const QString user = expectedUserName();
    struct Case
    {
        const char *name;
        std::function<void(const Installation &, QProcessEnvironment &)> setUp;
        int exitCode;
        const char *stage;
        const char *cause;
        // Part of the reason.
        const char *reason;
    };
    const Case cases[] = {
        {"a key that is not the product's",
         [](const Installation &, QProcessEnvironment &environment) {
             environment.insert("ZORVA_CREDENTIAL_KEY",
                                "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
         },
         255, "checks", "credential-key", "The credential key does not decrypt the credentials"},
        {"a current database locked past the wait",
         [](const Installation &installation, QProcessEnvironment &environment) {
             execSql(installation.current(), "PRAGMA journal_mode = WAL;");
             environment.insert("ZORVA_TEST_BUSY_TIMEOUT_MS", "300");
         },
         75, "checks", "lock", "locked for 0.3 s"},
        {"an older database that is no database",
         [](const Installation &installation, QProcessEnvironment &) {
             writeTextFile(installation.database("6_5_0_0"), QByteArray(4096, 'x'));
         },
         255, "sessions", "not-a-database", "Error getting sessions from the selected version database"},
        {"another run holding the run lock", [](const Installation &, QProcessEnvironment &) {}, 75, "workspace",
         "migration-running", "is migrating into"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation(testToolPath());
        installation.standardWorkspace();
        QProcessEnvironment environment = installation.environment();
        c.setUp(installation, environment);
        // The locked cases: this test holds the database's write lock, or
        // the run lock as another run would, for as long as the run lasts.
        QProcess otherRun;
        if (std::string(c.cause) == "migration-running") {
            otherRun.setProcessEnvironment(environment);
            otherRun.start(installation.path("tool/bin/zorva-migrate"),
                           {"--workspace", installation.workspace(), "--user", user});
            ASSERT_TRUE(otherRun.waitForStarted());
            QByteArray otherOutput;
            ASSERT_TRUE(readOutputUntil(otherRun, otherOutput, "Please enter your selection > "));
        }
        sqlite3 *holder = nullptr;
        if (std::string(c.cause) == "lock") {
            ASSERT_EQ(sqlite3_open(installation.current().toUtf8().constData(), &holder), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        const QString reportPath = installation.path(kReportName);
        const ProcessResult result =
            runProgram(installation.path("tool/bin/zorva-migrate"),
                       installation.scriptedArguments(user, {"--report", reportPath}), QByteArray(), environment);
        if (holder) {
            sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
        }
        if (otherRun.state() != QProcess::NotRunning) {
            // The end of its input ends the other run at its menu.
            otherRun.closeWriteChannel();
            EXPECT_TRUE(otherRun.waitForFinished(30000));
        }
        EXPECT_EQ(result.exitCode, c.exitCode) << str(result.output + result.errors);
        const QJsonObject report = readReport(reportPath);
        EXPECT_EQ(report["exit_code"], QJsonValue(c.exitCode));
        const QJsonObject failure = report["failure"].toObject();
        EXPECT_EQ(str(failure["stage"].toString()), c.stage);
        EXPECT_EQ(str(failure["cause"].toString()), c.cause);
        const QString reason = failure["reason"].toString();
        EXPECT_TRUE(reason.contains(c.reason)) << str(reason);
        // The reason is a line the run printed.
        EXPECT_TRUE((result.output + result.errors).contains(reason)) << str(reason);
    }
}

// --report never names a file it would destroy: either database (however
// named: through a link, a hard link, a path with ".."), a folder, or a file
// that is no report of this tool. The run is refused before anything else,
// with exit code 2, and the file and both databases are left byte for byte
// as they were. Only an earlier report of this tool is replaced.
TEST(RunReportTest, AReportNeverReplacesADatabaseAFolderOrAnotherFile)
{
    const QString user = expectedUserName();
    struct Case
    {
        const char *name;
        // Makes what the report is to name; returns its path.
        std::function<QString(const Installation &)> target;
        QStringList more;
        // Why, after "is not written: "; empty for a report that is written.
        QString why;
    };
    const auto older = [](const Installation &installation) { return installation.database("6_5_0_0"); };
    const auto current = [](const Installation &installation) { return installation.current(); };
    const Case cases[] = {
        {"the older database", older, {}, "it is the older database %OLD%"},
        {"the older database, in a dry run", older, {"--dry-run"}, "it is the older database %OLD%"},
        {"the current database", current, {}, "it is the current database %CUR%"},
        {"the current database, in a dry run", current, {"--dry-run"}, "it is the current database %CUR%"},
        {"the older database by a path through ..",
         [](const Installation &installation) { return installation.workspace() + "/7_6_2_0/../6_5_0_0/zorva.pdb"; },
         {}, "it is the older database %OLD%"},
        {"the older database through a link",
         [](const Installation &installation) {
             const QString link = installation.path("old-link.json");
             EXPECT_TRUE(QFile::link(installation.database("6_5_0_0"), link));
             return link;
         },
         {}, "it is the older database %OLD%"},
        {"the current database by a hard link",
         [](const Installation &installation) {
             const QString link = installation.path("current-copy.json");
             EXPECT_EQ(::link(installation.current().toUtf8().constData(), link.toUtf8().constData()), 0);
             return link;
         },
         {}, "it is the current database %CUR%"},
        {"a refused command line naming the current database", current, {"--unknown"},
         "it is the current database %CUR%"},
        {"a folder",
         [](const Installation &installation) {
             QDir().mkpath(installation.path("reports"));
             return installation.path("reports");
         },
         {}, "it is a folder"},
        {"a file that is no report",
         [](const Installation &installation) {
             writeTextFile(installation.path("notes.json"), R"({ "tool": "something else" })");
             return installation.path("notes.json");
         },
         {}, "it exists and is no report of zorva-migrate"},
        {"a FIFO",
         [](const Installation &installation) {
             EXPECT_EQ(::mkfifo(installation.path("pipe").toUtf8().constData(), 0600), 0);
             return installation.path("pipe");
         },
         {}, "it is not a regular file, and no report of zorva-migrate"},
        {"an earlier report",
         [](const Installation &installation) {
             writeTextFile(installation.path("earlier.json"), kEarlierReport);
             return installation.path("earlier.json");
         },
         {"--dry-run"}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        installation.standardWorkspace();
        const QString target = c.target(installation);
        const QByteArray oldBefore = fileHash(installation.database("6_5_0_0"));
        const QByteArray currentBefore = fileHash(installation.current());
        const bool fifo = QFileInfo(target).isFile() == false && !QFileInfo(target).isDir();
        const QByteArray targetBefore = QFileInfo(target).isFile() && !fifo ? fileHash(target) : QByteArray();
        const ProcessResult result =
            runProgram(installation.path("tool/bin/zorva-migrate"),
                       installation.scriptedArguments(user, c.more + QStringList{"--report", target}), QByteArray(),
                       installation.environment());
        EXPECT_EQ(fileHash(installation.database("6_5_0_0")), oldBefore);
        EXPECT_EQ(fileHash(installation.current()), currentBefore);
        if (c.why.isEmpty()) {
            EXPECT_EQ(result.exitCode, 0) << str(result.errors);
            EXPECT_EQ(readReport(target)["exit_code"], QJsonValue(0));
            continue;
        }
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(str(result.output), "");
        QString why = c.why;
        why.replace("%OLD%", installation.database("6_5_0_0")).replace("%CUR%", installation.current());
        // A refused command line says why first.
        const QString usage = c.more.contains("--unknown")
                                  ? "zorva-migrate: Unknown option 'unknown'; see 'zorva-migrate --help'\n"
                                  : QString();
        EXPECT_EQ(str(result.errors), str(usage + "zorva-migrate: the report " + QFileInfo(target).absoluteFilePath()
                                          + " is not written: " + why + "; name another file for the report\n"));
        if (!targetBefore.isEmpty()) {
            EXPECT_EQ(fileHash(target), targetBefore);
        }
        // Nothing beside it either: no temporary file of a report.
        EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList({"*.json.*"}, QDir::Files | QDir::Hidden),
                  QStringList());
    }
}

// An older database chosen at the menu is known only then: a report that is
// that file (here the database is a link to where the report goes) is
// refused as soon as it is chosen, before anything is written into it.
TEST(RunReportTest, AReportThatIsTheDatabaseChosenAtTheMenuIsRefusedThen)
{
    Installation installation;
    installation.standardWorkspace();
    const QString reportPath = installation.path(kReportName);
    writeTextFile(reportPath, kEarlierReport);
    const QString older = installation.database("6_5_0_0");
    ASSERT_TRUE(QFile::remove(older));
    ASSERT_TRUE(QFile::link(reportPath, older));
    const QByteArray currentBefore = fileHash(installation.current());
    const ProcessResult result = runProgram(installation.path("tool/bin/zorva-migrate"), {"--report", reportPath},
                                            "1\n1\n", installation.environment());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.errors.endsWith("zorva-migrate: the report " + reportPath + " is not written: it is the older "
                                       "database " + older + "; name another file for the report\n"))
        << str(result.errors);
    EXPECT_FALSE(result.output.contains("Error getting sessions")) << str(result.output);
    EXPECT_EQ(fileHash(installation.current()), currentBefore);
    // The report of the start, no end written over it.
    EXPECT_EQ(readReport(reportPath)["exit_code"], QJsonValue(QJsonValue::Null));
}

// A command line refused with exit code 2 replaces an earlier run's report
// with this run's: its exit code, the error, and what it could tell.
TEST(RunReportTest, ARefusedCommandLineReportsItsRefusal)
{
    Installation installation;
    installation.standardWorkspace();
    const QString reportPath = installation.path(kReportName);
    const QString ws = installation.workspace();
    const QJsonValue null(QJsonValue::Null);
    const struct
    {
        const char *name;
        QStringList arguments;
        QString reason;
        QJsonValue user;
        QJsonValue workspace;
    } cases[] = {
        {"an unknown option", {"--workspace", ws, "--user", "carol", "--bogus"}, "Unknown option 'bogus'", "carol",
         ws},
        {"a stray argument", {"--user", "carol", "stray"}, "unexpected argument 'stray'", "carol", ws},
        {"two versions", {"--from", "6_5_0_0", "--from", "7_6_2_0"},
         "--from is given more than once, with different values: '6_5_0_0', '7_6_2_0'", expectedUserName(), ws},
        {"a workspace that does not exist", {"--workspace", installation.path("missing")},
         "--workspace '" + installation.path("missing") + "' does not exist", expectedUserName(), ws},
        {"a report of a restore", {"--restore", installation.current()}, "--restore goes with --workspace alone",
         expectedUserName(), ws},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeTextFile(reportPath, kEarlierReport);
        const ProcessResult result = runProgram(installation.path("tool/bin/zorva-migrate"),
                                                c.arguments + QStringList{"--report", reportPath}, QByteArray(),
                                                installation.environment());
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(str(result.output), "");
        EXPECT_EQ(str(result.errors), str("zorva-migrate: " + c.reason + "; see 'zorva-migrate --help'\n"));
        const QJsonObject report = readReport(reportPath);
        EXPECT_EQ(report["exit_code"], QJsonValue(2));
        EXPECT_EQ(report["failure"].toObject(),
                  (QJsonObject{{"stage", "command-line"}, {"cause", "usage"}, {"reason", c.reason}}));
        EXPECT_EQ(report["user"], c.user);
        EXPECT_EQ(report["workspace"], c.workspace);
        EXPECT_EQ(report["nodes"], null);
        EXPECT_TRUE(QDateTime::fromString(report["end"].toString(), Qt::ISODateWithMs).isValid());
    }
}

// A node that cannot be read whole is one outcome among the others: failed,
// with its reason, in the report as in the summary, and the totals agree;
// when the current database has it already, it is present instead, and the
// run succeeds.
TEST(RunReportTest, ANodeThatCannotBeReadWholeFailsInTheReportAsInTheSummary)
{
    const std::string breakInstallSet =
        "ALTER TABLE CInstallSet ADD COLUMN meta TEXT; UPDATE CInstallSet SET meta = '{}';"
        "UPDATE CInstallSet SET meta = '{bad' WHERE h_id_h_LONGLONG = 1;"
        "ALTER TABLE CInstallSet ADD COLUMN tag_h_STRING TEXT AS (json_extract(meta, '$.tag'));";
    const struct
    {
        const char *name;
        // Nodes the current database has already (the first ones).
        int present;
        QStringList more;
        int exitCode;
        const char *outcome;
        QJsonObject totals;
    } cases[] = {
        {"missing from the current database", 0, {}, 255, "failed",
         {{"listed", 3}, {"already_present", 0}, {"migrated", 2}, {"failed", 1}, {"not_tried", 0}}},
        {"in the current database already", 1, {}, 0, "already-present",
         {{"listed", 3}, {"already_present", 1}, {"migrated", 2}, {"failed", 0}, {"not_tried", 0}}},
        {"in a dry run", 0, {"--dry-run"}, 255, "failed",
         {{"listed", 3}, {"already_present", 0}, {"would_migrate", 2}, {"failed", 1}, {"not_tried", 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        installation.generate("6_5_0_0", "legacy", expectedUserName(), kOldSession, 3);
        installation.generate("7_6_2_0", "current", expectedUserName(), kCurrentSession, c.present);
        execSql(installation.database("6_5_0_0"), breakInstallSet);
        const QString reportPath = installation.path(kReportName);
        const ProcessResult result = runProgram(
            installation.path("tool/bin/zorva-migrate"),
            installation.scriptedArguments(expectedUserName(), c.more + QStringList{"--report", reportPath}),
            QByteArray(), installation.environment());
        EXPECT_EQ(result.exitCode, c.exitCode) << str(result.output + result.errors);
        const QJsonObject report = readReport(reportPath);
        const QJsonArray nodes = report["nodes"].toArray();
        ASSERT_EQ(nodes.size(), 3);
        const QJsonObject unreadable = nodes.at(2).toObject();
        EXPECT_EQ(unreadable["node_id"].toString(), "node-000000");
        EXPECT_EQ(unreadable["ip"].toString(), "10.0.0.1");
        EXPECT_EQ(str(unreadable["outcome"].toString()), c.outcome);
        if (std::string(c.outcome) == "failed") {
            EXPECT_EQ(str(unreadable["reason"].toString()),
                      "the node cannot be read whole in the older database: its CInstallSet with the id 1 cannot "
                      "be read (malformed JSON)");
        }
        const QJsonObject totals = report["totals"].toObject();
        EXPECT_EQ(totals, c.totals);
        if (c.more.contains("--dry-run"))
            continue;
        // The summary's numbers are the report's.
        EXPECT_EQ(numberIn(result.output, "^Successfully migrated (\\d+) nodes into 7_6_2_0$"),
                  totals["migrated"].toInt());
        EXPECT_EQ(numberIn(result.output, "^Failed to migrate (\\d+) nodes into 7_6_2_0$").value_or(0),
                  totals["failed"].toInt());
        EXPECT_EQ(report["failure"].isNull(), c.exitCode == 0);
    }
}

// A signal before writing begins (here at the version menu) ends the run at
// once, but not before its report says so: the exit code as a shell sees it
// and that it was interrupted. Only a run that is killed leaves the report of
// its start. Either way the lock file goes with the run.
TEST(RunReportTest, ARunEndedAtOnceByASignalStillReportsIt)
{
    const struct
    {
        int signalNumber;
        const char *name;
        QStringList more;
    } cases[] = {
        {SIGINT, "SIGINT", {}},
        {SIGTERM, "SIGTERM", {}},
        {SIGHUP, "SIGHUP", {"--dry-run"}},
        {SIGKILL, "SIGKILL", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        installation.standardWorkspace();
        const QString reportPath = installation.path(kReportName);
        writeTextFile(reportPath, kEarlierReport);
        QProcess tool;
        tool.setProcessEnvironment(installation.environment());
        tool.start(installation.path("tool/bin/zorva-migrate"), QStringList{"--report", reportPath} + c.more);
        ASSERT_TRUE(tool.waitForStarted());
        QByteArray output;
        ASSERT_TRUE(readOutputUntil(tool, output, "Please enter your selection > "));
        ASSERT_TRUE(signalRunningChild(tool, c.signalNumber));
        ASSERT_TRUE(tool.waitForFinished(10000));
        EXPECT_EQ(tool.exitStatus(), QProcess::CrashExit);
        EXPECT_FALSE(QFileInfo::exists(installation.current() + ".migration-lock") && c.signalNumber != SIGKILL);
        const QJsonObject report = readReport(reportPath);
        EXPECT_TRUE(QDateTime::fromString(report["start"].toString(), Qt::ISODateWithMs).isValid());
        EXPECT_EQ(report["nodes"], QJsonValue(QJsonValue::Null));
        EXPECT_EQ(report["workspace"].toString(), installation.workspace());
        EXPECT_EQ(report["user"].toString(), expectedUserName());
        if (c.signalNumber == SIGKILL) {
            EXPECT_EQ(report["exit_code"], QJsonValue(QJsonValue::Null));
            EXPECT_EQ(report["end"], QJsonValue(QJsonValue::Null));
            continue;
        }
        EXPECT_EQ(report["exit_code"].toInt(), 128 + c.signalNumber);
        EXPECT_TRUE(QDateTime::fromString(report["end"].toString(), Qt::ISODateWithMs).isValid());
        EXPECT_EQ(report["failure"].toObject()["cause"].toString(), "interrupt");
        EXPECT_EQ(report["failure"].toObject()["reason"].toString(), QString("interrupted by ") + c.name);
    }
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
    EXPECT_EQ(outputLines(checks).size(), 8) << str(checks);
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
