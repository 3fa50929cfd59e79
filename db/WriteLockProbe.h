#pragma once

#include <QString>

#include "db/DatabasePolicy.h"

// Whether another program holds the lock SQLite takes to write a database, in
// the two ways the tool needs to ask.
//
// Why two: the checks before a run (a dry run's too) promise to change no
// file, so waitUntilFree only asks the system about SQLite's lock bytes.
// Taking the lock through SQLite would open the database for writing, which
// rolls back a journal left by a crashed writer and, in WAL mode, creates the
// -wal and -shm files. A restore, about to write, wants SQLite's own answer
// instead: tryTake also fails for a database this account cannot write
// ("attempt to write a readonly database"), gives SQLite's reason for the
// message, and waits in SQLite's busy handler. The two agree on what they
// share: the database, a wait bounded by timeoutMs, and a long wait told to
// the policy's listener.
class WriteLockProbe
{
public:
    WriteLockProbe(QString databasePath, DatabasePolicy policy);

    // Waits up to timeoutMs until no other process holds the write lock (in
    // WAL mode the WAL's write lock in the -shm file, otherwise the file's
    // RESERVED and PENDING bytes), telling the policy's listener while it waits.
    // Only asks: nothing is opened for writing and no file is created. True
    // when the lock is free.
    [[nodiscard]] bool waitUntilFree(qint64 timeoutMs) const;

    // True when SQLite gives this process the write lock within timeoutMs (it
    // is given back at once; nothing is written); else false with SQLite's
    // reason in error, and lockHeld (when given) set to whether the reason is
    // another program's lock kept for the whole wait (SQLite answered busy or
    // locked) rather than a database that cannot be written at all.
    [[nodiscard]] bool tryTake(qint64 timeoutMs, QString &error, bool *lockHeld = nullptr) const;

private:
    bool heldByAnother() const;

    QString m_databasePath;
    DatabasePolicy m_policy;
};
