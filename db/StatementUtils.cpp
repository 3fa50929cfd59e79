#include "db/StatementUtils.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "db/DbMessages.h"

#include <sqlite3.h>

namespace {

enum class RunResult { Done, NotPrepared, Failed };

// One parameter in the storage class of its value: an id bound as text would
// be stored as text by a column that declares no type.
bool bindParameter(CDBStatement &statement, int index, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Bool:
        return statement.bindInt64(index, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return statement.bindDouble(index, value.toDouble());
    default:
        return statement.bindText(index, value.toString().toUtf8());
    }
}

// Prepares, binds the parameters to 1, 2, ..., executes once and gives the
// statement back; the connection keeps it for the next run of the same text
// (BEGIN and COMMIT run once per node). A failed execution is printed with
// an empty prefix.
RunResult runOnce(CDBConnection &connection, const QString &sql, const QVariantList &parameters)
{
    const StatementPtr statement = connection.reusableStatement(sql);
    if (!statement)
        return RunResult::NotPrepared;
    for (int i = 0; i < parameters.size(); ++i) {
        // A failed bind poisons the statement; exec then reports its code.
        if (!bindParameter(*statement, i + 1, parameters.at(i)))
            break;
    }
    if (statement->exec())
        return RunResult::Done;
    DbMessages::statementError(connection.policy(), QString(), statement->error());
    return RunResult::Failed;
}

} // namespace

bool beginOrCommit(const QSharedPointer<CDBConnection> &connection, bool begin)
{
    if (!connection)
        return false;
    return runOnce(*connection, begin ? QStringLiteral("BEGIN") : QStringLiteral("COMMIT"), QVariantList())
        == RunResult::Done;
}

bool rollback(const QSharedPointer<CDBConnection> &connection)
{
    if (!connection)
        return false;
    return runOnce(*connection, QStringLiteral("ROLLBACK"), QVariantList()) == RunResult::Done;
}

bool transactionOpen(const QSharedPointer<CDBConnection> &connection)
{
    return connection && connection->handle() && sqlite3_get_autocommit(connection->handle()) == 0;
}

bool executeOnce(const QSharedPointer<CDBConnection> &connection, const QString &sql,
                 const QVariantList &parameters, bool rollbackOnFailure)
{
    if (!connection || sql.isEmpty())
        return false;
    // Without a statement nothing ran, so there is nothing to roll back.
    const RunResult result = runOnce(*connection, sql, parameters);
    if (result == RunResult::Failed && rollbackOnFailure)
        rollback(connection);
    return result == RunResult::Done;
}
