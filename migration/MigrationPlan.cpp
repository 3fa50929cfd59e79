#include "migration/MigrationPlan.h"

#include "persistence/CHIntent.h"
#include "persistence/SchemaNames.h"

#include <QSet>

namespace {

using namespace SchemaNames;

QSet<QString> nodeIdsOf(const ListedNodes &nodes)
{
    QSet<QString> ids;
    for (const ListedNode &node : nodes)
        ids.insert(node.nodeId);
    return ids;
}

} // namespace

MigrationPlan::UserSessions MigrationPlan::sessionsOf(const HIntentList &sessions, const QString &userName)
{
    UserSessions found;
    // The ids met so far: a look-up in the list itself would cost a pass over
    // it per row, with tens of thousands of rows.
    QSet<QString> seen;
    bool ok = false;
    for (const HSharedPtr &session : sessions) {
        if (session->getString(kUserNameMember, ok).trimmed() != userName)
            continue;
        const QString id = session->getString(kSessionIdMember, ok);
        const QString trimmed = comparedSessionId(id);
        if (trimmed.isEmpty())
            continue;
        if (found.firstId.isEmpty())
            found.firstId = id;
        if (!seen.contains(trimmed)) {
            seen.insert(trimmed);
            found.ids.append(trimmed);
        }
    }
    return found;
}

ListedNodes MigrationPlan::dropPresent(ListedNodes &nodes, const ListedNodes &currentNodes)
{
    const QSet<QString> known = nodeIdsOf(currentNodes);
    // One pass, keeping the order of both lists: erasing each duplicate where
    // it stands would move the rest of the list every time.
    ListedNodes duplicates;
    ListedNodes kept;
    kept.reserve(nodes.size());
    for (ListedNode &node : nodes) {
        if (known.contains(node.nodeId))
            duplicates.append(std::move(node));
        else
            kept.append(std::move(node));
    }
    nodes = std::move(kept);
    return duplicates;
}

int MigrationPlan::missingFrom(const ListedNodes &unreadable, const ListedNodes &currentNodes)
{
    const QSet<QString> known = nodeIdsOf(currentNodes);
    int missing = 0;
    for (const ListedNode &node : unreadable) {
        if (!known.contains(node.nodeId))
            ++missing;
    }
    return missing;
}
