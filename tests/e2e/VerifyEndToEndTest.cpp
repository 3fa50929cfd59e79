// --verify REPORT through the real executable: a faithful migration verifies,
// also with row ids beyond a double's precision and with values the migration
// converts; each kind of change made to a migrated node afterwards is found
// and named, values compared as they are stored; a file that is no report of
// a real migration, or whose migrated nodes name no row a run wrote, is
// refused; a database that cannot be read ends it; and nothing in the
// workspace changes.

#include "tests/support/Installation.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class VerifyEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The user's five nodes of the legacy version (credentials re-encrypted
        // on the way), node-000000 already in the current database.
        m_installation.standardWorkspace();
        migrate();
    }

    void migrate()
    {
        m_report = m_installation.path("run.json");
        const ProcessResult migrated = tool(
            m_installation.scriptedArguments(expectedUserName(), {"--no-backup", "--quiet", "--report", m_report}));
        ASSERT_EQ(migrated.exitCode, 0) << str(migrated.output) << str(migrated.errors);
        m_newIds.clear();
        const QJsonArray nodes = readReport(m_report)["nodes"].toArray();
        for (const QJsonValue &node : nodes) {
            if (node["outcome"].toString() == "migrated")
                m_newIds.push_back(node["new_id"].toInteger());
        }
        ASSERT_EQ(m_newIds.size(), 4u);
        ASSERT_EQ(nodes.at(1)["node_id"].toString(), "node-000001");
        m_newId = m_newIds.front();
    }

    // The workspace written anew, changed with SQL before the migration, and
    // migrated again.
    void migrateAfter(const std::string &olderSql, const std::string &currentSql)
    {
        ASSERT_TRUE(QDir(m_installation.workspace()).removeRecursively());
        m_installation.standardWorkspace();
        if (!olderSql.empty())
            execSql(m_installation.database("6_5_0_0"), olderSql);
        if (!currentSql.empty())
            execSql(m_installation.current(), currentSql);
        migrate();
    }

    // A copy of the report with its text changed, a file of its own.
    QString editedReport(const QString &from, const QString &to)
    {
        QFile file(m_report);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(text.contains(from)) << str(from);
        const QString edited = m_installation.path(QStringLiteral("edited-%1.json").arg(++m_edited));
        writeTextFile(edited, text.replace(from, to).toUtf8());
        return edited;
    }

    ProcessResult tool(const QStringList &arguments) const
    {
        return runProgram(m_installation.path("tool/bin/zorva-migrate"), arguments, QByteArray(),
                          m_installation.environment());
    }

    std::string older(const std::string &sql) const
    {
        return queryValue(m_installation.database("6_5_0_0"), sql);
    }

    Installation m_installation;
    QString m_report;
    // The rows the report says the nodes were written to, in its order;
    // node-000001's the first.
    std::vector<qint64> m_newIds;
    qint64 m_newId = 0;
    int m_edited = 0;
};

TEST_F(VerifyEndToEndTest, AFaithfulMigrationVerifiesAndNothingInTheWorkspaceChanges)
{
    const QStringList before = folderState(m_installation.workspace());
    const ProcessResult result = tool({"--verify", m_report});
    EXPECT_EQ(result.exitCode, 0) << str(result.errors);
    EXPECT_EQ(str(result.output), "Verified 4 nodes: 4 equal, 0 differ, 0 missing\n");
    EXPECT_EQ(str(result.errors), "");
    // No -wal, -shm, lock file or copy; the databases byte for byte.
    EXPECT_EQ(folderState(m_installation.workspace()), before);

    // Its own report, when asked for, names each node as equal.
    const QString verification = m_installation.path("verified.json");
    ASSERT_EQ(tool({"--verify", m_report, "--report", verification}).exitCode, 0);
    const QJsonObject report = readReport(verification);
    EXPECT_EQ(report["tool"].toString(), "zorva-migrate");
    EXPECT_EQ(report["exit_code"].toInt(), 0);
    EXPECT_EQ(report["totals"].toObject(),
              (QJsonObject{{"verified", 4}, {"equal", 4}, {"differ", 0}, {"missing", 0}}));
    EXPECT_EQ(report["nodes"].toArray().size(), 4);
    EXPECT_EQ(folderState(m_installation.workspace()), before);
}

// Each change is what a writer storing a wrong value would leave: found,
// named with the node, the object, the member and both values (a credential
// only said to differ), and counted.
TEST_F(VerifyEndToEndTest, EachChangedValueOrDeletedNodeIsFoundAndNamed)
{
    const std::string id = std::to_string(m_newId);
    const std::string installSet = "(SELECT child_id FROM CNodeData_polymorphic WHERE parent_id = " + id
                                   + " AND child_name = 'install_sets' ORDER BY rowid LIMIT 1)";
    const std::string hostname =
        older("SELECT hostname_h_STRING FROM CNodeData WHERE node_id_h_STRING = 'node-000001'");
    const std::string version =
        older("SELECT version_h_STRING FROM CInstallSet WHERE h_id_h_LONGLONG = (SELECT child_id FROM "
              "CNodeData_polymorphic WHERE child_name = 'install_sets' AND parent_id = (SELECT h_id_h_LONGLONG FROM "
              "CNodeData WHERE node_id_h_STRING = 'node-000001') ORDER BY rowid LIMIT 1)");
    const std::string type = older("SELECT type_h_LONGLONG FROM CNodeData WHERE node_id_h_STRING = 'node-000001'");
    const std::string capacity =
        older("SELECT capacity_h_LONGLONG FROM CNodeData WHERE node_id_h_STRING = 'node-000001'");
    const std::string weight = older("SELECT weight_h_DOUBLE FROM CNodeData WHERE node_id_h_STRING = 'node-000001'");
    const std::string node = "Differs: node 10.0.0.2 (node id node-000001): ";
    const std::string rules = " by the migration's rules, ";
    const struct
    {
        const char *name;
        std::string sql;
        std::string line;
        const char *counts;
    } cases[] = {
        {"a member of the node", "UPDATE CNodeData SET hostname_h_STRING = 'changed' WHERE h_id_h_LONGLONG = " + id,
         node + "CNodeData (h_id " + id + ") hostname: \"" + hostname
             + "\" by the migration's rules, \"changed\" in the current database",
         "3 equal, 1 differ, 0 missing"},
        {"a member of a linked install set",
         "UPDATE CInstallSet SET version_h_STRING = '9.9' WHERE h_id_h_LONGLONG = " + installSet,
         node + "CInstallSet (install_sets #1, h_id " + queryValue(m_installation.current(), "SELECT " + installSet)
             + ") version: \"" + version + "\" by the migration's rules, \"9.9\" in the current database",
         "3 equal, 1 differ, 0 missing"},
        {"a credential replaced by the cipher text of another text",
         "UPDATE CNodeData SET password_h_STRING = '" + opensslCipherHex("another") + "' WHERE h_id_h_LONGLONG = " + id,
         node + "CNodeData (h_id " + id + ") password: the credentials differ", "3 equal, 1 differ, 0 missing"},
        // Values whose number a reader taking a prefix reads alike, stored
        // otherwise: each as it is stored.
        {"an integer as a text after its number",
         "UPDATE CNodeData SET type_h_LONGLONG = type_h_LONGLONG || ' apples' WHERE h_id_h_LONGLONG = " + id,
         node + "CNodeData (h_id " + id + ") type: " + type + rules + "\"" + type + " apples\" in the current database",
         "3 equal, 1 differ, 0 missing"},
        {"an integer as a real with a fraction",
         "UPDATE CNodeData SET capacity_h_LONGLONG = capacity_h_LONGLONG + 0.9 WHERE h_id_h_LONGLONG = " + id,
         node + "CNodeData (h_id " + id + ") capacity: " + capacity + rules + capacity + ".9 in the current database",
         "3 equal, 1 differ, 0 missing"},
        {"a real as a text after its number",
         "UPDATE CNodeData SET weight_h_DOUBLE = weight_h_DOUBLE || 'kg' WHERE h_id_h_LONGLONG = " + id,
         node + "CNodeData (h_id " + id + ") weight: " + weight + rules + "\"" + weight
             + "kg\" in the current database",
         "3 equal, 1 differ, 0 missing"},
        {"the parent id as a text after its number",
         "UPDATE CNodeData SET attachable_id_h_LONGLONG = '-1 (none)' WHERE h_id_h_LONGLONG = " + id,
         node + "CNodeData (h_id " + id + ") attachable_id: -1" + rules + "\"-1 (none)\" in the current database",
         "3 equal, 1 differ, 0 missing"},
        {"a deleted node", "DELETE FROM CNodeData WHERE h_id_h_LONGLONG = " + id,
         "Missing: node 10.0.0.2 (node id node-000001) is not in the current database (no CNodeData row with h_id " + id
             + ")",
         "3 equal, 0 differ, 1 missing"},
    };
    const QString pristine = m_installation.path("pristine.pdb");
    ASSERT_TRUE(QFile::copy(m_installation.current(), pristine));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_installation.current());
        ASSERT_TRUE(QFile::copy(pristine, m_installation.current()));
        execSql(m_installation.current(), c.sql);
        const QStringList before = folderState(m_installation.workspace());

        const ProcessResult result = tool({"--verify", m_report});
        EXPECT_EQ(result.exitCode, 3) << str(result.errors);
        EXPECT_EQ(str(result.output), c.line + "\nVerified 4 nodes: " + c.counts + "\n");
        EXPECT_EQ(folderState(m_installation.workspace()), before);

        // --quiet keeps the last line alone.
        const ProcessResult quiet = tool({"--verify", m_report, "--quiet"});
        EXPECT_EQ(quiet.exitCode, 3);
        EXPECT_EQ(str(quiet.output), std::string("Verified 4 nodes: ") + c.counts + "\n");
    }
}

// Row ids are read from the report as the integers it writes: with the
// current database's rows reaching 2^53 - 1, the nodes are written from 2^53
// on, where a double cannot tell every id from the next. The migration
// verifies; a node deleted or changed afterwards is found at its own row.
TEST_F(VerifyEndToEndTest, RowIdsBeyondADoublesPrecisionAreReadExactly)
{
    migrateAfter("", "INSERT INTO CNodeData (h_id_h_LONGLONG, node_id_h_STRING, ip_h_STRING, type_h_LONGLONG,"
                     " node_session_h_STRING) VALUES (9007199254740991, 'filler', '10.9.9.9', 1001, 'S-CUR-2');");
    ASSERT_EQ(m_newIds, (std::vector<qint64>{Q_INT64_C(9007199254740992), Q_INT64_C(9007199254740993),
                                             Q_INT64_C(9007199254740994), Q_INT64_C(9007199254740995)}));
    const struct
    {
        const char *name;
        std::string sql;
        std::string lines;
        int exitCode;
    } cases[] = {
        {"as migrated", "", "Verified 4 nodes: 4 equal, 0 differ, 0 missing\n", 0},
        {"the node at 2^53 + 1 deleted", "DELETE FROM CNodeData WHERE h_id_h_LONGLONG = 9007199254740993",
         "Missing: node 10.0.0.3 (node id node-000002) is not in the current database (no CNodeData row with h_id "
         "9007199254740993)\nVerified 4 nodes: 3 equal, 0 differ, 1 missing\n",
         3},
        {"the node at 2^53 + 3 changed",
         "UPDATE CNodeData SET ip_h_STRING = '10.0.0.9' WHERE h_id_h_LONGLONG = 9007199254740995",
         "Differs: node 10.0.0.5 (node id node-000004): CNodeData (h_id 9007199254740995) ip: \"10.0.0.5\" by the "
         "migration's rules, \"10.0.0.9\" in the current database\nVerified 4 nodes: 3 equal, 1 differ, 0 missing\n",
         3},
    };
    const QString pristine = m_installation.path("pristine.pdb");
    ASSERT_TRUE(QFile::copy(m_installation.current(), pristine));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_installation.current());
        ASSERT_TRUE(QFile::copy(pristine, m_installation.current()));
        if (!c.sql.empty())
            execSql(m_installation.current(), c.sql);
        const ProcessResult result = tool({"--verify", m_report});
        EXPECT_EQ(result.exitCode, c.exitCode) << str(result.errors);
        EXPECT_EQ(str(result.output), c.lines);
        EXPECT_EQ(str(result.errors), "");
    }
}

// What the migration makes of values the older database holds in another
// form (a text or a real in an integer column, a text in a real one, a BLOB
// in a text one: the numbers read as the reader reads them), and two nodes
// sharing a node id, both written, verify as equal: only a value that is
// not what the migration stores differs.
TEST_F(VerifyEndToEndTest, ValuesTheMigrationConvertsVerifyAsEqual)
{
    migrateAfter("UPDATE CNodeData SET type_h_LONGLONG = type_h_LONGLONG || ' apples',"
                 " capacity_h_LONGLONG = capacity_h_LONGLONG + 0.9, weight_h_DOUBLE = weight_h_DOUBLE || 'kg',"
                 " hostname_h_STRING = CAST(hostname_h_STRING AS BLOB), attachable_id_h_LONGLONG = '-1 (none)'"
                 " WHERE node_id_h_STRING = 'node-000001';"
                 "UPDATE CNodeData SET node_id_h_STRING = 'node-000001' WHERE node_id_h_STRING = 'node-000002';",
                 "");
    const std::string id = std::to_string(m_newId);
    EXPECT_EQ(querySql(m_installation.current(),
                       "SELECT typeof(type_h_LONGLONG), typeof(capacity_h_LONGLONG), typeof(weight_h_DOUBLE),"
                       " typeof(hostname_h_STRING) FROM CNodeData WHERE h_id_h_LONGLONG = " + id),
              (Rows{{"integer", "integer", "real", "text"}}));
    EXPECT_EQ(queryValue(m_installation.current(),
                         "SELECT count(*) FROM CNodeData WHERE node_id_h_STRING = 'node-000001'"),
              "2");
    const ProcessResult result = tool({"--verify", m_report});
    EXPECT_EQ(result.exitCode, 0) << str(result.output);
    EXPECT_EQ(str(result.output), "Verified 4 nodes: 4 equal, 0 differ, 0 missing\n");
    EXPECT_EQ(str(result.errors), "");
}

// A database whose header was overwritten cannot be read at all: the
// verification ends with -1 and says so, the database layer's line naming
// the damage; the current database's nodes are not taken for missing.
TEST_F(VerifyEndToEndTest, ADatabaseThatCannotBeReadEndsTheVerification)
{
    const QString older = m_installation.database("6_5_0_0");
    const QString current = m_installation.current();
    const struct
    {
        const char *name;
        QString database;
        QByteArray header;
        std::string error;
    } cases[] = {
        {"the older database, its header other text", older, QByteArray(100, 'x'),
         "ERROR :: The nodes of the database migrated from " + str(older)
             + " cannot be read; nothing was verified\n"},
        {"the current database, its header other text", current, QByteArray(100, 'x'),
         "ERROR :: The current database " + str(current)
             + " cannot be read (file is not a database); nothing was verified\n"},
        {"the current database, its header zeros", current, QByteArray(100, '\0'),
         "ERROR :: The current database " + str(current)
             + " cannot be read (file is not a database); nothing was verified\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString pristine = m_installation.path("pristine.pdb");
        QFile::remove(pristine);
        ASSERT_TRUE(QFile::copy(c.database, pristine));
        QFile file(c.database);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(c.header), 100);
        file.close();
        const QStringList before = folderState(m_installation.workspace());

        const ProcessResult result = tool({"--verify", m_report});
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(str(result.output), "Error while executing the statement  26 :: file is not a database\n");
        EXPECT_EQ(str(result.errors), c.error);
        EXPECT_EQ(folderState(m_installation.workspace()), before);

        QFile::remove(c.database);
        ASSERT_TRUE(QFile::copy(pristine, c.database));
    }
}

// A node the report says was migrated must name the row it was written to,
// as a run writes it: an integer of SQLite's 64-bit range, given to no other
// node. Anything else is a report no run wrote, refused with one line naming
// the node and exit 2, before any database is opened. The ends of the range
// are ids like any other.
TEST_F(VerifyEndToEndTest, AReportWhoseMigratedNodesNameNoRowIsRefused)
{
    const QString newId = QStringLiteral("\"new_id\": %1,").arg(m_newId);
    const QString secondId = QStringLiteral("\"new_id\": %1,").arg(m_newIds.at(1));
    const std::string node = "it lists the node 10.0.0.2 (node id node-000001) as migrated ";
    QJsonObject twice = readReport(m_report);
    QJsonArray nodes = twice["nodes"].toArray();
    nodes.append(nodes.at(1));
    twice["nodes"] = nodes;
    const QString listedTwice = m_installation.path("twice.json");
    writeTextFile(listedTwice, QJsonDocument(twice).toJson());

    const struct
    {
        const char *name;
        QString report;
        std::string reason;
    } cases[] = {
        {"a fraction", editedReport(newId, "\"new_id\": 2.5,"),
         node + "with the new id 2.5, which is no integer of SQLite's 64-bit range"},
        {"2^63", editedReport(newId, "\"new_id\": 9223372036854775808,"),
         node + "with the new id 9223372036854775808, which is no integer of SQLite's 64-bit range"},
        {"a text", editedReport(newId, QStringLiteral("\"new_id\": \"%1\",").arg(m_newId)),
         node + "with the new id \"" + std::to_string(m_newId) + "\", which is no integer of SQLite's 64-bit range"},
        {"none", editedReport(newId, ""), node + "without a new id"},
        {"listed twice", listedTwice, node + "twice, with the new id " + std::to_string(m_newId)},
        {"another node's row", editedReport(secondId, newId),
         "it lists the nodes 10.0.0.2 (node id node-000001) and 10.0.0.3 (node id node-000002) as migrated into one "
         "row, the new id " + std::to_string(m_newId)},
    };
    const QStringList before = folderState(m_installation.workspace());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = tool({"--verify", c.report});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(str(result.output), "");
        EXPECT_EQ(str(result.errors), "zorva-migrate: " + str(c.report) + " cannot be verified: " + c.reason + "\n");
    }
    EXPECT_EQ(folderState(m_installation.workspace()), before);

    for (const char *end : {"9223372036854775807", "-9223372036854775808"}) {
        SCOPED_TRACE(end);
        const QString edited = editedReport(newId, QStringLiteral("\"new_id\": %1,").arg(end));
        const ProcessResult result = tool({"--verify", edited});
        EXPECT_EQ(result.exitCode, 3) << str(result.errors);
        EXPECT_EQ(str(result.output), std::string("Missing: node 10.0.0.2 (node id node-000001) is not in the current "
                                                  "database (no CNodeData row with h_id ")
                                          + end + ")\nVerified 4 nodes: 3 equal, 0 differ, 1 missing\n");
    }
}

// Only the report of a real migration can be verified: anything else is
// refused with one line and exit 2, before any database is opened.
TEST_F(VerifyEndToEndTest, AFileThatIsNoReportOfAMigrationIsRefused)
{
    const QString dryRun = m_installation.path("dry.json");
    ASSERT_EQ(tool(m_installation.scriptedArguments(expectedUserName(), {"--dry-run", "--report", dryRun})).exitCode,
              0);
    const QString verification = m_installation.path("verified.json");
    ASSERT_EQ(tool({"--verify", m_report, "--report", verification}).exitCode, 0);
    const QString text = m_installation.path("notes.txt");
    writeTextFile(text, "not json\n");
    const QString other = m_installation.path("other.json");
    writeTextFile(other, R"({"tool": "something-else", "nodes": []})");

    const struct
    {
        const char *name;
        QStringList arguments;
        QString reason;
    } cases[] = {
        {"a text file", {"--verify", text}, text + " cannot be verified: it is no report of zorva-migrate"},
        {"another tool's JSON", {"--verify", other}, other + " cannot be verified: it is no report of zorva-migrate"},
        {"a database", {"--verify", m_installation.current()},
         m_installation.current() + " cannot be verified: it is no report of zorva-migrate"},
        {"a dry run's report", {"--verify", dryRun},
         dryRun + " cannot be verified: it is the report of a dry run, which wrote nothing"},
        {"a verification's report", {"--verify", verification},
         verification + " cannot be verified: it is the report of a verification, not of a migration"},
        {"a missing file", {"--verify", m_installation.path("missing.json")},
         m_installation.path("missing.json") + " cannot be verified: it cannot be read (No such file or directory)"},
    };
    const QStringList before = folderState(m_installation.workspace());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = tool(c.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(str(result.output), "");
        EXPECT_EQ(str(result.errors), "zorva-migrate: " + str(c.reason) + "\n");
    }
    // Its own report is never written over the report it verifies.
    const QByteArray report = fileHash(m_report);
    const ProcessResult overItself = tool({"--verify", m_report, "--report", m_report});
    EXPECT_EQ(overItself.exitCode, 2);
    EXPECT_EQ(str(overItself.errors), "zorva-migrate: the report " + str(m_report)
                                          + " is not written: it is the report being verified; name another file "
                                            "for the report\n");
    EXPECT_EQ(fileHash(m_report), report);
    EXPECT_EQ(folderState(m_installation.workspace()), before);
}

// Credentials re-encrypted from a legacy version are compared by their
// plain text, which needs the product's key.
TEST_F(VerifyEndToEndTest, WithoutTheKeyLegacyCredentialsCannotBeCompared)
{
    const ProcessResult result = runProgram(m_installation.path("tool/bin/zorva-migrate"), {"--verify", m_report},
                                            QByteArray(), m_installation.environment(false));
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(str(result.output), "");
    EXPECT_TRUE(result.errors.startsWith("ERROR :: No credential key is configured: the credentials migrated from "
                                         "version 6_5_0_0 were re-encrypted with the product's key"))
        << str(result.errors);
}

} // namespace
