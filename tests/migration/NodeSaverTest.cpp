#include "tests/migration/TargetTablesFixture.h"

#include "persistence/CHIntent.h"
#include "persistence/IntentPacker.h"

namespace {

// Cipher texts computed once with an independent tool (openssl enc
// -aes-256-cbc -nopad, zero IV) over the texts padded to 32 bytes.
const char kKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char kAdminCipher[] = "71ad7be738fc7484018b6d90dcf5a61505282af86f69e87de1812b568410a6ab";
const char kSecretCipher[] = "d9d6e03f398f68651e20e50e1bcd5865f7eb3ac1f550cd821f80ce4f3c92f520";
const char kFedUserCipher[] = "7fe86f2b27ed29bf15ee8f321571a181f2d6db454e3c8be4f462f89cffe4a631";
const char kFedSecretCipher[] = "41e4b0df634963213b47e8aa0ed2b2cede3f4524469a902d563108cecec0f414";

class NodeSaverTest : public TargetTablesFixture
{
};

TEST_F(NodeSaverTest, LegacyCredentialsAreReEncryptedEverywhereInTheGraph)
{
    reencryptCredentials(kKey);
    const HIntentList nodes = {sourceNode("10.0.0.1", true)};
    m_output.clear();
    const SaveResult result = m_saver->saveNodes(listedWhole(nodes), "S-NEW");
    EXPECT_EQ(m_output.take(), "");
    EXPECT_EQ(result.written, 1);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(querySql(m_path, "SELECT username_h_STRING, password_h_STRING FROM CNodeData"),
              (Rows{{kAdminCipher, kSecretCipher}}));
    EXPECT_EQ(queryValue(m_path, "SELECT Password_h_STRING FROM CInstallSet"), "736563726574");
    EXPECT_EQ(querySql(m_path, "SELECT username_h_STRING, password_h_STRING FROM CFederationNodeData"),
              (Rows{{kFedUserCipher, kFedSecretCipher}}));
}

TEST_F(NodeSaverTest, EmptyCredentialsStayEmptySilently)
{
    reencryptCredentials(kKey);
    HSharedPtr node = sourceNode("10.0.0.1", false);
    node->setString("username", "");
    node->setString("password", "");
    const HIntentList nodes = {node};
    m_output.clear();
    EXPECT_EQ(m_saver->saveNodes(listedWhole(nodes), "S-NEW").written, 1);
    EXPECT_EQ(m_output.take(), "");
    EXPECT_EQ(querySql(m_path, "SELECT username_h_STRING, password_h_STRING FROM CNodeData"), (Rows{{"", ""}}));
}

TEST_F(NodeSaverTest, SavedNodesAreNewRowsWithTheirOwnIdentity)
{
    const HIntentList nodes = {sourceNode("10.0.0.1", false)};
    EXPECT_EQ(m_saver->saveNodes(listedWhole(nodes), "S-NEW").written, 1);
    EXPECT_EQ(querySql(m_path, "SELECT h_id_h_LONGLONG, attachable_id_h_LONGLONG, attachable_type_h_STRING,"
                               " big_h_LONGLONG, description_h_STRING, weight_h_STRING, federation_h_HINTENT,"
                               " username_h_STRING, password_h_STRING FROM CNodeData"),
              (Rows{{"1", "-1", "", "1099511627776", "", "", "", "admin", "736563726574"}}));
    EXPECT_EQ(queryValue(m_path, "SELECT count(*) FROM CFederationNodeData"), "0");
    EXPECT_EQ(querySql(m_path, "SELECT parent_id, child_id, child_type, child_name FROM CNodeData_polymorphic"),
              (Rows{{"1", "1", "CInstallSet", "install_sets"}}));
    EXPECT_EQ(querySql(m_path, "SELECT attachable_id_h_LONGLONG, attachable_type_h_STRING FROM CInstallSet"),
              (Rows{{"1", "CNodeData"}}));
}

TEST_F(NodeSaverTest, AFailingNodeIsReportedAndTheNextIsStillWritten)
{
    execSql(m_path, "DROP TABLE CFederationNodeData;");
    const HIntentList nodes = {sourceNode("10.0.0.1", true), sourceNode("10.0.0.2", false)};
    m_output.clear();
    const SaveResult result = m_saver->saveNodes(listedWhole(nodes), "S-NEW");
    EXPECT_EQ(m_output.take(), "Failed to save Node data for 10.0.0.1\n");
    EXPECT_EQ(result.written, 1);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(querySql(m_path, "SELECT ip_h_STRING FROM CNodeData"), (Rows{{"10.0.0.2"}}));
    EXPECT_EQ(querySql(m_path, "SELECT name_h_STRING FROM CInstallSet"), (Rows{{"set-10.0.0.2"}}));
}

// The outcome of each node as the saver tells its output, by the node's
// position in the list it was given.
class OutcomeRecorder : public RecordingOutput
{
public:
    void nodeOutcome(qsizetype index, const NodeOutcome &outcome) override
    {
        switch (outcome.kind) {
        case NodeOutcome::Kind::Written:
            outcomes.push_back(std::to_string(index) + " written as row " + std::to_string(outcome.newId));
            break;
        case NodeOutcome::Kind::Failed:
            outcomes.push_back(std::to_string(index) + " failed");
            failures.push_back(outcome);
            break;
        case NodeOutcome::Kind::LeftOut:
            outcomes.push_back(std::to_string(index) + " left out");
            break;
        }
    }

    std::vector<std::string> outcomes;
    std::vector<NodeOutcome> failures;
};

TEST_F(NodeSaverTest, EachNodesOutcomeIsToldByItsPositionAndANodeNotStartedGetsNone)
{
    execSql(m_path, "CREATE TRIGGER refuse BEFORE INSERT ON CInstallSet WHEN NEW.name_h_STRING = 'set-10.0.0.2' "
                    "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
    OutcomeRecorder output;
    NodeSaver saver(database(), *m_structures, output);
    const HIntentList nodes = {sourceNode("10.0.0.1", false), sourceNode("10.0.0.2", true),
                               sourceNode("10.0.0.3", false), sourceNode("10.0.0.4", false)};
    int asked = 0;
    // Asked before each node: the fourth is not started.
    const SaveResult result = saver.saveNodes(listedWhole(nodes), "S-NEW", [&asked] { return ++asked > 3; });
    EXPECT_TRUE(result.interrupted);
    const auto rowOf = [this](const std::string &ip) {
        return queryValue(m_path, "SELECT h_id_h_LONGLONG FROM CNodeData WHERE ip_h_STRING = '" + ip + "'");
    };
    EXPECT_EQ(output.outcomes, (std::vector<std::string>{"0 written as row " + rowOf("10.0.0.1"), "1 failed",
                                                         "2 written as row " + rowOf("10.0.0.3")}));
    // The failed node carries why: the line that said so.
    ASSERT_EQ(output.failures.size(), 1u);
    EXPECT_EQ(str(output.failures.front().reason),
              "CInstallSet Error 19 :: refused by trigger");
    EXPECT_EQ(output.failures.front().error.code(), 19);
}

// Another program adds a node with an install set while the nodes are
// written, then deletes the node and leaves its link row behind (as the
// product does): the next node written must not take the deleted node's id
// and with it the install set.
TEST_F(NodeSaverTest, LinkRowsLeftByAnotherProgramDuringTheRunAreAvoided)
{
    const HIntentList nodes = {sourceNode("10.0.0.1", false), sourceNode("10.0.0.2", false),
                               sourceNode("10.0.0.3", false)};
    int asked = 0;
    const SaveResult result = m_saver->saveNodes(listedWhole(nodes), "S-NEW", [&] {
        if (++asked == 2 || asked == 3)
            execSql(m_path, "BEGIN;"
                            "INSERT INTO CNodeData (ip_h_STRING) VALUES ('by-the-product');"
                            "INSERT INTO CInstallSet (name_h_STRING) VALUES ('foreign');"
                            "INSERT INTO CNodeData_polymorphic (parent_id, child_id, child_type, child_name)"
                            " VALUES ((SELECT max(h_id_h_LONGLONG) FROM CNodeData),"
                            " (SELECT max(h_id_h_LONGLONG) FROM CInstallSet), 'CInstallSet', 'install_sets');"
                            "DELETE FROM CNodeData WHERE ip_h_STRING = 'by-the-product';"
                            "COMMIT;");
        return false;
    });
    EXPECT_EQ(result.written, 3);
    // Each migrated node has its own install set and nothing else.
    EXPECT_EQ(querySql(m_path, "SELECT n.ip_h_STRING, count(l.child_id) FROM CNodeData n"
                               " JOIN CNodeData_polymorphic l ON l.parent_id = n.h_id_h_LONGLONG"
                               " GROUP BY n.h_id_h_LONGLONG ORDER BY n.ip_h_STRING"),
              (Rows{{"10.0.0.1", "1"}, {"10.0.0.2", "1"}, {"10.0.0.3", "1"}}));
    EXPECT_EQ(queryValue(m_path, "SELECT count(*) FROM CNodeData_polymorphic l JOIN CInstallSet s"
                                 " ON s.h_id_h_LONGLONG = l.child_id WHERE s.name_h_STRING = 'foreign'"
                                 " AND l.parent_id IN (SELECT h_id_h_LONGLONG FROM CNodeData)"),
              "0");
}

} // namespace

namespace {

// A node table with sessions, for the check of nodes already present.
class PresentNodeTest : public MigrationTest
{
protected:
    void SetUp() override
    {
        MigrationTest::SetUp();
        execSql(m_path, classTable("CNodeData", "node_id_h_STRING TEXT, ip_h_STRING TEXT, node_session_h_STRING TEXT")
                            + linkTable("CNodeData")
                            + "INSERT INTO CNodeData (node_id_h_STRING, node_session_h_STRING) VALUES"
                              " ('known', 'S-1'), ('elsewhere', 'S-OTHER');");
        const HSharedPtr structure = m_structures->getClassStructure("CNodeData", connection());
        ASSERT_TRUE(structure);
        structure->setClassName("CNodeData");
        m_structures->cacheClassStructure("CNodeData", structure);
    }

    static HSharedPtr node(const QString &id)
    {
        HSharedPtr node(new CHIntent);
        node->setClassName("CNodeData");
        node->setLongLong("h_id", qlonglong(7));
        node->setString("node_id", id);
        node->setString("ip", "ip-" + id);
        node->setString("node_session", "S-1");
        return node;
    }
};

// Each node's transaction looks again: a node of the user's sessions (under
// any of them, blanks aside) that another connection added since the nodes
// were listed, even between two nodes of the run, is left out; a node of
// another user's session is not in the way, and two listed nodes with one id
// are both written, as they always were.
TEST_F(PresentNodeTest, ANodeAddedMeanwhileIsLeftOutInItsOwnTransaction)
{
    m_saver->setPresentNodeSessions({"S-1", "S-2"});
    const HIntentList nodes = {node("known"), node("elsewhere"), node("twice"), node("twice"), node("late")};
    int between = 0;
    const SaveResult saved = m_saver->saveNodes(listedWhole(nodes), "S-1", [&] {
        // Between the third and the fourth node, another program adds one.
        if (++between == 4)
            execSql(m_path, "INSERT INTO CNodeData (node_id_h_STRING, node_session_h_STRING) VALUES ('late', ' S-2 ');");
        return false;
    });
    EXPECT_EQ(saved.written, 3);
    EXPECT_EQ(saved.leftOut, 2);
    EXPECT_EQ(saved.failed, 0);
    EXPECT_EQ(querySql(m_path, "SELECT node_id_h_STRING, count(*) FROM CNodeData GROUP BY node_id_h_STRING"
                               " ORDER BY node_id_h_STRING"),
              (Rows{{"elsewhere", "2"}, {"known", "1"}, {"late", "1"}, {"twice", "2"}}));
}

} // namespace

namespace {

// The session is given to saveNodes: every node written joins it with no
// baselines, whether it was listed packed or whole, and the listed graph is
// not what is stored.
TEST_F(PresentNodeTest, EveryNodeWrittenJoinsTheGivenSessionWithNoBaselines)
{
    execSql(m_path, "ALTER TABLE CNodeData ADD COLUMN baselines_h_STRINGLIST TEXT;");
    const HSharedPtr structure = m_structures->getClassStructure("CNodeData", connection());
    ASSERT_TRUE(structure);
    structure->setClassName("CNodeData");
    m_structures->cacheClassStructure("CNodeData", structure);

    HSharedPtr packedNode = node("packed");
    packedNode->setStringList("baselines", {"b1", "b2"});
    HSharedPtr wholeNode = node("whole");
    wholeNode->setStringList("baselines", {"b3"});
    const QSharedPointer<IntentPacker> packer = QSharedPointer<IntentPacker>::create();
    ListedNode packed = listedWhole(packedNode, 0);
    packed.graph.reset();
    packed.packedGraph = packer->pack(*packedNode).value_or(QByteArray());
    packed.packer = packer;
    ASSERT_FALSE(packed.packedGraph.isEmpty());

    const SaveResult saved = m_saver->saveNodes({packed, listedWhole(wholeNode, 1)}, " S-CUR");
    EXPECT_EQ(saved.written, 2);
    EXPECT_EQ(querySql(m_path, "SELECT node_id_h_STRING, node_session_h_STRING, baselines_h_STRINGLIST"
                               " FROM CNodeData WHERE h_id_h_LONGLONG > 2 ORDER BY h_id_h_LONGLONG"),
              (Rows{{"packed", " S-CUR", ""}, {"whole", " S-CUR", ""}}));
    // A packed node is unpacked anew for its own transaction.
    bool ok = false;
    EXPECT_EQ(packed.wholeGraph()->getString("node_session", ok), "S-1");
}

} // namespace
