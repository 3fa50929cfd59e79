/*
 * Checks the decisions made before nodes are written: which sessions belong to a user, which
 * listed nodes the current database already has, and how many unreadable nodes it lacks. The
 * inputs are lists built in memory by small helpers, so no database or fixture is needed. Nodes
 * are matched by node id alone.
 */
#include "migration/MigrationPlan.h"

#include "persistence/CHIntent.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

HSharedPtr session(const QString &user, const QString &id)
{
    HSharedPtr object(new CHIntent);
    object->setClassName(QStringLiteral("CSessionData"));
    object->setString(QStringLiteral("username"), user);
    object->setString(QStringLiteral("sessionId"), id);
    return object;
}

ListedNode node(const QString &nodeId, const QString &ip)
{
    ListedNode listed;
    listed.nodeId = nodeId;
    listed.ip = ip;
    return listed;
}

QStringList nodeIdsOf(const ListedNodes &nodes)
{
    QStringList ids;
    for (const ListedNode &n : nodes)
        ids.append(n.nodeId);
    return ids;
}

TEST(MigrationPlanTest, TheUsersSessionsAreEveryRowOfTheUserComparedWithoutBlanks)
{
    struct Case
    {
        // In each case ids holds the trimmed ids without duplicates, while firstId keeps the
        // stored text of the first id that isn't blank.
        const char *name;
        std::vector<std::pair<QString, QString>> rows;
        QStringList ids;
        QString firstId;
    };
    // In the case with several rows, alice's third id "S-1 " trims to "S-1", which is already
    // listed, so ids stays S-1, S-2.
    const std::vector<Case> cases = {
        {"one row", {{"alice", "S-1"}}, {"S-1"}, "S-1"},
        // The id joined is the one stored; compared, the blanks go.
        {"blanks around the id", {{"alice", " S-1 "}}, {"S-1"}, " S-1 "},
        {"blanks around the user", {{"\talice ", "S-1"}}, {"S-1"}, "S-1"},
        {"several rows, others' between them",
         {{"alice", "S-1"}, {"bob", "S-B"}, {"alice", "S-2"}, {"alice", "S-1 "}},
         {"S-1", "S-2"},
         "S-1"},
        {"a first row without an id", {{"alice", "  "}, {"alice", "S-2"}}, {"S-2"}, "S-2"},
        {"the user in another letter case", {{"Alice", "S-1"}}, {}, ""},
        {"no row of the user", {{"bob", "S-B"}}, {}, ""},
    };
    for (const Case &c : cases) {
        // Names the case in a failure message, since all cases share the same two checks.
        SCOPED_TRACE(c.name);
        HIntentList sessions;
        for (const auto &[user, id] : c.rows)
            sessions.append(session(user, id));
        const MigrationPlan::UserSessions found = MigrationPlan::sessionsOf(sessions, QStringLiteral("alice"));
        EXPECT_EQ(found.ids, c.ids);
        EXPECT_EQ(found.firstId, c.firstId);
    }
}

TEST(MigrationPlanTest, NodesTheCurrentDatabaseHasAreDroppedInTheirOrder)
{
    // Not const: dropPresent takes the matches out of this list and returns them.
    ListedNodes nodes = {node("n1", "10.0.0.1"), node("n2", "10.0.0.2"), node("n3", "10.0.0.3"),
                         node("n4", "10.0.0.4")};
    // From two sessions of the user; the address of n2 is only shown.
    const ListedNodes current = {node("n3", "10.9.9.9"), node("n9", "10.0.0.2"), node("n1", "10.0.0.1")};

    const ListedNodes dropped = MigrationPlan::dropPresent(nodes, current);

    // The order is that of the listed nodes: current has n3 before n1, but the result is n1, n3.
    EXPECT_EQ(nodeIdsOf(dropped), (QStringList{"n1", "n3"}));
    EXPECT_EQ(nodeIdsOf(nodes), (QStringList{"n2", "n4"}));
    // The dropped entry is the listed one, with its own address, not current's 10.9.9.9.
    EXPECT_EQ(dropped.at(1).ip, QStringLiteral("10.0.0.3"));
}

TEST(MigrationPlanTest, UnreadableNodesFailUnlessTheCurrentDatabaseHasThem)
{
    const ListedNodes current = {node("n2", "10.0.0.2")};
    EXPECT_EQ(MigrationPlan::missingFrom({}, current), 0);
    // n2 is in the current database, so only n1 counts; with an empty current list, as below, each
    // node given counts.
    EXPECT_EQ(MigrationPlan::missingFrom({node("n1", "10.0.0.1"), node("n2", "10.0.0.2")}, current), 1);
    EXPECT_EQ(MigrationPlan::missingFrom({node("n1", "10.0.0.1")}, {}), 1);
}

} // namespace
