#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "db/DatabasePolicy.h"

struct StoredCredentials;
class WriteEstimate;

// What a run needs of the current database before it writes, each asked
// without changing any file: that the account can write the database and its
// folder, that no other program holds its write lock, that its disk has room,
// and that the credential key is the product's. A dry run asks them all and
// shows every answer; a real run asks them before its copy of the database
// and stops at the first that fails.
class RunChecks
{
public:
    struct Result
    {
        // What is checked, as the check's line names it.
        QString name;
        bool ok = false;
        // For a check that passed, what it found (may be empty); for one that
        // failed, why, as a sentence of its own; for one that could not be
        // made, why not.
        QString detail;
        // A stable machine name of the check ("writable", "lock",
        // "free-space", "credential-key", ...): the cause a run that fails it
        // reports.
        QString key;
        // False when nothing could tell: the run goes on (ok), without the
        // check's word for it.
        bool checked = true;
        // A failure that may pass when the run is tried again later (another
        // program's lock), rather than one the set-up must mend.
        bool retryLater = false;
        // For a check that could not be made, how many values it passed over
        // that could not tell.
        int passedOver = 0;

        // "check: <name> … ok (<detail>)", "check: <name> … not checked
        // (<detail>)" or "check: <name> … failed: <detail>".
        QString line() const;
    };

    // contentPath: where the database's content is read for the integrity
    // check, when not from databasePath itself (a dry run's recovered copy).
    // The policy bounds the integrity check's wait for a lock, and hears of a
    // long wait for the write lock.
    RunChecks(QString databasePath, DatabasePolicy policy, QString contentPath = QString());

    // The database file and its folder (the copy, the lock, SQLite's -wal and
    // -shm go there) can be written.
    Result writable() const;
    // No other run of the tool holds the database's run lock: what a real
    // run finds first, asked here without taking the lock or making its file.
    Result noOtherRun() const;
    // No other program holds the write lock, waiting for it up to waitMs.
    Result unlocked(qint64 waitMs) const;
    // SQLite's integrity check finds no damage in the database: nodes written
    // into a damaged one could be lost with it, or damage it further.
    Result integrity() const;
    // The disk holding the database has room for the copy (when one is made)
    // and for what the writes take (see WriteEstimate).
    Result freeSpace(bool backup, const WriteEstimate &writes) const;
    // Whether the key decrypts the credentials the database already holds.
    // Only values of the cipher text's form are tried: failed when some are
    // and none decrypts, not checked when the database holds none of them.
    static Result credentialKey(const StoredCredentials &stored, const QByteArray &keyText);

private:
    QString m_databasePath;
    DatabasePolicy m_policy;
    QString m_contentPath;
};
