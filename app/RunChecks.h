#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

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
        // failed, why, as a sentence of its own.
        QString detail;

        // A stable machine name of the check ("writable", "lock",
        // "free-space", "credential-key"): the cause a run that fails it
        // reports.
        QString key;

        // "check: <name> … ok (<detail>)" or "check: <name> … failed: <detail>".
        QString line() const;
    };

    explicit RunChecks(QString databasePath);

    // The database file and its folder (the copy, the lock, SQLite's -wal and
    // -shm go there) can be written.
    Result writable() const;
    // No other program holds the write lock, waiting for it up to waitMs.
    Result unlocked(qint64 waitMs) const;
    // The disk holding the database has room for the copy (when one is made)
    // and for newBytes more, twice (the rows and their WAL); newBytes is an
    // estimate, 0 when only the copy is certain.
    Result freeSpace(bool backup, qint64 newBytes) const;
    // Whether the key decrypts the credentials the database already holds;
    // passed when it holds none. storedCredentials are some of them.
    static Result credentialKey(const QStringList &storedCredentials, const QByteArray &keyText);

private:
    QString m_databasePath;
};
