#pragma once

#include <QByteArray>
#include <QString>

// How to open a database file read-only so that nothing is written to it and
// no file is left beside it: the name to hand to sqlite3_open_v2 and the
// flags to add to SQLITE_OPEN_READONLY.
//
// A database in WAL mode whose WAL holds nothing (no -wal file, or an empty
// one with no -shm) keeps everything in its main file, but SQLite, asked to
// read it the ordinary way, creates the -wal and -shm files (and fails where
// it cannot, on a read-only mount). Such a file is opened as immutable: read
// as it is, without locks and without those files. No other program has it
// open then, since an open WAL connection keeps its -wal and -shm files.
// Every other file (a rollback-journal database, or a WAL with frames, which
// must be read through) is opened by its name.
struct ReadOnlyOpen
{
    QByteArray name;
    int extraFlags = 0;
};

ReadOnlyOpen readOnlyOpen(const QString &path);
