#include "tests/migration/MigrationFixture.h"

#include "persistence/CHIntent.h"

namespace {

using SessionReaderTest = MigrationTest;

TEST_F(SessionReaderTest, SessionsAreAppendedInRowOrder)
{
    execSql(m_path, nodeSchema()
                        + "INSERT INTO CSessionData (h_id_h_LONGLONG, username_h_STRING, sessionId_h_STRING)"
                          " VALUES (1, 'alice', 'S1'), (2, 'bob', 'S2');");
    ASSERT_TRUE(m_sequence->readSessions());
    ASSERT_EQ(m_sequence->sessions.size(), 2);
    bool ok = false;
    EXPECT_EQ(m_sequence->sessions[0]->getString("username", ok), "alice");
    EXPECT_EQ(m_sequence->sessions[1]->getString("sessionId", ok), "S2");
    EXPECT_TRUE(m_sequence->cachedClassStructure("CSessionData"));
}

TEST_F(SessionReaderTest, NoSessionsOrNoTableIsAFailure)
{
    execSql(m_path, nodeSchema());
    EXPECT_FALSE(m_sequence->readSessions());
    execSql(m_path, "DROP TABLE CSessionData;");
    StdoutCapture capture;
    EXPECT_FALSE(m_sequence->readSessions());
    EXPECT_EQ(capture.text(), "Error while executing the statement  1 :: no such table: CSessionData\n");
    EXPECT_TRUE(m_sequence->sessions.isEmpty());
}

class NodeReaderTest : public MigrationTest
{
protected:
    void SetUp() override
    {
        MigrationTest::SetUp();
        // Node 1 is the user's, with settings (whose old node-specific data
        // holds a value), two install sets and federation data; node 2 has
        // blanks around its session; node 3 differs in letter case; node 4
        // belongs to someone else.
        execSql(m_path,
                nodeSchema()
                    + "INSERT INTO CNodeData (h_id_h_LONGLONG, node_id_h_STRING, ip_h_STRING, type_h_LONGLONG,"
                      " node_session_h_STRING) VALUES (1, 'n1', '10.0.0.1', 2000, 'S1'),"
                      " (2, 'n2', '10.0.0.2', 7003, '  S1 '), (3, 'n3', '10.0.0.3', 1001, 's1'),"
                      " (4, 'n4', '10.0.0.4', 1001, 'S2');"
                      "INSERT INTO CNodeSettings VALUES (5, 1, 'CNodeData', '', '', 60, 'CNodeSpecificDataPlaceHolder'),"
                      " (6, 2, 'CNodeData', '', '', 30, 'CNodeSpecificDataPlaceHolder');"
                      "INSERT INTO CNodeSpecificDataPlaceHolder VALUES (8, 5, 'CNodeSettings', '', '', 'old data');"
                      "INSERT INTO CInstallSet (h_id_h_LONGLONG, name_h_STRING) VALUES (1, 'a'), (2, 'b');"
                      "INSERT INTO CFederationNodeData (h_id_h_LONGLONG, federation_id_h_STRING) VALUES (3, 'fed');"
                      "INSERT INTO CNodeData_polymorphic VALUES (1, 5, 'CNodeSettings', 'settings'),"
                      " (1, 1, 'CInstallSet', 'install_sets'), (1, 2, 'CInstallSet', 'install_sets'),"
                      " (1, 3, 'CFederationNodeData', 'federation'), (2, 6, 'CNodeSettings', 'settings');"
                      "INSERT INTO CNodeSettings_polymorphic VALUES (5, 8, 'CNodeSpecificDataPlaceHolder',"
                      " 'node_specific_data');");
    }

    QStringList nodeIds(const HIntentList &list)
    {
        QStringList ids;
        bool ok = false;
        for (const HSharedPtr &node : list)
            ids << node->getString("node_id", ok);
        return ids;
    }
};

TEST_F(NodeReaderTest, OnlyTheSessionsNodesAreReturnedWithTheirLinks)
{
    HIntentList list;
    ASSERT_TRUE(m_sequence->readNodes("S1", list));
    EXPECT_EQ(nodeIds(list), QStringList({"n1", "n2"}));

    bool ok = false;
    const HSharedPtr node = list.at(0);
    EXPECT_EQ(node->className(), "CNodeData");
    EXPECT_EQ(node->listSize("install_sets"), 2);
    EXPECT_EQ(node->getReference("federation", ok)->getString("federation_id", ok), "fed");
    EXPECT_EQ(node->getReference("federation", ok)->className(), "CFederationNodeData");
    EXPECT_EQ(node->getReference("settings", ok)->getLongLong("poll", ok), 60);
    // The second node has no federation link: its member keeps the empty default.
    EXPECT_TRUE(list.at(1)->getReference("federation", ok)->isEmptyDefault());

    for (const char *name : {"CNodeData", "CNodeSettings", "CInstallSet", "CNodeSpecificDataPlaceHolder",
                             "CFederationNodeData"})
        EXPECT_TRUE(m_sequence->cachedClassStructure(name)) << name;
}

TEST_F(NodeReaderTest, EverySettingsObjectGetsItsOwnNewEmptyPlaceHolder)
{
    HIntentList list;
    ASSERT_TRUE(m_sequence->readNodes("S1", list));
    ASSERT_EQ(list.size(), 2);
    bool ok = false;
    const HSharedPtr first = list.at(0)->getReference("settings", ok)->getReference("node_specific_data", ok);
    const HSharedPtr second = list.at(1)->getReference("settings", ok)->getReference("node_specific_data", ok);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.data(), second.data());
    EXPECT_EQ(first->className(), "CNodeSpecificDataPlaceHolder");
    EXPECT_TRUE(first->isNew());
    EXPECT_EQ(first->getString("data", ok), ""); // the old value is not carried
    EXPECT_EQ(first->getLongLong("h_id", ok), -1);
    EXPECT_EQ(first->getLongLong("attachable_id", ok), -1);
}

TEST_F(NodeReaderTest, EmptyNodeTableIsNoNodes)
{
    execSql(m_path, "DELETE FROM CNodeData;");
    HIntentList list;
    EXPECT_TRUE(m_sequence->readNodes("S1", list));
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(NodeReaderTest, AMissingRequiredClassFailsWithItsMessage)
{
    execSql(m_path, "DROP TABLE CInstallSet;");
    HIntentList list;
    StdoutCapture capture;
    EXPECT_FALSE(m_sequence->readNodes("S1", list));
    EXPECT_EQ(capture.text(), "Error getting CNodeData,CNodeSettings or CInstallSet class structure\n");
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(NodeReaderTest, OptionalClassesMayBeMissing)
{
    execSql(m_path, "DROP TABLE CFederationNodeData; DROP TABLE CNodeSpecificDataPlaceHolder;");
    HIntentList list;
    ASSERT_TRUE(m_sequence->readNodes("S1", list));
    ASSERT_EQ(list.size(), 2);
    bool ok = false;
    EXPECT_TRUE(list.at(0)->getReference("federation", ok)->isEmptyDefault());
    EXPECT_TRUE(list.at(0)->getReference("settings", ok)->getReference("node_specific_data", ok)->isEmptyDefault());
}

// A damaged node table must end the run, not look like a table without nodes.
TEST_F(NodeReaderTest, UnreadableNodesOrLinksFail)
{
    struct Case
    {
        const char *damage;
        const char *printed;
    };
    const Case cases[] = {
        {"DROP TABLE CNodeData_polymorphic;",
         "Error while executing the statement  1 :: no such table: CNodeData_polymorphic\n"},
        {"ALTER TABLE CNodeData RENAME COLUMN h_id_h_LONGLONG TO hid_h_LONGLONG;",
         "Error while executing the statement  1 :: no such column: h_id_h_LONGLONG\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.damage);
        useDatabase(QString("damaged-%1.pdb").arg(int(&c - cases)));
        execSql(m_path, nodeSchema() + "INSERT INTO CNodeData (h_id_h_LONGLONG, node_session_h_STRING) VALUES (1, 'S1');"
                        + c.damage);
        HIntentList list;
        StdoutCapture capture;
        EXPECT_FALSE(m_sequence->readNodes("S1", list));
        EXPECT_EQ(capture.text(), c.printed);
        EXPECT_TRUE(list.isEmpty());
    }
}

} // namespace
