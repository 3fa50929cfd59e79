#include "db/CDBTransaction.h"

#include "db/CDBConnection.h"
#include "db/StatementUtils.h"

CDBTransaction::CDBTransaction(QSharedPointer<CDBConnection> connection)
    : m_connection(std::move(connection))
{
}

CDBTransaction::~CDBTransaction()
{
    rollback();
}

bool CDBTransaction::begin()
{
    if (m_active)
        return false;
    m_active = beginOrCommit(m_connection, true);
    return m_active;
}

bool CDBTransaction::beginImmediate()
{
    if (m_active)
        return false;
    m_active = executeOnce(m_connection, QStringLiteral("BEGIN IMMEDIATE"), {}, false);
    return m_active;
}

bool CDBTransaction::commit()
{
    if (!m_active)
        return false;
    if (beginOrCommit(m_connection, false)) {
        m_active = false;
        return true;
    }
    if (!transactionOpen(m_connection))
        m_active = false;
    rollback();
    return false;
}

void CDBTransaction::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    // SQLite ends a transaction itself after some failures (a corrupt page
    // met while reading, say); a ROLLBACK then would only fail and say so.
    if (transactionOpen(m_connection))
        ::rollback(m_connection);
}
