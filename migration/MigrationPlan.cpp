#include "migration/MigrationPlan.h"

#include "persistence/CHIntent.h"
#include "persistence/SchemaNames.h"

#include <QSet>

namespace {

using namespace SchemaNames;

QSet<QString> nodeIdsOf(const HIntentList &nodes)
{
    bool ok = false;
    QSet<QString> ids;
    for (const HSharedPtr &node : nodes)
        ids.insert(node->getString(kNodeIdMember, ok));
    return ids;
}

} // namespace

MigrationPlan::UserSessions MigrationPlan::sessionsOf(const HIntentList &sessions, const QString &userName)
{
    UserSessions found;
    bool ok = false;
    for (const HSharedPtr &session : sessions) {
        if (session->getString(kUserNameMember, ok).trimmed() != userName)
            continue;
        const QString id = session->getString(kSessionIdMember, ok);
        const QString trimmed = id.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (found.firstId.isEmpty())
            found.firstId = id;
        if (!found.ids.contains(trimmed))
            found.ids.append(trimmed);
    }
    return found;
}

HIntentList MigrationPlan::attach(HIntentList &nodes, const HIntentList &currentNodes, const QString &sessionId)
{
    const QSet<QString> known = nodeIdsOf(currentNodes);
    HIntentList duplicates;
    bool ok = false;
    for (auto it = nodes.begin(); it != nodes.end();) {
        const HSharedPtr &node = *it;
        if (known.contains(node->getString(kNodeIdMember, ok))) {
            duplicates.append(node);
            it = nodes.erase(it);
            continue;
        }
        node->setString(kNodeSessionMember, sessionId);
        node->setStringList(QStringLiteral("baselines"), QStringList());
        ++it;
    }
    return duplicates;
}

int MigrationPlan::missingFrom(const HIntentList &unreadable, const HIntentList &currentNodes)
{
    const QSet<QString> known = nodeIdsOf(currentNodes);
    int missing = 0;
    bool ok = false;
    for (const HSharedPtr &node : unreadable) {
        if (!known.contains(node->getString(kNodeIdMember, ok)))
            ++missing;
    }
    return missing;
}
