#pragma once

#include <QString>

#include "db/DbError.h"
#include "migration/NodeOutcome.h"

// Where the readers and the saver report what happens. The driver prints it on
// the console; tests can collect it.
class MigrationOutput
{
public:
    virtual ~MigrationOutput() = default;
    // A line of the dialogue the user reads on standard output.
    virtual void message(const QString &line) = 0;
    // A line that is not part of the dialogue (standard error).
    virtual void problem(const QString &line) = 0;
    // A statement failed, and the reader or saver reports it with the database
    // layer's line "<prefix> Error <code> :: <SQLite's message>"
    // (DbMessages::statementErrorText), part of the dialogue, where the
    // database layer's own lines go.
    virtual void statementFailed(const QString &prefix, const DbError &error) = 0;
    // While nodes are written: node `current` (from 1) of total is next.
    virtual void progress(qsizetype current, qsizetype total)
    {
        static_cast<void>(current);
        static_cast<void>(total);
    }
    // While a node table is read: row `current` (from 1) of total is next.
    // Every node row of the table is read, whoever's it is.
    virtual void readingProgress(qsizetype current, qsizetype total)
    {
        static_cast<void>(current);
        static_cast<void>(total);
    }

    // What became of each node saveNodes was given, by its position in that
    // list (from 0), once it is known. A node that gets none was not tried.
    virtual void nodeOutcome(qsizetype index, const NodeOutcome &outcome)
    {
        static_cast<void>(index);
        static_cast<void>(outcome);
    }
};
