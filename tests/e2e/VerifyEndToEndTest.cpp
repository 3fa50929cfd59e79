// --verify REPORT through the real executable: a faithful migration verifies,
// each kind of change made to a migrated node afterwards is found and named,
// a file that is no report of a real migration is refused, and nothing in the
// workspace changes.

#include "tests/support/Installation.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>

namespace {

class VerifyEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The user's five nodes of the legacy version (credentials re-encrypted
        // on the way), node-000000 already in the current database.
        m_installation.standardWorkspace();
        m_report = m_installation.path("run.json");
        const ProcessResult migrated = tool(
            m_installation.scriptedArguments(expectedUserName(), {"--no-backup", "--quiet", "--report", m_report}));
        ASSERT_EQ(migrated.exitCode, 0) << str(migrated.output) << str(migrated.errors);
        const QJsonArray nodes = readReport(m_report)["nodes"].toArray();
        for (const QJsonValue &node : nodes) {
            if (node["node_id"].toString() == "node-000001")
                m_newId = node["new_id"].toInt();
        }
        ASSERT_GT(m_newId, 0);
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
    int m_newId = 0;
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
    const std::string node = "Differs: node 10.0.0.2 (node id node-000001): ";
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
