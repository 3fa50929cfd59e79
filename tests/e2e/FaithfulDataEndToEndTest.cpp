// Data that the tool once copied wrongly while reporting success: bytes that
// are not UTF-8, children that cannot be read, a member held in two columns,
// session ids with blanks, several sessions of one user, link tables without
// types, link rows of a deleted node, link rows removed by a trigger and
// legacy passwords that are not hexadecimal; and values that were printed
// wrongly: thousands of sessions, control characters. Each through the real
// executable, on the smallest workspace that shows it, with the databases
// changed and read back with plain SQL.

#include "tests/support/Installation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ToolExpectations.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const QString kPlain = "7_0_0_0";
const QString kLegacy = "6_5_0_0";

// The older version holds `nodes` nodes of the user (node-000000 at
// 10.0.0.1, row 1, and so on, each with settings, two install sets and,
// but for every fifth, federation data) and one of bob's; the current version
// the user's session and `currentNodes` of the user's nodes.
void workspace(const Installation &installation, const QString &version, int nodes, int currentNodes = 0)
{
    installation.generate(version, version == kLegacy ? "legacy" : "plain", expectedUserName(), kOldSession, nodes,
                          {"--other-user", "bob", "--other-session", "S-OLD-B", "--other-nodes", "1"});
    installation.generate("7_6_2_0", "current", expectedUserName(), kCurrentSession, currentNodes);
}

ProcessResult run(const Installation &installation)
{
    return installation.runSeparately("1\n1\n", installation.environment());
}

// A run over a workspace whose older (plain) database with `nodes` nodes of
// the user was then changed by olderSql.
ProcessResult runAfter(const Installation &installation, int nodes, const std::string &olderSql)
{
    workspace(installation, kPlain, nodes);
    execSql(installation.database(kPlain), olderSql);
    return run(installation);
}

std::string summary(int written, int failed)
{
    std::string text = "Successfully migrated " + std::to_string(written) + " nodes into 7_6_2_0\n";
    if (failed > 0)
        text += "Failed to migrate " + std::to_string(failed) + " nodes into 7_6_2_0\n";
    return text;
}

TEST(FaithfulDataEndToEndTest, TextThatIsNotUtf8IsCarriedByteForByte)
{
    struct Case
    {
        const char *name;
        std::string sql;
        std::string table;
        std::string column;
        // The bytes, in hexadecimal, that one new row holds as text.
        std::string hex;
    };
    const std::vector<Case> cases = {
        {"Latin-1 text", "UPDATE CNodeData SET hostname_h_STRING = CAST(X'4dfc6c6c6572' AS TEXT) WHERE rowid = 1;",
         "CNodeData", "hostname_h_STRING", "4DFC6C6C6572"},
        // A lone continuation byte, a truncated sequence, an encoded
        // surrogate and a zero byte, around valid two- and four-byte
        // characters.
        {"broken sequences", "UPDATE CNodeData SET hostname_h_STRING = CAST(X'80c3a9e282edb080f09f9880' AS TEXT)"
                             " WHERE rowid = 1;",
         "CNodeData", "hostname_h_STRING", "80C3A9E282EDB080F09F9880"},
        {"a BLOB in a text column", "UPDATE CInstallSet SET name_h_STRING = X'00ff41' WHERE rowid = 1;", "CInstallSet",
         "name_h_STRING", "00FF41"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        const ProcessResult result = runAfter(installation, 1, c.sql);
        EXPECT_EQ(result.exitCode, 0) << str(result.output + result.errors);
        EXPECT_TRUE(result.output.endsWith(QString::fromStdString(summary(1, 0))));
        EXPECT_EQ(count(installation.current(), c.table + " WHERE typeof(" + c.column + ") = 'text' AND hex("
                                                    + c.column + ") = '" + c.hex + "'"),
                  "1");
    }
}

// A legacy password whose hex form spells bytes that are not UTF-8 is
// encrypted from those bytes, which the product decrypts back.
TEST(FaithfulDataEndToEndTest, ALegacyPasswordThatIsNotUtf8IsEncryptedFromItsBytes)
{
    Installation installation;
    workspace(installation, kLegacy, 1);
    execSql(installation.database(kLegacy), "UPDATE CNodeData SET password_h_STRING = '70e97373' WHERE rowid = 1;"
                                            "UPDATE CNodeData SET username_h_STRING = CAST(X'e9' AS TEXT)"
                                            " WHERE rowid = 1;");
    const ProcessResult result = run(installation);
    EXPECT_EQ(result.exitCode, 0) << str(result.output + result.errors);
    EXPECT_EQ(querySql(installation.current(), "SELECT password_h_STRING, username_h_STRING FROM CNodeData"),
              (Rows{{opensslCipherHex(QByteArray::fromHex("70e97373")), opensslCipherHex(QByteArray::fromHex("e9"))}}));
}

// A child row that a statement cannot read (a generated column that fails on
// it) or a child class whose table cannot be introspected (a view over a
// table that is gone) fails the nodes that link to it; the other nodes go on.
TEST(FaithfulDataEndToEndTest, AChildThatCannotBeReadFailsTheNodesLinkingToIt)
{
    struct Case
    {
        const char *name;
        std::string sql;
        std::string stdoutLine;
        std::string error;
        int written;
    };
    const std::vector<Case> cases = {
        {"a generated column that fails on one install set",
         "ALTER TABLE CInstallSet ADD COLUMN meta TEXT; UPDATE CInstallSet SET meta = '{}';"
         "UPDATE CInstallSet SET meta = '{bad' WHERE h_id_h_LONGLONG = 1;"
         "ALTER TABLE CInstallSet ADD COLUMN tag_h_STRING TEXT AS (json_extract(meta, '$.tag'));",
         "Error while executing the statement  1 :: malformed JSON\n",
         "ERROR :: The node 10.0.0.1 (node_id node-000000) cannot be read whole: its CInstallSet with the id 1 "
         "cannot be read (malformed JSON); it is not migrated\n",
         1},
        {"federation data behind a view of a table that is gone",
         "CREATE TABLE federation_rows AS SELECT * FROM CFederationNodeData; DROP TABLE CFederationNodeData;"
         "CREATE VIEW CFederationNodeData AS SELECT * FROM federation_rows; DROP TABLE federation_rows;",
         "Error while executing the statement  1 :: no such table: main.federation_rows\n",
         "ERROR :: The node 10.0.0.1 (node_id node-000000) cannot be read whole: the table CFederationNodeData "
         "cannot be introspected; it is not migrated\n"
         "ERROR :: The node 10.0.0.2 (node_id node-000001) cannot be read whole: the table CFederationNodeData "
         "cannot be introspected; it is not migrated\n",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        const ProcessResult result = runAfter(installation, 2, c.sql);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_TRUE(result.output.contains(QString::fromStdString(c.stdoutLine))) << str(result.output);
        EXPECT_TRUE(result.output.endsWith(QString::fromStdString(summary(c.written, 2 - c.written))))
            << str(result.output);
        EXPECT_EQ(str(withoutNotes(result.errors)), c.error);
        EXPECT_EQ(count(installation.current(), "CNodeData"), std::to_string(c.written));
        if (c.written == 1) {
            EXPECT_EQ(queryValue(installation.current(), "SELECT node_id_h_STRING FROM CNodeData"), "node-000001");
            EXPECT_EQ(count(installation.current(), "CInstallSet"), "2");
        }
    }
}

// Two columns for one member: which holds its value cannot be told, so the
// table is not read at all, and nothing is written.
TEST(FaithfulDataEndToEndTest, ATableWithTwoColumnsForOneMemberIsNotRead)
{
    struct Case
    {
        const char *name;
        std::string sql;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a weight held twice", "ALTER TABLE CNodeData ADD COLUMN weight_h_LONGLONG INTEGER;"
                                "UPDATE CNodeData SET weight_h_LONGLONG = 7;",
         "ERROR :: The table CNodeData has two columns for the member weight, weight_h_DOUBLE and weight_h_LONGLONG; "
         "its rows cannot be read\n"},
        {"an id held twice", "ALTER TABLE CNodeData ADD COLUMN h_id_h_DOUBLE REAL;"
                             "UPDATE CNodeData SET h_id_h_DOUBLE = 2 WHERE h_id_h_LONGLONG = 1;",
         "ERROR :: The table CNodeData has two columns for the member h_id, h_id_h_LONGLONG and h_id_h_DOUBLE; its "
         "rows cannot be read\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        const ProcessResult result = runAfter(installation, 2, c.sql);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_TRUE(result.output.endsWith("Error getting CNodeData,CNodeSettings or CInstallSet class structure\n"
                                           "Error getting node information from the selected database\n"))
            << str(result.output);
        EXPECT_EQ(str(withoutNotes(result.errors)), c.error);
        EXPECT_EQ(count(installation.current(), "CNodeData"), "0");
    }
}

// Blanks around a session id, in either database, on the session row or on
// the node's: the ids are the same.
TEST(FaithfulDataEndToEndTest, SessionIdsAreComparedWithoutTheirBlanks)
{
    struct Case
    {
        const char *name;
        std::string oldSql;
        std::string currentSql;
        int currentNodes;
        int written;
        std::string session;
    };
    const std::vector<Case> cases = {
        {"an old session id with a blank after it",
         "UPDATE CSessionData SET sessionId_h_STRING = 'S-OLD-1 ' WHERE sessionId_h_STRING = 'S-OLD-1';"
         "UPDATE CNodeData SET node_session_h_STRING = 'S-OLD-1 ' WHERE node_session_h_STRING = 'S-OLD-1';",
         "", 0, 2, "S-CUR-1"},
        // The current node-000000 is under ' S-CUR-1 ', the session ' S-CUR-1'.
        {"blanks on both sides in the current database", "",
         "UPDATE CSessionData SET sessionId_h_STRING = ' S-CUR-1' WHERE sessionId_h_STRING = 'S-CUR-1';"
         "UPDATE CNodeData SET node_session_h_STRING = ' S-CUR-1 ';",
         1, 1, " S-CUR-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        workspace(installation, kPlain, 2, c.currentNodes);
        if (!c.oldSql.empty())
            execSql(installation.database(kPlain), c.oldSql);
        if (!c.currentSql.empty())
            execSql(installation.current(), c.currentSql);
        const ProcessResult result = run(installation);
        EXPECT_EQ(result.exitCode, 0) << str(result.output + result.errors);
        EXPECT_TRUE(result.output.endsWith(QString::fromStdString(summary(c.written, 0)))) << str(result.output);
        EXPECT_EQ(count(installation.current(), "CNodeData WHERE node_id_h_STRING = 'node-000000'"), "1");
        EXPECT_EQ(count(installation.current(), "CNodeData WHERE node_id_h_STRING = 'node-000001' AND"
                                                " node_session_h_STRING = '" + c.session + "'"),
                  "1");
    }
}

// Every session row of the user counts: the nodes of each in the older
// database are migrated, and a node under any of them in the current one is
// not migrated again. New nodes join the user's first current session.
TEST(FaithfulDataEndToEndTest, EverySessionRowOfTheUserCounts)
{
    Installation installation;
    workspace(installation, kPlain, 3, 2);
    const QString oldDb = installation.database(kPlain);
    execSql(oldDb, "INSERT INTO CSessionData (username_h_STRING, sessionId_h_STRING) VALUES ('" + str(expectedUserName())
                       + "', 'S-OLD-2');"
                         "UPDATE CNodeData SET node_session_h_STRING = 'S-OLD-2' WHERE node_id_h_STRING = 'node-000002';");
    execSql(installation.current(), "INSERT INTO CSessionData (username_h_STRING, sessionId_h_STRING) VALUES ('"
                                        + str(expectedUserName())
                                        + "', 'S-CUR-2');"
                                          "UPDATE CNodeData SET node_session_h_STRING = 'S-CUR-2'"
                                          " WHERE node_id_h_STRING = 'node-000001';");
    const ProcessResult result = run(installation);
    EXPECT_EQ(result.exitCode, 0) << str(result.output + result.errors);
    EXPECT_TRUE(result.output.contains("Warn::Removing node 10.0.0.1, since it is already present in the current "
                                       "version\nWarn::Removing node 10.0.0.2, since it is already present in the "
                                       "current version\n"))
        << str(result.output);
    EXPECT_TRUE(result.output.endsWith(QString::fromStdString(summary(1, 0)))) << str(result.output);
    EXPECT_EQ(str(withoutNotes(result.errors)), "The user " + str(expectedUserName()) + " has 2 sessions in "
                                                    + str(oldDb) + "; the nodes of all of them are read: S-OLD-1, S-OLD-2\n");
    EXPECT_EQ(querySql(installation.current(), "SELECT node_id_h_STRING, node_session_h_STRING FROM CNodeData"
                                               " ORDER BY node_id_h_STRING"),
              (Rows{{"node-000000", "S-CUR-1"}, {"node-000001", "S-CUR-2"}, {"node-000002", "S-CUR-1"}}));
}

// The line naming the user's sessions names a few of them: with thousands of
// session rows it would otherwise be one line of hundreds of kilobytes.
// Every session still counts: a node under the last one is migrated.
TEST(FaithfulDataEndToEndTest, ManySessionsAreNamedByTheirCountAndTheFirstFew)
{
    struct Case
    {
        int sessions;
        std::string named;
    };
    const Case cases[] = {
        {5, "S-OLD-1, S-X-2, S-X-3, S-X-4, S-X-5"},
        {6, "S-OLD-1, S-X-2, S-X-3, S-X-4, S-X-5 and 1 more"},
        {20000, "S-OLD-1, S-X-2, S-X-3, S-X-4, S-X-5 and 19995 more"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sessions);
        Installation installation;
        workspace(installation, kPlain, 2);
        const QString oldDb = installation.database(kPlain);
        const std::string rows = "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < "
                                 + std::to_string(c.sessions) + ") INSERT INTO CSessionData"
                                 " (username_h_STRING, sessionId_h_STRING) SELECT '" + str(expectedUserName())
                                 + "', 'S-X-' || i FROM n;";
        execSql(oldDb, rows + "UPDATE CNodeData SET node_session_h_STRING = 'S-X-" + std::to_string(c.sessions)
                           + "' WHERE node_id_h_STRING = 'node-000001';");
        // The current database has as many session rows of the user.
        execSql(installation.current(), rows);
        const ProcessResult result = run(installation);
        EXPECT_EQ(result.exitCode, 0) << str(result.output + result.errors);
        EXPECT_TRUE(result.output.endsWith(QString::fromStdString(summary(2, 0)))) << str(result.output);
        EXPECT_EQ(str(withoutNotes(result.errors)), "The user " + str(expectedUserName()) + " has "
                                                        + std::to_string(c.sessions) + " sessions in " + str(oldDb)
                                                        + "; the nodes of all of them are read: " + c.named + "\n");
    }
}

// A link table whose columns declare no type keeps what it is given: the ids
// must be integers, or a query for the id finds none of them.
TEST(FaithfulDataEndToEndTest, LinkIdsAreWrittenAsIntegers)
{
    Installation installation;
    workspace(installation, kPlain, 1);
    rebuildWithoutTypes(installation.current(), "CNodeData_polymorphic");
    rebuildWithoutTypes(installation.current(), "CNodeSettings_polymorphic");
    const ProcessResult result = run(installation);
    EXPECT_EQ(result.exitCode, 0) << str(result.output + result.errors);
    const QString db = installation.current();
    for (const std::string table : {"CNodeData_polymorphic", "CNodeSettings_polymorphic"})
        EXPECT_EQ(querySql(db, "SELECT DISTINCT typeof(parent_id), typeof(child_id) FROM " + table),
                  (Rows{{"integer", "integer"}}))
            << table;
    EXPECT_EQ(count(db, "CNodeData_polymorphic WHERE parent_id = (SELECT h_id_h_LONGLONG FROM CNodeData)"), "4");
}

// The product leaves a deleted node's link rows behind. A new node given the
// deleted node's id would inherit them: its own children and the deleted
// node's. New rows take ids that no link row names; the stale rows stay.
TEST(FaithfulDataEndToEndTest, ANewRowNeverTakesAnIdThatStaleLinkRowsName)
{
    Installation installation;
    workspace(installation, kPlain, 1, 1);
    const QString db = installation.current();
    // The current node (id 1) and its settings (id 1) are deleted, their link
    // rows are not; the old node is node-000000 again.
    execSql(db, "DELETE FROM CNodeData; DELETE FROM CNodeSettings;");
    const Rows staleLinks = querySql(db, "SELECT rowid, * FROM CNodeData_polymorphic ORDER BY rowid");
    const Rows staleSettingsLinks = querySql(db, "SELECT rowid, * FROM CNodeSettings_polymorphic ORDER BY rowid");
    ASSERT_EQ(staleLinks.size(), 4u);
    ASSERT_EQ(staleSettingsLinks.size(), 1u);

    const ProcessResult result = run(installation);
    EXPECT_EQ(result.exitCode, 0) << str(result.output + result.errors);
    EXPECT_EQ(querySql(db, "SELECT h_id_h_LONGLONG FROM CNodeData"), (Rows{{"2"}}));
    EXPECT_EQ(querySql(db, "SELECT h_id_h_LONGLONG FROM CNodeSettings"), (Rows{{"2"}}));
    EXPECT_EQ(count(db, "CNodeData_polymorphic WHERE parent_id = 2"), "4");
    EXPECT_EQ(count(db, "CNodeSettings_polymorphic WHERE parent_id = 2"), "1");
    EXPECT_EQ(querySql(db, "SELECT rowid, * FROM CNodeData_polymorphic WHERE parent_id = 1 ORDER BY rowid"),
              staleLinks);
    EXPECT_EQ(querySql(db, "SELECT rowid, * FROM CNodeSettings_polymorphic WHERE parent_id = 1 ORDER BY rowid"),
              staleSettingsLinks);
}

// A live node whose install set was deleted keeps its link row to the
// install set's id: a new install set given that id would become its child.
TEST(FaithfulDataEndToEndTest, ANewRowNeverTakesAnIdThatALiveRowsLinkNamesAsChild)
{
    Installation installation;
    installation.generate(kPlain, "plain", expectedUserName(), kOldSession, 1);
    installation.generate("7_6_2_0", "current", expectedUserName(), kCurrentSession, 1, {"--node-offset", "100"});
    const QString db = installation.current();
    // The current node's second install set, the table's last row, is gone.
    execSql(db, "DELETE FROM CInstallSet WHERE h_id_h_LONGLONG = 2;");
    const Rows liveLinks = querySql(db, "SELECT rowid, * FROM CNodeData_polymorphic ORDER BY rowid");

    const ProcessResult result = run(installation);
    EXPECT_EQ(result.exitCode, 0) << str(result.output + result.errors);
    EXPECT_EQ(querySql(db, "SELECT h_id_h_LONGLONG, name_h_STRING FROM CInstallSet ORDER BY h_id_h_LONGLONG"),
              (Rows{{"1", "set-100-1"}, {"3", "set-0-1"}, {"4", "set-0-2"}}));
    EXPECT_EQ(querySql(db, "SELECT rowid, * FROM CNodeData_polymorphic WHERE parent_id = 1 ORDER BY rowid"),
              liveLinks);
}

// A trigger that deletes the link row just written: the child would be left
// without its link while the run reports success. Its node fails instead.
TEST(FaithfulDataEndToEndTest, ALinkRowATriggerRemovesFailsItsNode)
{
    Installation installation;
    workspace(installation, kPlain, 5);
    const QString db = installation.current();
    // The fifth node has no federation data and is written whole.
    execSql(db, "CREATE TRIGGER t AFTER INSERT ON CNodeData_polymorphic WHEN NEW.child_type = 'CFederationNodeData'"
                " BEGIN DELETE FROM CNodeData_polymorphic WHERE rowid = NEW.rowid; END;");
    const ProcessResult result = run(installation);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_TRUE(result.output.endsWith("Failed to save Node data for 10.0.0.4\n"
                                       + QString::fromStdString(summary(1, 4))))
        << str(result.output);
    std::string errors;
    for (int i = 0; i < 4; ++i)
        errors += "CNodeData_polymorphic Error :: the link row just written is not in the table: a trigger removed "
                  "or changed it\n";
    EXPECT_EQ(str(withoutNotes(result.errors)), errors);
    EXPECT_EQ(querySql(db, "SELECT node_id_h_STRING FROM CNodeData"), (Rows{{"node-000004"}}));
    EXPECT_EQ(count(db, "CFederationNodeData"), "0");
    EXPECT_EQ(count(db, "CInstallSet"), "2");
}

// A legacy password that is not well-formed hexadecimal cannot be decoded
// into what the product holds: its node fails, naming it, and the next is
// written.
TEST(FaithfulDataEndToEndTest, AMalformedLegacyPasswordFailsItsNode)
{
    struct Case
    {
        const char *name;
        std::string password;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a zero byte first", "'00' || password_h_STRING", "hexadecimal digits that decode to nothing"},
        {"an odd length", "password_h_STRING || 'a'", "an odd number of hexadecimal digits"},
        {"a character that is no hex digit", "'zz' || password_h_STRING",
         "a character that is not a hexadecimal digit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        workspace(installation, kLegacy, 2);
        execSql(installation.database(kLegacy),
                "UPDATE CNodeData SET password_h_STRING = " + c.password + " WHERE rowid = 1;");
        const ProcessResult result = run(installation);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_TRUE(result.output.endsWith("Error: Decryption failed.\n\nFailed to save Node data for 10.0.0.1\n"
                                           + QString::fromStdString(summary(1, 1))))
            << str(result.output);
        EXPECT_EQ(str(withoutNotes(result.errors)),
                  "ERROR :: The node 10.0.0.1 (node_id node-000000) is not migrated: the password of its CNodeData "
                  "holds " + c.reason + "\n");
        EXPECT_EQ(querySql(installation.current(), "SELECT node_id_h_STRING FROM CNodeData"),
                  (Rows{{"node-000001"}}));
    }
}

// The lines of the database layer, a row the current database refused
// among them, are part of the dialogue on standard output.
TEST(FaithfulDataEndToEndTest, ARowTheCurrentDatabaseRefusesIsReportedOnStandardOutput)
{
    Installation installation;
    workspace(installation, kPlain, 1);
    std::string columns;
    for (const auto &row : querySql(installation.current(), "SELECT name FROM pragma_table_info('CInstallSet')"))
        columns += (columns.empty() ? "" : ", ") + row[0] + (row[0] == "h_id_h_LONGLONG" ? " INTEGER PRIMARY KEY" : "");
    execSql(installation.current(), "DROP TABLE CInstallSet; CREATE TABLE CInstallSet (" + columns
                                        + ", CHECK (name_h_STRING <> 'set-0-2'));");
    const ProcessResult result = run(installation);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_TRUE(result.output.contains("CInstallSet Error 19 :: CHECK constraint failed"));
    EXPECT_FALSE(result.errors.contains("CHECK constraint failed"));
}

// Values that would take over the terminal if printed raw: a line break that
// forges the summary ahead of the real one, a CR that overwrites a row, ESC
// sequences that clear the screen, set the title or hide the text after them.
// They reach every kind of line: the node tables, the duplicate's warning,
// the session on standard output and standard error, a database message of
// a refused node, and the failed node's line. Each is printed escaped, and
// the database still gets the value byte for byte.
TEST(FaithfulDataEndToEndTest, ControlCharactersOfStoredValuesArePrintedEscaped)
{
    const std::string forged = " || char(13) || char(10) || 'Successfully migrated 99 nodes into 7_6_2_0' || char(10)"
                               " || char(27) || '[2J' || char(27) || ']0;owned' || char(7)";
    const QString shownForged = "\\r\\nSuccessfully migrated 99 nodes into 7_6_2_0\\n\\x1b[2J\\x1b]0;owned\\x07";
    Installation installation;
    workspace(installation, kPlain, 3, 1);
    const QString oldDb = installation.database(kPlain);
    execSql(oldDb, "UPDATE CNodeData SET ip_h_STRING = ip_h_STRING" + forged
                       + " WHERE node_session_h_STRING = 'S-OLD-1';"
                         "INSERT INTO CSessionData (username_h_STRING, sessionId_h_STRING) VALUES ('"
                       + str(expectedUserName()) + "', 'S-OLD-2' || char(13) || 'x');");
    // The session that the nodes join hides what follows it (ESC [8m); the
    // third node is refused with a message that clears the screen.
    execSql(installation.current(),
            "UPDATE CSessionData SET sessionId_h_STRING = 'S-CUR-1' || char(27) || '[8m';"
            "UPDATE CNodeData SET node_session_h_STRING = 'S-CUR-1' || char(27) || '[8m';"
            "CREATE TRIGGER refuse BEFORE INSERT ON CNodeData WHEN NEW.node_id_h_STRING = 'node-000002'"
            " BEGIN SELECT RAISE(ABORT, 'refused\x1b[2J\r\nSuccessfully migrated 98 nodes into 7_6_2_0'); END;");

    const ProcessResult result = run(installation);
    EXPECT_EQ(result.exitCode, 255) << str(result.output + result.errors);
    for (const QChar raw : {QChar(0x1b), QChar(0x07), QChar('\r')}) {
        EXPECT_FALSE(result.output.contains(raw)) << int(raw.unicode()) << "\n" << str(result.output);
        EXPECT_FALSE(result.errors.contains(raw)) << int(raw.unicode()) << "\n" << str(result.errors);
    }
    const QStringList lines = result.output.split('\n');
    EXPECT_EQ(lines.filter(QRegularExpression("^Successfully migrated")),
              QStringList{"Successfully migrated 1 nodes into 7_6_2_0"})
        << str(result.output);
    EXPECT_TRUE(result.output.endsWith(QString::fromStdString(summary(1, 1)))) << str(result.output);
    const QString expected[] = {
        "Warn::Removing node 10.0.0.1" + shownForged + ", since it is already present in the current version",
        "The below mentioned nodes will be migrated into 7_6_2_0, and will be asscoiated to the user "
            + expectedUserName() + " with session S-CUR-1\\x1b[8m",
        "    | 10.0.0.2" + shownForged + " | MGMT_PROC          |",
        "CNodeData Error 19 :: refused\\x1b[2J\\r\\nSuccessfully migrated 98 nodes into 7_6_2_0",
        "Failed to save Node data for 10.0.0.3" + shownForged,
    };
    for (const QString &line : expected)
        EXPECT_TRUE(lines.contains(line)) << str(line) << "\n" << str(result.output);
    EXPECT_TRUE(result.errors.contains("; the nodes of all of them are read: S-OLD-1, S-OLD-2\\rx\n"))
        << str(result.errors);

    // Written as it was stored, joined to the session as it is stored.
    EXPECT_EQ(count(installation.current(), "CNodeData WHERE node_id_h_STRING = 'node-000001' AND ip_h_STRING ="
                                            " '10.0.0.2'" + forged + " AND node_session_h_STRING = 'S-CUR-1' ||"
                                            " char(27) || '[8m'"),
              "1");
}

} // namespace
