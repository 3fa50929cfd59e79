#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// How to open a database file read-only so that what is read is one
// committed state of it, whatever other programs do meanwhile, and so that
// nothing is written to it and, where that can be had, no file is left
// beside it: the name to hand to sqlite3_open_v2, the flags to add to
// SQLITE_OPEN_READONLY and the VFS to open it through.
//
// A rollback-journal database is opened by its name: SQLite's shared lock
// keeps writers out of each read transaction.
//
// A database in WAL mode is the hard case. SQLite keeps the index of its WAL
// (which frame holds which page) in the -shm file, which a reader creates
// when it is missing (a writer that ended without closing leaves the frames
// and, often, no -shm) and rebuilds when it is stale; a WAL that holds
// nothing is created as well: the folder would change. Reading without them
// (the file as immutable, or the index in the connection's own memory, see
// PrivateWalIndexVfs) is sound only while no other program can open the
// database and write, checkpoint or restart its WAL: a reader that keeps its
// index to itself is invisible to them, and would go on following frames
// that now hold other pages.
//
// So the first read-only connection of the process to a WAL database tries
// to lock SQLite's lock bytes of the file exclusively, through a handle of
// its own (FileRangeLock):
// - Taken: no other program has the database open (every open WAL
//   connection holds a shared lock there), and none can open it until the
//   lock is given back; the file is read as immutable when its WAL holds
//   nothing, or through PrivateWalIndexVfs, and no file beside it is
//   touched. Programs that open it meanwhile wait, as for any lock.
// - Held by another: a program has it open, with its -shm live; the file is
//   opened the ordinary way and read through that -shm, as SQLite's readers
//   keep step with its writers.
// - Not to be had (a file or mount this account cannot write, where the
//   system wants a writable handle for such a lock): as before, the file is
//   read as immutable or through the private index unless a -shm is live.
//   On a read-only mount no program can write it either.
// The route and its lock are shared by every read-only connection of the
// process to the file while any of them is open (the `hold` each keeps), and
// given up with the last.
struct ReadOnlyOpen
{
    QByteArray name;
    int extraFlags = 0;
    // Null for the default VFS.
    const char *vfs = nullptr;
    // Kept by the connection until it is closed; empty for a database that
    // is not in WAL mode.
    std::shared_ptr<const void> hold;
};

ReadOnlyOpen readOnlyOpen(const QString &path);
