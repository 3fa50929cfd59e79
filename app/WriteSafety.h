#pragma once

#include <QString>

#include <optional>

#include "db/DatabasePolicy.h"

class RunLock;
class RunOutput;

// What keeps the current database safe around a run that changes it (a
// migration or a restore): the run lock, the removal of copies a killed run
// left unfinished, and the copy made before the first write, with the
// command that puts it back.
class WriteSafety
{
public:
    // backupFolder: where the copies go instead of beside the database; set
    // only by the test build.
    // policy: how the copies open the databases.
    WriteSafety(RunOutput &output, DatabasePolicy policy, std::optional<QString> backupFolder);

    // Takes the migration lock of the database: kSuccess, or the exit code
    // of a run that must end (another run holds it, or it cannot be made),
    // with the line saying why.
    int takeLock(RunLock &lock, const QString &databasePath);
    // Removes, saying so, the copies of the database that a killed run left
    // unfinished; only while the run lock is held.
    void removeUnfinishedCopiesOf(const QString &databasePath);
    // Copies the current database beside it before the first write; false
    // (with the reason) when the copy cannot be made.
    bool backUp(const QString &databasePath);

    // "<path><infix><stamp>", numbered when a copy of that second exists.
    static QString copyName(const QString &base, const QString &infix);
    // What the copies of the current database are named after.
    static inline const QString kBackupInfix = QStringLiteral(".before-migration-");
    static inline const QString kRestoreInfix = QStringLiteral(".before-restore-");

private:
    RunOutput &m_output;
    DatabasePolicy m_policy;
    std::optional<QString> m_backupFolder;
};
