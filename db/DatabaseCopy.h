#pragma once

#include <QString>

// Copies of a database made with SQLite's online backup, and put back.

// Copies the database at sourcePath into a new file at targetPath with
// SQLite's online backup: one consistent snapshot, also of a database in WAL
// mode with other connections open (a busy source is waited for within the
// statements' busy bound). The source is only read, and nothing is left
// beside it. The copy has the source's permission bits from its creation
// (and its owner and group when run by the superuser), and it is on the disk,
// its name included, when this returns true. False, with the reason in
// error, when the copy cannot be made (no permission, a full disk, a source
// that is no database); then nothing is left at targetPath.
[[nodiscard]] bool backupDatabase(const QString &sourcePath, const QString &targetPath, QString &error);

// Replaces the content of the database at databasePath with that of the
// database at backupPath, through SQLite's online backup: the pages are
// written by SQLite in one transaction, so a WAL or journal left beside the
// database cannot be replayed over them. A database that another connection
// keeps locked is waited for within the busy bound. False, with the reason in
// error, when nothing was replaced.
[[nodiscard]] bool restoreDatabase(const QString &backupPath, const QString &databasePath, QString &error);
