#pragma once

#include <QSharedPointer>

class CDBConnection;

// One transaction on a connection, rolled back when the guard goes unless it
// was committed: every early return of a writer undoes what it began.
// Failures are printed by the statement utilities (an empty prefix).
class CDBTransaction
{
public:
    explicit CDBTransaction(QSharedPointer<CDBConnection> connection);
    ~CDBTransaction();
    CDBTransaction(const CDBTransaction &) = delete;
    CDBTransaction &operator=(const CDBTransaction &) = delete;

    // "BEGIN"; false when it failed (nothing to roll back then).
    [[nodiscard]] bool begin();
    // "BEGIN IMMEDIATE": takes the write lock at once, so that what the
    // transaction reads first is still true when it writes.
    [[nodiscard]] bool beginImmediate();
    // "COMMIT". A COMMIT that fails can leave the transaction open, and the
    // connection could then begin no other: it is rolled back in that case
    // (SQLite has already rolled it back after some failures).
    [[nodiscard]] bool commit();
    // "ROLLBACK" of a transaction this guard began and has not ended.
    void rollback();

    bool active() const { return m_active; }

private:
    QSharedPointer<CDBConnection> m_connection;
    bool m_active = false;
};
