#pragma once

#include <QString>
#include <QStringList>

class DatabasePolicy;

// What SQLite finds when it reads a database file; each only reads. Those
// given a policy wait for another program's lock within its busy bound.

// True when path is a file that SQLite can read as a database; else false
// with the reason (the system's, or SQLite's) in error, and notADatabase
// (when given) set when the file could be read but is no database. Nothing
// is written.
[[nodiscard]] bool readableDatabase(const QString &path, QString &error, bool *notADatabase = nullptr);

// "ok", or the first problem PRAGMA integrity_check (or opening the file)
// finds.
QString integrityCheck(const QString &path, const DatabasePolicy &policy);

// What SQLite's integrity check finds in a database file.
enum class Integrity
{
    Sound,
    // A problem of the file's b-trees, or a file too damaged to be checked.
    Damaged,
    // The check could not be made: the file cannot be opened or is no
    // database, or another program kept it locked past the wait.
    NotChecked,
};

// Runs PRAGMA integrity_check, opened as readableDatabase opens (nothing is
// written, nothing is left beside the file), up to the first problem: that
// problem (or SQLite's word for a file it cannot check for damage) in
// detail when Damaged, SQLite's reason when NotChecked.
Integrity checkIntegrity(const QString &path, QString &detail, const DatabasePolicy &policy);

// The column names of a table, in their order; empty when the table does not
// exist. Opened as readableDatabase opens; false, with SQLite's reason in
// error, when the file cannot be read.
[[nodiscard]] bool tableColumns(const QString &path, const QString &table, QStringList &columns, QString &error,
                                const DatabasePolicy &policy);

// Why the file at path is not a finished copy that can be read without
// changing anything: an unfinished transaction's journal, or a write-ahead
// log with frames, lies beside it (opening it would roll back or read
// through what a killed writer left). Empty when neither does.
QString unfinishedWriteBeside(const QString &path);
