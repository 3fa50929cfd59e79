#pragma once

#include <QString>

#include "db/CDBConnection.h"
#include "db/DatabasePolicy.h"

// One database file as the run uses it: its path, whether the run may write
// to it, and the policy its connections wait and print by. A plain value:
// each reader and writer holds the database it works on, and every
// connection it asks for is a new one to that file, closed when the last
// shared pointer goes.
class CDBDatabase
{
public:
    CDBDatabase() = default;
    // A database that is only read: its connections are opened read-only,
    // leave no file beside it and never change its journal mode.
    static CDBDatabase readOnly(const QString &path, const DatabasePolicy &policy)
    {
        return CDBDatabase(path, true, policy);
    }
    static CDBDatabase writable(const QString &path, const DatabasePolicy &policy)
    {
        return CDBDatabase(path, false, policy);
    }

    QString path() const { return m_path; }
    bool isReadOnly() const { return m_readOnly; }
    const DatabasePolicy &policy() const { return m_policy; }
    // The same file, opened the same way, with another policy.
    CDBDatabase withPolicy(const DatabasePolicy &policy) const { return CDBDatabase(m_path, m_readOnly, policy); }

    // A new connection to the file, opened (a failed open is not reported
    // here; its statements fail later).
    ConnectionPtr connect() const;

    // Switches a writable file to WAL with a 10000-page cache; false (with
    // nothing printed) when that fails or when the database is read-only.
    // The journal mode is stored in the file and holds for every later
    // connection.
    [[nodiscard]] bool enableWal() const;
    // Whether the database is in WAL mode as a new connection finds it.
    [[nodiscard]] bool journalModeIsWal() const;

private:
    CDBDatabase(const QString &path, bool readOnly, const DatabasePolicy &policy)
        : m_path(path)
        , m_readOnly(readOnly)
        , m_policy(policy)
    {
    }

    QString m_path;
    bool m_readOnly = true;
    DatabasePolicy m_policy;
};
