/*
 * Checks how a source node's graph is turned into one that fits the target database, whose tables
 * decide which members and types the result has. One test follows a full node with its references
 * through the conversion, the other makes a nested class unknown and expects no graph at all. Both
 * use the fixture's converter, built without re-encryption of credentials.
 */
#include "tests/migration/TargetTablesFixture.h"

#include "persistence/CHIntent.h"

#include <QMetaType>

namespace {

class NodeConverterTest : public TargetTablesFixture
{
};

TEST_F(NodeConverterTest, ConversionFollowsTheTargetTables)
{
    const HSharedPtr target = m_converter->convertRecord(sourceNode("10.0.0.1", true), connection()).graph;
    ASSERT_TRUE(target);
    bool ok = false;
    EXPECT_EQ(target->className(), "CNodeData");
    EXPECT_TRUE(target->isNew());
    EXPECT_FALSE(target->hasMember("legacy_note"));
    EXPECT_EQ(target->getString("description", ok), "");
    EXPECT_EQ(target->memberType("weight"), int(QMetaType::QString));
    EXPECT_EQ(target->getString("weight", ok), ""); // another kind in the target keeps the default
    // 2 to the 40th, 1099511627776, doesn't fit in 32 bits, so a narrowing on the way would show
    // here and in the list below.
    EXPECT_EQ(target->getLongLong("big", ok), qlonglong(1) << 40);
    EXPECT_EQ(target->getIntList("ids", ok), IntList({7, qlonglong(1) << 40}));
    EXPECT_TRUE(target->getBool("on", ok));
    EXPECT_EQ(target->getString("username", ok), "admin"); // not a legacy source
    EXPECT_EQ(target->getLongLong("h_id", ok), 41);        // reset later by saveNodes
    const HSharedPtr federation = target->getReference("federation", ok);
    EXPECT_EQ(federation->className(), "CFederationNodeData");
    EXPECT_TRUE(federation->isNew());
    EXPECT_EQ(target->referenceAt("install_sets", 0, ok)->getString("name", ok), "set-10.0.0.1");
    // The converter fills the structure cache it shares with the fixture's saver.
    EXPECT_TRUE(m_structures->cachedClassStructure("CInstallSet"));
}

TEST_F(NodeConverterTest, AGraphWithAClassTheTargetLacksIsNotConverted)
{
    HSharedPtr node = sourceNode("10.0.0.1", true);
    bool ok = false;
    // Changes the object inside the node's own graph, one level below the root: a single unknown
    // class there rejects the whole node.
    node->getReference("federation", ok)->setClassName("CUnknownClass");
    const NodeConverter::Conversion conversion = m_converter->convertRecord(node, connection());
    EXPECT_FALSE(conversion.graph);
    // No value of the node is the reason: the database's statement says why.
    EXPECT_TRUE(conversion.problem.isEmpty());
}

} // namespace
