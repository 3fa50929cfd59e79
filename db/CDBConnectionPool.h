#pragma once

#include <QMutex>
#include <QSharedPointer>
#include <QString>

class CDBConnection;

using ConnectionPtr = QSharedPointer<CDBConnection>;

// The process-wide source of connections. It points at one database file at
// a time; every acquire opens a new connection on it, closed when the last
// shared pointer goes.
class CDBConnectionPool
{
public:
    static CDBConnectionPool &instance();
    virtual ~CDBConnectionPool();

    // Stores the path and switches the file to WAL with a 10000-page cache;
    // prints "Failed to enable WAL journal mode\n" when that fails.
    void init(const QString &databasePath);
    [[nodiscard]] bool configureDatabase();
    // Whether the database is in WAL mode as a new connection finds it.
    [[nodiscard]] bool journalModeIsWal();
    // What the last configureDatabase found: the database is in WAL mode.
    bool walEnabled() const { return m_walEnabled; }
    // A new connection to the current path, opened (a failed open is not
    // reported here; its statements fail later).
    ConnectionPtr acquire();
    void release(QSharedPointer<CDBConnection> connection);
    void reset();

    QString databasePath() const { return m_databasePath; }

    // From now on, connections are opened read-only (leaving no file beside
    // the database), and init leaves the file's journal mode alone: nothing
    // is written to the database.
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool readOnly() const { return m_readOnly; }

private:
    CDBConnectionPool() = default;
    CDBConnectionPool(const CDBConnectionPool &) = delete;
    CDBConnectionPool &operator=(const CDBConnectionPool &) = delete;

    QString m_databasePath;
    bool m_readOnly = false;
    bool m_walEnabled = false;
    QMutex m_mutex;
};
