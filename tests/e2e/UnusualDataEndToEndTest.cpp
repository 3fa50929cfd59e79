// Databases that are valid SQLite but not what the product itself writes:
// ids of -1, ids stored as text or in untyped columns, lower-case type tags,
// columns whose names differ only in underscores, triggers that skip rows, a
// database locked for longer than the tool waits, and a credential key file
// that is no regular file. Each through the real executable, on the smallest
// workspace that shows it, with every result read back with plain SQL.

#include "tests/support/Installation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToolExpectations.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

const QString kOld = "6_5_0_0";
const QList<QPair<QString, QString>> kUsersNodes = {{"10.0.0.1", "HOST_OS1"}, {"10.0.0.2", "MGMT_PROC"}};

// The older version holds the user's nodes node-000000 (10.0.0.1, row 1) and
// node-000001 (10.0.0.2, row 2), each with settings, two install sets and
// federation data, and bob's node-900000 (row 3); the current version holds
// the user's session and currentNodes of the user's nodes (the first is
// node-000000), then one node of bob's.
void smallWorkspace(const Installation &installation, int currentNodes = 0)
{
    installation.generate(kOld, "legacy", expectedUserName(), kOldSession, 2,
                          {"--other-user", "bob", "--other-session", "S-OLD-2", "--other-nodes", "1"});
    installation.generate("7_6_2_0", "current", expectedUserName(), kCurrentSession, currentNodes,
                          {"--other-user", "bob", "--other-session", "S-CUR-2", "--other-nodes", "1"});
}

QString dialogue()
{
    return expectedHeader() + menus({kOld, "7_6_2_0"}, {"zorva.pdb"}) + table(kUsersNodes);
}

// A node and everything linked to it, read with plain SQL from a database
// with the product's own column types: the node's values, then per link row
// (sorted) the member, the child's class and the child's values followed by
// 1 when the child's back-reference names the node, or "missing" when no row
// of that class has the child's id. "absent" or "twice" for a node id held by
// no row or by several.
std::string graphOf(const QString &db, const std::string &nodeId)
{
    const Rows nodes = querySql(db, "SELECT node_id_h_STRING || ' ' || ip_h_STRING || ' ' || type_h_LONGLONG || ' '"
                                    " || hostname_h_STRING || ' ' || capacity_h_LONGLONG || ' ' || ports_h_INTLIST"
                                    " || ' ' || managed_h_BOOL, h_id_h_LONGLONG FROM CNodeData"
                                    " WHERE node_id_h_STRING = '" + nodeId + "'");
    if (nodes.size() != 1)
        return nodes.empty() ? "absent" : "twice";
    const std::string back = "c.attachable_id_h_LONGLONG = l.parent_id AND c.attachable_type_h_STRING = 'CNodeData'";
    std::string graph = nodes[0][0];
    for (const auto &row : querySql(
             db, "SELECT l.child_name || ' ' || l.child_type || ' ' || ifnull(CASE l.child_type"
                 " WHEN 'CNodeSettings' THEN (SELECT c.poll_interval_h_LONGLONG || ',' || c.enabled_h_BOOL || ',' || ("
                     + back + ") FROM CNodeSettings c WHERE c.h_id_h_LONGLONG = l.child_id)"
                 " WHEN 'CInstallSet' THEN (SELECT c.name_h_STRING || ',' || c.version_h_STRING || ',' ||"
                 " c.size_h_LONGLONG || ',' || (" + back + ") FROM CInstallSet c WHERE c.h_id_h_LONGLONG = l.child_id)"
                 " WHEN 'CFederationNodeData' THEN (SELECT c.federation_id_h_STRING || ',' || c.group_name_h_STRING"
                 " || ',' || (" + back + ") FROM CFederationNodeData c WHERE c.h_id_h_LONGLONG = l.child_id)"
                 " END, 'missing') FROM CNodeData_polymorphic l WHERE l.parent_id = " + nodes[0][1] + " ORDER BY 1"))
        graph += " / " + row[0];
    return graph;
}

// graphOf a node of the sample generator, as it was written.
std::string sampleGraph(int k, const std::optional<std::string> &federation = std::nullopt)
{
    static const long long types[] = {1001, 2000, 3000, 4000, 5001, 6000, 7003, 9999};
    const std::string n = std::to_string(k);
    char nodeId[16];
    std::snprintf(nodeId, sizeof nodeId, "node-%06d", k);
    std::string graph = std::string(nodeId) + " 10.0.0." + std::to_string(k + 1) + " " + std::to_string(types[k % 8])
                        + " host-" + n + " " + std::to_string((1LL << 40) + k) + " 22|$|443|$|" + n + " "
                        + (k % 2 == 0 ? "TRUE" : "FALSE");
    if (k % 5 != 4)
        graph += " / federation CFederationNodeData "
                 + federation.value_or("fed-" + n + ",group-" + std::to_string(k % 3)) + ",1";
    const std::string size = std::to_string((1LL << 33) + k);
    return graph + " / install_sets CInstallSet set-" + n + "-1,1.0.1," + size + ",1 / install_sets CInstallSet set-"
           + n + "-2,1.0.2," + size + ",1 / settings CNodeSettings 60,TRUE,1";
}

// Nothing of a failed node stays behind: every child row and link row
// belongs to a node row that exists.
void expectNoOrphans(const QString &db)
{
    EXPECT_EQ(count(db, "CNodeData_polymorphic l WHERE NOT EXISTS (SELECT 1 FROM CNodeData n"
                        " WHERE n.h_id_h_LONGLONG = l.parent_id)"),
              "0");
    for (const char *child : {"CNodeSettings", "CInstallSet", "CFederationNodeData"})
        EXPECT_EQ(count(db, std::string(child) + " c WHERE NOT EXISTS (SELECT 1 FROM CNodeData n"
                                                 " WHERE n.h_id_h_LONGLONG = c.attachable_id_h_LONGLONG)"),
                  "0")
            << child;
    EXPECT_EQ(count(db, "CNodeData_polymorphic l WHERE NOT EXISTS (SELECT 1 FROM CNodeSettings c WHERE"
                        " l.child_type = 'CNodeSettings' AND c.h_id_h_LONGLONG = l.child_id UNION ALL SELECT 1 FROM"
                        " CInstallSet c WHERE l.child_type = 'CInstallSet' AND c.h_id_h_LONGLONG = l.child_id UNION ALL"
                        " SELECT 1 FROM CFederationNodeData c WHERE l.child_type = 'CFederationNodeData' AND"
                        " c.h_id_h_LONGLONG = l.child_id)"),
              "0");
}

struct MigrationCase
{
    const char *name;
    std::string oldSql;
    std::string currentSql;
    int currentNodes;
    // The user's nodes expected to be written by the run (indexes k).
    std::vector<int> written;
    std::optional<std::string> federationOfSecondNode;
};

// Runs each case on a fresh small workspace and expects a clean run that
// writes exactly the listed nodes, each whole and with its own values.
void expectCleanRuns(const std::vector<MigrationCase> &cases)
{
    for (const MigrationCase &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        smallWorkspace(installation, c.currentNodes);
        if (!c.oldSql.empty())
            execSql(installation.database(kOld), c.oldSql);
        if (!c.currentSql.empty())
            execSql(installation.current(), c.currentSql);
        const std::string bobsFederation = count(installation.current(), "CFederationNodeData WHERE"
                                                                          " federation_id_h_STRING = 'fed-900000'");

        const ProcessResult result = installation.run("1\n1\n");
        EXPECT_EQ(result.exitCode, 0) << str(result.output);
        EXPECT_TRUE(result.output.endsWith(QString("Successfully migrated %1 nodes into 7_6_2_0\n")
                                               .arg(c.written.size())))
            << str(result.output);

        const QString db = installation.current();
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            const bool present = k < c.currentNodes
                                 || std::find(c.written.begin(), c.written.end(), k) != c.written.end();
            if (present)
                EXPECT_EQ(graphOf(db, "node-00000" + std::to_string(k)),
                          sampleGraph(k, k == 1 ? c.federationOfSecondNode : std::nullopt));
            else
                EXPECT_EQ(graphOf(db, "node-00000" + std::to_string(k)), "absent");
        }
        // Nothing of bob's was copied into the user's nodes.
        EXPECT_EQ(count(db, "CFederationNodeData WHERE federation_id_h_STRING = 'fed-900000'"), bobsFederation);
        EXPECT_EQ(count(db, "CNodeData WHERE node_session_h_STRING = 'S-CUR-1' AND node_id_h_STRING = 'node-900000'"),
                  "0");
        expectNoOrphans(db);
    }
}

TEST(UnusualDataEndToEndTest, MinusOneIsAnIdLikeAnyOther)
{
    expectCleanRuns({
        // Reading the row with id -1 must not read every row (the last being
        // bob's federation data, with his credentials): there is no such
        // row, so the child holds the defaults.
        {"a link to child -1",
         "UPDATE CNodeData_polymorphic SET child_id = -1 WHERE parent_id = 2 AND child_name = 'federation';", "", 0,
         {0, 1}, std::string(",")},
        {"a node whose id is -1",
         "UPDATE CNodeData SET h_id_h_LONGLONG = -1 WHERE h_id_h_LONGLONG = 1;"
         "UPDATE CNodeData_polymorphic SET parent_id = -1 WHERE parent_id = 1;",
         "", 0, {0, 1}, std::nullopt},
        {"children whose ids are -1",
         "UPDATE CInstallSet SET h_id_h_LONGLONG = -1 WHERE h_id_h_LONGLONG = 1;"
         "UPDATE CNodeData_polymorphic SET child_id = -1 WHERE child_type = 'CInstallSet' AND child_id = 1;"
         "UPDATE CNodeSettings SET h_id_h_LONGLONG = -1 WHERE h_id_h_LONGLONG = 2;"
         "UPDATE CNodeData_polymorphic SET child_id = -1 WHERE child_type = 'CNodeSettings' AND child_id = 2;",
         "", 0, {0, 1}, std::nullopt},
        {"the user's old session whose id is -1",
         "UPDATE CSessionData SET h_id_h_LONGLONG = -1 WHERE sessionId_h_STRING = 'S-OLD-1';", "", 0, {0, 1},
         std::nullopt},
        {"the user's current session whose id is -1", "",
         "UPDATE CSessionData SET h_id_h_LONGLONG = -1 WHERE sessionId_h_STRING = 'S-CUR-1';", 0, {0, 1},
         std::nullopt},
        // The current node -1 is node-000000 itself, not a copy of bob's
        // last node: the old node-000000 is a duplicate and stays out.
        {"a current node whose id is -1", "",
         "UPDATE CNodeData SET h_id_h_LONGLONG = -1 WHERE h_id_h_LONGLONG = 1;"
         "UPDATE CNodeData_polymorphic SET parent_id = -1 WHERE parent_id = 1;"
         "UPDATE CNodeSettings SET attachable_id_h_LONGLONG = -1 WHERE attachable_id_h_LONGLONG = 1;"
         "UPDATE CInstallSet SET attachable_id_h_LONGLONG = -1 WHERE attachable_id_h_LONGLONG = 1;"
         "UPDATE CFederationNodeData SET attachable_id_h_LONGLONG = -1 WHERE attachable_id_h_LONGLONG = 1;",
         1, {1}, std::nullopt},
    });
}

// A link to -1 reads the one row with that id, never the whole table (which
// also made the run quadratic): with no install set of that id, every
// install set linked as -1 arrives with the structure's defaults, never as a
// copy of some other row.
TEST(UnusualDataEndToEndTest, LinksToAMissingMinusOneGiveDefaultsNeverAnotherRow)
{
    const int nodes = 20;
    Installation installation;
    installation.generate(kOld, "legacy", expectedUserName(), kOldSession, nodes);
    installation.generate("7_6_2_0", "current", expectedUserName(), kCurrentSession, 0);
    execSql(installation.database(kOld), "UPDATE CNodeData_polymorphic SET child_id = -1 WHERE child_type = 'CInstallSet';");
    const ProcessResult result = installation.run("1\n1\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.output.endsWith(QString("Successfully migrated %1 nodes into 7_6_2_0\n").arg(nodes)));
    EXPECT_EQ(count(installation.current(), "CInstallSet"), std::to_string(2 * nodes));
    EXPECT_EQ(count(installation.current(), "CInstallSet WHERE name_h_STRING = ''"), std::to_string(2 * nodes));
}

TEST(UnusualDataEndToEndTest, IdsMatchByValueWhateverTheColumnsDeclaredType)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> untypedTables;
        std::string sql;
    };
    const std::vector<Case> cases = {
        {"an untyped link table", {"CNodeData_polymorphic"}, ""},
        {"an untyped node table", {"CNodeData"}, ""},
        {"untyped tables holding ids as text",
         {"CNodeData", "CNodeData_polymorphic", "CInstallSet"},
         "UPDATE CNodeData SET h_id_h_LONGLONG = CAST(h_id_h_LONGLONG AS TEXT) WHERE h_id_h_LONGLONG = 2;"
         "UPDATE CNodeData_polymorphic SET parent_id = CAST(parent_id AS TEXT), child_id = CAST(child_id AS TEXT)"
         " WHERE parent_id = 1;"
         "UPDATE CInstallSet SET h_id_h_LONGLONG = CAST(h_id_h_LONGLONG AS TEXT);"},
        // Typed columns convert text on their own; their matches stay.
        {"typed columns holding ids given as text", {},
         "UPDATE CNodeData_polymorphic SET child_id = CAST(child_id AS TEXT), parent_id = ' ' || parent_id;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        smallWorkspace(installation);
        for (const std::string &table : c.untypedTables)
            rebuildWithoutTypes(installation.database(kOld), table);
        if (!c.sql.empty())
            execSql(installation.database(kOld), c.sql);
        const ProcessResult result = installation.run("1\n1\n");
        EXPECT_EQ(result.exitCode, 0) << str(result.output);
        EXPECT_EQ(str(result.output), str(dialogue() + migratedLines(kUsersNodes)
                                          + "Successfully migrated 2 nodes into 7_6_2_0\n"));
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(graphOf(installation.current(), "node-00000" + std::to_string(k)), sampleGraph(k));
    }
}

// A session or node table whose rows the tool cannot tell apart by their
// ids is not read at all: no node is lost or read twice, and nothing is
// written.
TEST(UnusualDataEndToEndTest, ATableWhoseRowsCannotBeToldApartByIdIsNotRead)
{
    struct Case
    {
        const char *name;
        bool old;
        std::string table;
        std::string sql;
        QString message;
        QString error;
    };
    const std::vector<Case> cases = {
        {"two old nodes with one id", true, "CNodeData", "UPDATE CNodeData SET h_id_h_LONGLONG = 1 WHERE rowid = 2;",
         "Error getting node information from the selected database\n",
         "ERROR :: The table CNodeData holds two rows with the id 1; its rows cannot be read\n"},
        {"an old node without an id", true, "CNodeData",
         "UPDATE CNodeData SET h_id_h_LONGLONG = '02' WHERE rowid = 2;",
         "Error getting node information from the selected database\n",
         "ERROR :: The table CNodeData holds a row whose h_id_h_LONGLONG is no integer id; its rows cannot be read\n"},
        {"two current sessions with one id", false, "CSessionData",
         "UPDATE CSessionData SET h_id_h_LONGLONG = 2.0 WHERE rowid = 1;",
         "Error getting session id from the current database\n",
         "ERROR :: The table CSessionData holds two rows with the id 2; its rows cannot be read\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        smallWorkspace(installation);
        const QString db = c.old ? installation.database(kOld) : installation.current();
        rebuildWithoutTypes(db, c.table);
        execSql(db, c.sql);
        const std::string before = count(installation.current(), "CNodeData");
        const ProcessResult result = installation.runSeparately("1\n1\n", installation.environment());
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_TRUE(result.output.endsWith(c.message)) << str(result.output);
        EXPECT_EQ(str(withoutNotes(result.errors)), str(c.error));
        EXPECT_EQ(count(installation.current(), "CNodeData"), before);
    }
}

TEST(UnusualDataEndToEndTest, TypeTagsAreReadInAnyLetterCase)
{
    expectCleanRuns({
        {"lower-case tags in the older database",
         "ALTER TABLE CNodeData RENAME COLUMN node_id_h_STRING TO node_id_h_string;"
         "ALTER TABLE CNodeData RENAME COLUMN ports_h_INTLIST TO ports_h_IntList;",
         "", 0, {0, 1}, std::nullopt},
        {"lower-case tags in both databases",
         "ALTER TABLE CNodeData RENAME COLUMN node_id_h_STRING TO node_id_h_string;",
         "ALTER TABLE CNodeData RENAME COLUMN node_id_h_STRING TO node_id_h_string;", 1, {1}, std::nullopt},
    });
}

TEST(UnusualDataEndToEndTest, ColumnsWhoseNamesDifferOnlyInUnderscoresKeepTheirOwnValues)
{
    Installation installation;
    smallWorkspace(installation);
    execSql(installation.current(), "ALTER TABLE CNodeData ADD COLUMN nodeid_h_STRING TEXT;"
                                    "ALTER TABLE CNodeData ADD COLUMN nodesession_h_STRING TEXT;");
    const ProcessResult result = installation.run("1\n1\n");
    EXPECT_EQ(result.exitCode, 0) << str(result.output);
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(graphOf(installation.current(), "node-00000" + std::to_string(k)), sampleGraph(k));
    EXPECT_EQ(querySql(installation.current(), "SELECT nodeid_h_STRING, node_session_h_STRING, nodesession_h_STRING"
                                               " FROM CNodeData WHERE node_session_h_STRING = 'S-CUR-1'"),
              (Rows{{"", "S-CUR-1", ""}, {"", "S-CUR-1", ""}}));
}

// A trigger that skips an INSERT without an error: the node is not written,
// it is reported as failed and nothing of it stays behind.
TEST(UnusualDataEndToEndTest, AnInsertThatWritesNoRowFailsItsNode)
{
    struct Case
    {
        const char *trigger;
        QString failures;
        QString errors;
        int written;
    };
    const std::vector<Case> cases = {
        {"CREATE TRIGGER skip BEFORE INSERT ON CNodeData WHEN NEW.ip_h_STRING = '10.0.0.2'"
         " BEGIN SELECT RAISE(IGNORE); END;",
         "Failed to save Node data for 10.0.0.2\n", "CNodeData Error :: the INSERT wrote 0 rows instead of one\n", 1},
        {"CREATE TRIGGER skip BEFORE INSERT ON CFederationNodeData WHEN NEW.federation_id_h_STRING = 'fed-0'"
         " BEGIN SELECT RAISE(IGNORE); END;",
         "Failed to save Node data for 10.0.0.1\n",
         "CFederationNodeData Error :: the INSERT wrote 0 rows instead of one\n", 1},
        {"CREATE TRIGGER skip BEFORE INSERT ON CNodeData_polymorphic WHEN NEW.child_name = 'install_sets'"
         " BEGIN SELECT RAISE(IGNORE); END;",
         "Failed to save Node data for 10.0.0.1\nFailed to save Node data for 10.0.0.2\n",
         "CNodeData_polymorphic Error :: the INSERT wrote 0 rows instead of one\n"
         "CNodeData_polymorphic Error :: the INSERT wrote 0 rows instead of one\n",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trigger);
        Installation installation;
        smallWorkspace(installation);
        const QString db = installation.current();
        execSql(db, c.trigger);
        const std::string before = count(db, "CNodeData");
        const ProcessResult result = installation.runSeparately("1\n1\n", installation.environment());
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(str(result.output), str(dialogue() + migratedLines(kUsersNodes) + c.failures
                                          + QString("Successfully migrated %1 nodes into 7_6_2_0\n").arg(c.written)
                                          + QString("Failed to migrate %1 nodes into 7_6_2_0\n").arg(2 - c.written)));
        EXPECT_EQ(str(withoutNotes(result.errors)), str(c.errors));
        EXPECT_EQ(std::stoi(count(db, "CNodeData")), std::stoi(before) + c.written);
        expectNoOrphans(db);
        if (c.written == 1) {
            const int k = c.failures.contains("10.0.0.2") ? 0 : 1;
            EXPECT_EQ(graphOf(db, "node-00000" + std::to_string(k)), sampleGraph(k));
            EXPECT_EQ(graphOf(db, "node-00000" + std::to_string(1 - k)), "absent");
        }
    }
}

// Another program holds the current database's write lock for longer than
// the tool waits. Held from the start, it fails the check before the copy
// and the writes: nothing is written and no node is reported. Taken after
// the check, the first node waits and fails and the others are not tried. A
// wait that lasts two seconds is announced, once, before it runs out.
TEST(UnusualDataEndToEndTest, ALockThatOutlastsTheWaitStopsTheWriting)
{
    const QString stayedLocked =
        "ERROR :: The 7_6_2_0 database stayed locked by another program, so the remaining nodes were not "
        "migrated. ZORVA may be running: stop it and run this migration application again.\n";
    const struct
    {
        const char *name;
        const char *boundMs;
        bool fromTheStart;
        bool announced;
    } cases[] = {
        {"held from the start", "200", true, false},
        {"held from the start, long enough to be announced", "700", true, true},
        {"taken after the checks", "200", false, false},
        {"taken after the checks, long enough to be announced", "700", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation(testToolPath());
        installation.generate(kOld, "legacy", expectedUserName(), kOldSession, 5);
        installation.generate("7_6_2_0", "current", expectedUserName(), kCurrentSession, 0);
        const QString db = installation.current();
        execSql(db, "PRAGMA journal_mode = WAL;");

        sqlite3 *holder = nullptr;
        QProcessEnvironment environment = installation.environment();
        environment.insert("ZORVA_TEST_BUSY_TIMEOUT_MS", c.boundMs);
        environment.insert("ZORVA_TEST_LOCK_NOTICE_MS", "300");
        if (c.fromTheStart) {
            ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &holder), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        } else {
            // The test build's other connection begins it between the checks
            // and the writes, and keeps it to the end of the run.
            environment.insert("ZORVA_TEST_SQL_BEFORE_WRITING", "BEGIN IMMEDIATE");
        }
        QElapsedTimer timer;
        timer.start();
        const ProcessResult result = installation.runSeparately("1\n1\n", environment);
        const qint64 waited = timer.elapsed();
        if (holder) {
            sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
        }

        // Locked through the checks before writing: try again later.
        EXPECT_EQ(result.exitCode, c.fromTheStart ? 75 : 255);
        const QList<QPair<QString, QString>> &nodes = kOldNodes;
        const QString notice = "Waiting for " + db + ": another program holds a lock on it; ZORVA may be running\n";
        const QString tables = expectedHeader() + menus({kOld, "7_6_2_0"}, {"zorva.pdb"}) + table(nodes)
                               + migratedLines(nodes);
        if (c.fromTheStart) {
            EXPECT_EQ(str(result.output), str(tables));
            EXPECT_EQ(str(result.errors),
                      str((c.announced ? notice : QString())
                          + "check: current database is not locked by another program … failed: another program "
                            "kept " + db + " locked for " + QString::number(QString(c.boundMs).toDouble() / 1000.0, 'f',
                                                                          QString(c.boundMs).endsWith("000") ? 0 : 1)
                          + " s; ZORVA may be running: stop it\n"));
            EXPECT_TRUE(QDir(installation.workspace() + "/7_6_2_0")
                            .entryList({"zorva.pdb.before-migration-*"}, QDir::Files)
                            .isEmpty());
        } else {
            EXPECT_EQ(str(result.output), str(tables
                                              + "Error while executing the statement  5 :: database is locked\n"
                                                " Error 5 :: database is locked\n"
                                                "Failed to save Node data for 10.0.0.1\n"
                                                "Successfully migrated 0 nodes into 7_6_2_0\n"
                                                "Failed to migrate 5 nodes into 7_6_2_0\n"));
            EXPECT_EQ(str(withoutNotes(result.errors)), str((c.announced ? notice : QString()) + stayedLocked));
        }
        // The whole bound was waited out, and nothing was written.
        EXPECT_GE(waited, QString(c.boundMs).toLongLong());
        EXPECT_EQ(count(db, "CNodeData"), "0");
        EXPECT_EQ(count(db, "CInstallSet"), "0");
    }
}

// The key file is opened only when it is a regular file of a key file's
// size: anything else counts as no key, with a warning naming the file, and
// the run goes on as without one (a legacy source then needs the variable).
TEST(UnusualDataEndToEndTest, AKeyFileThatIsNoRegularFileIsNotRead)
{
    Installation installation;
    smallWorkspace(installation);
    const QString keyPath = installation.path("tool/bin/credential.key");
    const QString keyFile = installation.path("key.txt");
    writeTextFile(keyFile, QByteArray(kCredentialKey) + "\n");
    QByteArray large = QByteArray(kCredentialKey) + "\n";
    large.append(QByteArray(70000, '#'));

    const QString noKey = "ERROR :: No credential key is configured: the credentials of version 6_5_0_0 must be "
                          "re-encrypted with the product's key; set it in ZORVA_CREDENTIAL_KEY or in the file "
                          + keyPath + "\n";
    struct Case
    {
        const char *name;
        std::function<void()> make;
        QString warning;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(keyPath.toUtf8().constData(), 0600), 0); }, "it is not a regular file"},
        {"a directory", [&] { ASSERT_TRUE(QDir().mkdir(keyPath)); }, "it is not a regular file"},
        {"a link to a device", [&] { ASSERT_TRUE(QFile::link("/dev/zero", keyPath)); }, "it is not a regular file"},
        {"a file far larger than a key", [&] { writeTextFile(keyPath, large); }, "it is larger than 65536 bytes"},
        {"a link to a key file", [&] { ASSERT_TRUE(QFile::link(keyFile, keyPath)); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const ProcessResult result =
            installation.runSeparately("1\n1\n", installation.environment(false), 20000);
        ASSERT_FALSE(result.timedOut);
        if (c.warning.isEmpty()) {
            EXPECT_EQ(result.exitCode, 0) << str(result.output);
            EXPECT_EQ(str(withoutNotes(result.errors)), "");
        } else {
            EXPECT_EQ(result.exitCode, 255);
            EXPECT_EQ(str(result.output), str(expectedHeader() + menus({kOld, "7_6_2_0"}, {"zorva.pdb"}) + noKey));
            EXPECT_EQ(str(withoutNotes(result.errors)),
                      str("Warning :: The credential key file " + keyPath + " is not read: " + c.warning + "\n"));
        }
        QFileInfo(keyPath).isDir() ? (void)QDir(keyPath).removeRecursively() : (void)QFile::remove(keyPath);
    }
    EXPECT_EQ(count(installation.current(), "CNodeData WHERE node_session_h_STRING = 'S-CUR-1'"), "2");
}

} // namespace
