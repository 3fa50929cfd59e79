#include "migration/PackedNode.h"

#include "persistence/CHIntent.h"
#include "persistence/IntentPacker.h"
#include "tests/support/GraphText.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

HSharedPtr sourceNode()
{
    HSharedPtr node(new CHIntent);
    node->setClassName("CNodeData");
    node->setString("node_id", "n1");
    node->setString("ip", "10.0.0.1");
    node->setLongLong("type", qlonglong(2000));
    node->setString("node_session", "S-OLD");
    node->setLongLong("baselines", qlonglong(3)); // another kind than the run sets
    node->setDouble("weight", 2.5);
    HSharedPtr set(new CHIntent);
    set->setClassName("CInstallSet");
    set->setString("name", "set-1");
    node->setReferenceList("install_sets", {set});
    return node;
}

// What the run does to a listed node, done to the packed one must give the
// graph that doing it to the node itself gives: the packed node holds copies
// of ip, type and node_id only, so a value set on any other member is laid
// over the unpacked graph by the setters' rule.
TEST(PackedNodeTest, WhatIsSetOnThePackedNodeReachesTheGraphAsOnTheNodeItself)
{
    struct Case
    {
        const char *name;
        std::function<void(CHIntent &)> change;
    };
    const Case cases[] = {
        {"nothing", [](CHIntent &) {}},
        {"the run's own changes",
         [](CHIntent &node) {
             node.setString("node_session", "S-NEW");
             node.setStringList("baselines", {}); // refused: baselines holds an integer
         }},
        {"a copied member", [](CHIntent &node) { node.setString("ip", "10.9.9.9"); }},
        {"a member the node lacks", [](CHIntent &node) { node.setStringList("added", {"x"}); }},
        {"a member of another kind", [](CHIntent &node) { node.setString("weight", "heavy"); }},
        {"an integer into a double", [](CHIntent &node) { node.setLongLong("weight", qlonglong(7)); }},
    };
    IntentPacker *packer = new IntentPacker;
    const QSharedPointer<const IntentPacker> shared(packer);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HSharedPtr node = sourceNode();
        const std::optional<QByteArray> bytes = packer->pack(*node);
        ASSERT_TRUE(bytes);
        HSharedPtr listed(new PackedNode(*bytes, shared));
        listed->setClassName("CNodeData");
        for (const char *name : {"node_id", "ip", "type"})
            listed->setMemberValue(name, node->memberValue(name));

        c.change(*listed);
        c.change(*node);
        const auto *packed = dynamic_cast<const PackedNode *>(listed.data());
        ASSERT_NE(packed, nullptr);
        EXPECT_EQ(graphText(packed->unpack()), graphText(node));
        // A copy is a packed node as well.
        const HSharedPtr copy(listed->clone());
        ASSERT_NE(dynamic_cast<const PackedNode *>(copy.data()), nullptr);
        EXPECT_EQ(graphText(static_cast<const PackedNode *>(copy.data())->unpack()), graphText(node));
    }
}

} // namespace
