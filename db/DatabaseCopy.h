#pragma once

#include <QString>
#include <QStringList>

class DatabasePolicy;

// Copies of a database made with SQLite's online backup, and put back.

// Copies the database at sourcePath into a new file at targetPath with
// SQLite's online backup: one consistent snapshot, also of a database in WAL
// mode with other connections open (a busy source is waited for within the
// policy's busy bound, and a long wait told to its listener). The source is only read, and nothing is left
// beside it. The copy has the source's permission bits from its creation
// (and its owner and group when run by the superuser), and it is on the disk,
// its name included, when this returns true. False, with the reason in
// error, when the copy cannot be made (no permission, a full disk, a source
// that is no database); then nothing is left at targetPath.
//
// The copy is written under its unfinished name (unfinishedCopyName) and
// given targetPath only once it is complete and on the disk, so a process
// killed while copying never leaves a file that looks finished.
[[nodiscard]] bool backupDatabase(const QString &sourcePath, const QString &targetPath, QString &error,
                                  const DatabasePolicy &policy);

// The name a copy has while it is written: "unfinished-" before the final
// file name, in the same folder. It does not end in ".pdb" and does not begin
// with the database's name, so no menu offers it and no search for finished
// copies finds it.
QString unfinishedCopyName(const QString &targetPath);
// Whether the file's name is one that unfinishedCopyName gives.
bool isUnfinishedCopyName(const QString &path);

// Removes the unfinished copies of the database databaseFileName in folder
// (with their journals), left by a process that was killed while copying;
// the paths of those removed. Only for a caller that holds the database's run
// lock, so that no copy still being written is taken.
QStringList removeUnfinishedCopies(const QString &folder, const QString &databaseFileName);

// Replaces the content of the database at databasePath with that of the
// database at backupPath, through SQLite's online backup: the pages are
// written by SQLite in one transaction, so a WAL or journal left beside the
// database cannot be replayed over them. The database takes the copy's page
// size; one in WAL mode is written in rollback-journal mode for that, which
// needs it to itself, and is in WAL mode again afterwards. A database that
// another connection keeps locked (or, for that switch, open) is waited for
// within the policy's busy bound. False, with the reason in error, when
// nothing was replaced.
[[nodiscard]] bool restoreDatabase(const QString &backupPath, const QString &databasePath, QString &error,
                                   const DatabasePolicy &policy);
