#pragma once

#include <QString>

class DatabasePolicy;

// A rollback journal that a writer left beside its database when it ended in
// the middle of a transaction (ZORVA killed, a power loss): SQLite calls it
// hot, and the first connection that may write to the database rolls the
// transaction back from it before it reads anything. A read-only connection
// cannot, and refuses to read the database ("attempt to write a readonly
// database").
class HotJournal
{
public:
    // Whether a hot journal lies beside the database: a journal file that
    // begins with a journal header, while no process holds the database's
    // RESERVED lock (a writer in the middle of its transaction holds it, and
    // its journal is not hot). Only asked of the file system and its locks.
    static bool beside(const QString &databasePath);

    // Opens the database for writing and reads it, so that SQLite rolls the
    // unfinished transaction back as it does for any writer, waiting for
    // another program's lock within the policy's busy bound. True when no hot
    // journal is left; else false with SQLite's reason in error.
    [[nodiscard]] static bool rollBack(const QString &databasePath, QString &error, const DatabasePolicy &policy);

    // Copies the database and its journal into folder (under their own names)
    // and rolls the copy back there: the database as it will be once
    // recovered, for a run that must change nothing. The copy's path, or
    // empty with the reason in error.
    static QString recoveredCopy(const QString &databasePath, const QString &folder, QString &error,
                                 const DatabasePolicy &policy);
};
