#pragma once

#include <QString>

// What SQLite finds when it reads a database file; both only read.

// True when path is a file that SQLite can read as a database; else false
// with the reason (the system's, or SQLite's) in error, and notADatabase
// (when given) set when the file could be read but is no database. Nothing
// is written.
[[nodiscard]] bool readableDatabase(const QString &path, QString &error, bool *notADatabase = nullptr);

// "ok", or the first problem PRAGMA integrity_check (or opening the file)
// finds.
QString integrityCheck(const QString &path);
