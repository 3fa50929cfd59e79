#pragma once

#include <QByteArray>
#include <QString>

// How to open a database file read-only so that nothing is written to it and
// no file is left beside it: the name to hand to sqlite3_open_v2, the flags
// to add to SQLITE_OPEN_READONLY and the VFS to open it through.
//
// A database in WAL mode whose WAL holds nothing (no -wal file, or an empty
// one with no -shm) keeps everything in its main file, but SQLite, asked to
// read it the ordinary way, creates the -wal and -shm files (and fails where
// it cannot, on a read-only mount). Such a file is opened as immutable: read
// as it is, without locks and without those files. No other program has it
// open then, since an open WAL connection keeps its -wal and -shm files.
//
// A WAL that holds frames must be read through, with an index of its frames.
// SQLite keeps that index in the -shm file, which a reader creates when it is
// missing (a writer that ended without closing leaves the frames and, often,
// no -shm) and rebuilds when it is stale: the folder would change. When no
// other process has the database open (no -shm, or one whose dead-man lock,
// which every open WAL connection holds, nobody holds), the file is opened
// through PrivateWalIndexVfs, which keeps the index in this connection's own
// memory: the frames are read and no file beside the database is touched.
// When another process has it open, its -shm is live and shared with it, and
// the file is opened the ordinary way, reading through that -shm as that
// process does.
//
// A rollback-journal database is opened by its name.
struct ReadOnlyOpen
{
    QByteArray name;
    int extraFlags = 0;
    // Null for the default VFS.
    const char *vfs = nullptr;
};

ReadOnlyOpen readOnlyOpen(const QString &path);
