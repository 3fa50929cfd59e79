#pragma once

#include <QString>
#include <QStringList>

#include "migration/ListedNode.h"
#include "persistence/MemberTypes.h"

// Which of the user's nodes a run writes, and into which session: the rules
// that join the two databases, apart from reading and writing them.
//
// Session ids and node sessions are compared without the blanks around them
// (the product's rows have been seen with them on either side), user names
// as stored apart from those blanks, and nodes are the same node when their
// node_id is the same.
class MigrationPlan
{
public:
    // The user's session rows of one database.
    struct UserSessions
    {
        // The id of every session row of the user, trimmed, in table order,
        // each once; rows with an empty id are left out.
        QStringList ids;
        // The first of those rows' id as it is stored: the session that new
        // nodes join. Empty when the user has no session with an id.
        QString firstId;
    };
    static UserSessions sessionsOf(const HIntentList &sessions, const QString &userName);

    // A session id, or a node's session, as it is compared: without the
    // blanks around it.
    static QString comparedSessionId(const QString &stored) { return stored.trimmed(); }

    // Removes from nodes, in order, every node whose node_id one of
    // currentNodes has, and returns them in that order. The nodes that stay
    // are written, attached to the first of the user's current sessions
    // (UserSessions::firstId).
    static ListedNodes dropPresent(ListedNodes &nodes, const ListedNodes &currentNodes);

    // How many of the nodes that could not be read the current database
    // does not have already: those are the ones that fail to migrate.
    static int missingFrom(const ListedNodes &unreadable, const ListedNodes &currentNodes);
};
