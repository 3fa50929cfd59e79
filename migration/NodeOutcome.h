#pragma once

#include <QString>

#include "db/DbError.h"

// What became of one node the saver tried to write.
struct NodeOutcome
{
    enum class Kind {
        // Written and committed, as the row newId of the node table.
        Written,
        // Not written: whatever was begun is rolled back.
        Failed,
        // Left out: the current database had a node with its node_id by the
        // time it was to be written; neither written nor failed.
        LeftOut,
    };

    Kind kind = Kind::Failed;
    qint64 newId = -1;
    // Why it failed: the last line said about the node before its failure
    // was, trimmed. Empty when nothing was said (the database layer's own
    // line then tells).
    QString reason;
    // The error of the statement that failed it, when a statement did.
    DbError error;
};
