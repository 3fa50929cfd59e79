/*
 * Runs the sample generator as a separate program and checks what it leaves on disk: linked rows
 * in the legacy flavour, credentials and indexes in the plain one, columns and node numbers in the
 * current one, and no file after bad arguments. Each test picks a database path in its temporary
 * folder and passes it to the generator; the tests of a successful run then read the file back
 * with SQL. The expected values follow from the node numbers, so they can be written out in full.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace {

// The rows hold this fixed text instead of the time of the run, so whole rows can be compared
// exactly.
const char kTimestamp[] = "Aug-03-2017 02:05:09:042 pm";

// GoogleTest makes a new fixture object for each test, so no test sees another's files, and the
// folder is removed with the object.
class SampleWorkspaceTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so nothing is generated without a
    // valid folder.
    void SetUp() override { ASSERT_TRUE(m_directory.isValid()); }

    // This only joins names and creates nothing, so the folders on the way may be absent when the
    // generator starts.
    QString path(const QString &relative) const { return QDir(m_directory.path()).filePath(relative); }

    // Hands back the result whatever the exit code, because the test of bad arguments expects a
    // failure.
    static ProcessResult generate(const QStringList &arguments)
    {
        return runProgram(builtSampleToolPath(), arguments, QByteArray(), QProcessEnvironment::systemEnvironment(),
                          QString(), 300000, true);
    }

    // Generates and fails the test unless the generator succeeded silently.
    static void generateOrFail(const QStringList &arguments)
    {
        // These checks are not fatal: after a failed run the calling test goes on, and failures of
        // its queries may follow from this one.
        const ProcessResult result = generate(arguments);
        EXPECT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
        EXPECT_EQ(result.output.toStdString(), "");
    }

    // The name is quoted as an identifier, so it must be a bare table name without a WHERE clause.
    static std::string count(const QString &database, const std::string &table)
    {
        return queryValue(database, "SELECT count(*) FROM \"" + table + "\"");
    }

private:
    QTemporaryDir m_directory;
};

TEST_F(SampleWorkspaceTest, LegacyDatabaseHoldsEachNodeWithItsLinkedObjects)
{
    // Nested folders that do not exist yet.
    const QString database = path("ZORVA/6_5_0_0/zorva.pdb");
    generateOrFail({"--db", database, "--flavour", "legacy", "--user", "alice", "--session", "S-1", "--nodes", "5",
                    "--other-user", "bob", "--other-nodes", "2"});

    // Nodes 0..4 of alice (node 4 without federation data), 900000 and 900001 of bob.
    const std::pair<const char *, const char *> counts[] = {
        {"CSessionData", "2"}, {"CNodeData", "7"},         {"CNodeSettings", "7"},
        {"CNodeSpecificDataPlaceHolder", "7"},             {"CInstallSet", "14"},
        {"CFederationNodeData", "6"}, {"CNodeData_polymorphic", "27"}, {"CNodeSettings_polymorphic", "7"},
    };
    // Each of the 7 nodes has one settings row and two install sets, which makes 7 and 14; all but
    // node 4 have federation data, which makes 6. Each of these children has one link row from its
    // node: 7 + 14 + 6 = 27.
    for (const auto &[table, expected] : counts)
        EXPECT_EQ(count(database, table), expected) << table;

    // An owner id of -1 with an empty type stands in rows that belong to no other row, here the
    // sessions and below the nodes.
    EXPECT_EQ(querySql(database, "SELECT h_id_h_LONGLONG, attachable_id_h_LONGLONG, attachable_type_h_STRING,"
                                 " username_h_STRING, sessionId_h_STRING, login_time_h_STRING FROM CSessionData"
                                 " ORDER BY h_id_h_LONGLONG"),
              (Rows{{"1", "-1", "", "alice", "S-1", kTimestamp}, {"2", "-1", "", "bob", "S-OTHER", kTimestamp}}));

    // Node 3 in full: user name in plain text, password as the hex of "secret-3".
    EXPECT_EQ(querySql(database, "SELECT * FROM CNodeData WHERE node_id_h_STRING = 'node-000003'"),
              (Rows{{"4", "-1", "", kTimestamp, kTimestamp, "node-000003", "10.0.0.4", "4000", "S-1", "host-3",
                     "admin-3", "7365637265742d33", "FALSE", "3.5", "1099511627779", "b1|$|b2", "22|$|443|$|3",
                     "0.25|$|1.5", "1|$|0|$|1", "CNodeSettings", "CInstallSet", "CFederationNodeData",
                     "note-3"}}));
    // The rows are compared as text, so only typeof can tell a stored integer from a string of
    // digits. The capacity of node 3, 1099511627779, is 2^40 + 3 and needs more than 32 bits.
    EXPECT_EQ(querySql(database, "SELECT typeof(type_h_LONGLONG), typeof(capacity_h_LONGLONG),"
                                 " typeof(weight_h_DOUBLE) FROM CNodeData WHERE h_id_h_LONGLONG = 4"),
              (Rows{{"integer", "integer", "real"}}));

    // Its link rows, and each child pointing back at its owner.
    EXPECT_EQ(querySql(database, "SELECT typeof(parent_id), typeof(child_id), child_id, child_type, child_name"
                                 " FROM CNodeData_polymorphic WHERE parent_id = 4 ORDER BY child_type, child_id"),
              (Rows{{"integer", "integer", "4", "CFederationNodeData", "federation"},
                    {"integer", "integer", "7", "CInstallSet", "install_sets"},
                    {"integer", "integer", "8", "CInstallSet", "install_sets"},
                    {"integer", "integer", "4", "CNodeSettings", "settings"}}));
    // Row ids start at 1 and node numbers at 0, so node 3 and its settings both have row id 4.
    EXPECT_EQ(querySql(database, "SELECT attachable_id_h_LONGLONG, attachable_type_h_STRING, poll_interval_h_LONGLONG,"
                                 " enabled_h_BOOL, options_h_STRINGLIST, node_specific_data_h_HINTENT"
                                 " FROM CNodeSettings WHERE h_id_h_LONGLONG = 4"),
              (Rows{{"4", "CNodeData", "60", "TRUE", "a|$|b", "CNodeSpecificDataPlaceHolder"}}));
    // One query covers both directions: the link row leads from the settings to the placeholder,
    // and the placeholder's own columns must name the settings.
    EXPECT_EQ(querySql(database, "SELECT l.child_name, p.attachable_id_h_LONGLONG, p.attachable_type_h_STRING,"
                                 " p.data_h_STRING FROM CNodeSettings_polymorphic l"
                                 " JOIN CNodeSpecificDataPlaceHolder p ON p.h_id_h_LONGLONG = l.child_id"
                                 " WHERE l.parent_id = 4"),
              (Rows{{"node_specific_data", "4", "CNodeSettings", "specific-3"}}));
    // With two sets for each node, nodes 0 to 2 take ids 1 to 6 and node 3 gets 7 and 8. The size
    // is 2^33 + 3, again beyond 32 bits.
    EXPECT_EQ(querySql(database, "SELECT h_id_h_LONGLONG, attachable_id_h_LONGLONG, attachable_type_h_STRING,"
                                 " name_h_STRING, components_h_STRINGLIST, size_h_LONGLONG FROM CInstallSet"
                                 " WHERE h_id_h_LONGLONG IN (7, 8) ORDER BY h_id_h_LONGLONG"),
              (Rows{{"7", "4", "CNodeData", "set-3-1", "c1|$|c2", "8589934595"},
                    {"8", "4", "CNodeData", "set-3-2", "c1|$|c2", "8589934595"}}));
    // The federation id still equals the node number plus 1, because node 4 is the first to go
    // without such a row.
    EXPECT_EQ(querySql(database, "SELECT attachable_id_h_LONGLONG, federation_id_h_STRING, username_h_STRING,"
                                 " password_h_STRING FROM CFederationNodeData WHERE h_id_h_LONGLONG = 4"),
              (Rows{{"4", "fed-3", "fed-admin-3", "6665642d7365637265742d33"}}));

    // Every fifth node has no federation data: no row, no link, empty reference.
    EXPECT_EQ(querySql(database, "SELECT n.federation_h_HINTENT, count(l.parent_id) FROM CNodeData n"
                                 " LEFT JOIN CNodeData_polymorphic l ON l.parent_id = n.h_id_h_LONGLONG"
                                 " AND l.child_name = 'federation' WHERE n.node_id_h_STRING = 'node-000004'"),
              (Rows{{"", "0"}}));

    // The other user's nodes follow, in the other session.
    EXPECT_EQ(querySql(database, "SELECT node_id_h_STRING, node_session_h_STRING, ip_h_STRING, type_h_LONGLONG"
                                 " FROM CNodeData WHERE h_id_h_LONGLONG > 5 ORDER BY h_id_h_LONGLONG"),
              (Rows{{"node-900000", "S-OTHER", "10.13.187.161", "1001"},
                    {"node-900001", "S-OTHER", "10.13.187.162", "2000"}}));
}

TEST_F(SampleWorkspaceTest, PlainFlavourStoresOpaqueCredentialsAndReplacesAnOldFile)
{
    const QString database = path("7_0_0_0/zorva.pdb");
    // SQLite cannot open this text as a database, so the run succeeds only if the old file is
    // replaced and not reused.
    writeTextFile(database, "not a database");
    // SQLite looks for a write-ahead log under this name beside the database, so one left by an
    // old file must not stay next to the new one.
    writeTextFile(database + "-wal", "stale journal");
    const QStringList arguments = {"--db", database, "--flavour", "plain", "--user", "alice", "--session", "S-7",
                                   "--nodes", "6", "--link-index"};
    generateOrFail(arguments);
    EXPECT_FALSE(QFileInfo::exists(database + "-wal"));
    // UNION ALL keeps equal rows, which UNION would merge, so the number of rows and the search
    // for repeated values below mean something. The second run must give these same values, which
    // rules out credentials made at random for each run.
    const Rows first = querySql(database, "SELECT username_h_STRING, password_h_STRING FROM CNodeData"
                                          " UNION ALL SELECT username_h_STRING, password_h_STRING"
                                          " FROM CFederationNodeData");

    // Run again over the existing file: the same rows, not twice as many.
    generateOrFail(arguments);
    EXPECT_EQ(count(database, "CNodeData"), "6");
    EXPECT_EQ(querySql(database, "SELECT username_h_STRING, password_h_STRING FROM CNodeData"
                                 " UNION ALL SELECT username_h_STRING, password_h_STRING FROM CFederationNodeData"),
              first);

    // The anchors make the pattern cover the value from its start to its end, so 64 digits within
    // a longer run do not count.
    const QRegularExpression opaque("^[0-9a-f]{64}$");
    // Eleven rows of two values make 22. A set drops repeats, so a size of 22 means that no two
    // credentials are equal, not even the user name and password of one node.
    std::set<std::string> distinct;
    ASSERT_EQ(first.size(), 11u); // six nodes, five with federation data
    for (const auto &row : first) {
        for (const std::string &value : row) {
            EXPECT_TRUE(opaque.match(QString::fromStdString(value)).hasMatch()) << value;
            distinct.insert(value);
        }
    }
    EXPECT_EQ(distinct.size(), 22u) << "every stored credential must differ";

    // The option --link-index gives one index to each of the two link tables; the next test leaves
    // it out and expects none.
    EXPECT_EQ(querySql(database, "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
              (Rows{{"CNodeData_polymorphic_parent_id"}, {"CNodeSettings_polymorphic_parent_id"}}));
    // The plain flavour still has the old note column, which the current flavour must lack.
    EXPECT_EQ(queryValue(database, "SELECT count(*) FROM pragma_table_info('CNodeData')"
                                   " WHERE name = 'legacy_note_h_STRING'"),
              "1");
}

TEST_F(SampleWorkspaceTest, CurrentFlavourHasTheNewColumnsAndHonoursTheOffset)
{
    const QString database = path("7_6_2_0/zorva.pdb");
    generateOrFail({"--db", database, "--flavour", "current", "--user", "DOM\\alice", "--session", "S-9",
                    "--nodes", "3", "--node-offset", "13"});

    // Column ids count from 0, so 21 and 22 are the last two of the 23 columns. The LIKE pattern
    // would add a row for a leftover legacy column and so break the comparison.
    const Rows columns = querySql(database, "SELECT name, type FROM pragma_table_info('CNodeData')"
                                            " WHERE cid IN (0, 21, 22) OR name LIKE 'legacy%' ORDER BY cid");
    EXPECT_EQ(columns, (Rows{{"h_id_h_LONGLONG", "INTEGER"},
                             {"federation_h_HINTENT", "TEXT"},
                             {"description_h_STRING", "TEXT"}}));
    EXPECT_EQ(queryValue(database, "SELECT count(*) FROM pragma_table_info('CNodeData')"), "23");
    EXPECT_EQ(queryValue(database, "SELECT count(*) FROM sqlite_master WHERE type = 'index'"), "0");

    // Nodes 13, 14 (no federation data) and 15; the description is left NULL.
    EXPECT_EQ(querySql(database, "SELECT node_id_h_STRING, ip_h_STRING, type_h_LONGLONG, managed_h_BOOL,"
                                 " federation_h_HINTENT, description_h_STRING, length(username_h_STRING),"
                                 " username_h_STRING = password_h_STRING FROM CNodeData ORDER BY h_id_h_LONGLONG"),
              (Rows{{"node-000013", "10.0.0.14", "6000", "FALSE", "CFederationNodeData", "<NULL>", "64", "0"},
                    {"node-000014", "10.0.0.15", "7003", "TRUE", "", "<NULL>", "64", "0"},
                    {"node-000015", "10.0.0.16", "9999", "FALSE", "CFederationNodeData", "<NULL>", "64", "0"}}));
    // Of nodes 13, 14 and 15 only 14 leaves a remainder of 4 when divided by 5, so two federation
    // rows remain.
    EXPECT_EQ(count(database, "CFederationNodeData"), "2");
    // The C++ literal stands for a name with a single backslash, which must reach the session row
    // unchanged.
    EXPECT_EQ(querySql(database, "SELECT username_h_STRING, sessionId_h_STRING FROM CSessionData"),
              (Rows{{"DOM\\alice", "S-9"}}));
}

TEST_F(SampleWorkspaceTest, BadArgumentsExitWithTwoAndWriteNothing)
{
    const QString database = path("bad/zorva.pdb");
    // The cases below cut this list by position: the first 8 entries end before --nodes, and the
    // first 9 include it but not its value, so another count can be appended. A new argument ahead
    // of --nodes would shift both cuts.
    const QStringList valid = {"--db", database, "--flavour", "plain", "--user", "u", "--session", "s", "--nodes",
                               "1"};
    // The name is only used in failure messages, to tell which case went wrong.
    struct Case
    {
        const char *name;
        QStringList arguments;
    };
    // Apart from the empty list, each case differs from a valid call in one respect, so a wrong
    // exit code points at one check of the generator.
    const Case cases[] = {
        {"no arguments", {}},
        {"unknown flavour", {"--db", database, "--flavour", "old", "--user", "u", "--session", "s", "--nodes", "1"}},
        {"missing --nodes", valid.mid(0, 8)},
        {"negative count", valid.mid(0, 9) + QStringList{"-1"}},
        {"count with junk", valid.mid(0, 9) + QStringList{"12x"}},
        {"unknown option", valid + QStringList{"--colour"}},
        {"option without value", valid + QStringList{"--other-nodes"}},
        {"non-numeric seed", valid + QStringList{"--seed", "abc"}},
    };
    // All the cases share one database path, so a file written by one of them would also fail the
    // existence check of those after it.
    for (const Case &c : cases) {
        const ProcessResult result = generate(c.arguments);
        EXPECT_FALSE(result.crashed) << c.name;
        EXPECT_EQ(result.exitCode, 2) << c.name;
        EXPECT_TRUE(result.output.contains("usage: zorva-sample-workspace --db PATH")) << c.name;
        EXPECT_FALSE(QFileInfo::exists(database)) << c.name;
    }
}

} // namespace
