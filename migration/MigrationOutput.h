#pragma once

#include <QString>

// Where the migration engine reports what happens. The driver prints it on
// the console; tests can collect it.
class MigrationOutput
{
public:
    virtual ~MigrationOutput() = default;
    // A line of the dialogue the user reads on standard output.
    virtual void message(const QString &line) = 0;
    // A line that is not part of the dialogue (standard error).
    virtual void problem(const QString &line) = 0;
    // While nodes are written: node `current` (from 1) of total is next.
    virtual void progress(qsizetype current, qsizetype total)
    {
        static_cast<void>(current);
        static_cast<void>(total);
    }
};
