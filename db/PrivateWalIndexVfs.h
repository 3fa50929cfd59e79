#pragma once

// An SQLite VFS that reads a WAL database without any shared-memory file.
//
// SQLite keeps the index of a WAL (which frame holds which page) in the -shm
// file beside the database, shared by every connection that has it open. A
// reader that finds no -shm creates one, and rebuilds the index of a -shm left
// by a writer that ended without closing: either way a file beside the
// database appears or changes, even for a read-only connection. This VFS is
// the system's own VFS with one difference: the shared-memory calls are
// answered from this connection's private heap memory. SQLite then rebuilds the
// index from the -wal file into that memory, reads every frame through it,
// and no -shm file is opened, created or written.
//
// The locks of the shared memory are private too, so a connection through it
// does not see, and is not seen by, another process's WAL connections: it is
// only for a database that no other process has open, nor can open while the
// connection reads (ReadOnlyOpen holds a lock that keeps them out; see there).
// Through name() SQLite's own locks on the database file itself are taken as
// they are; through guardedName(), whose caller holds the stronger lock that
// keeps everyone else out, they are not taken at all (a lock of its own
// handle would keep this connection out too).
//
// PRAGMA locking_mode = EXCLUSIVE also keeps the index in heap memory, but it
// needs a write lock on the database file, which a connection opened read-only
// cannot take ("disk I/O error"), and a read-write connection could write.
class PrivateWalIndexVfs
{
public:
    // The VFS's name for sqlite3_open_v2, registered (not as the default) on
    // the first call, on top of the VFS that is the default then.
    static const char *name();
    // The same, without the database file's own locks; registered with it.
    static const char *guardedName();
};
