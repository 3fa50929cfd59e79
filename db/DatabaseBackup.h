#pragma once

#include <QString>

// Copies the database at sourcePath into a new file at targetPath with
// SQLite's online backup: one consistent snapshot, also of a database in WAL
// mode with other connections open (a busy source is waited for within the
// statements' busy bound). False, with SQLite's reason in error, when the
// copy cannot be made (no permission, a full disk, a source that is no
// database); then nothing is left at targetPath.
[[nodiscard]] bool backupDatabase(const QString &sourcePath, const QString &targetPath, QString &error);
