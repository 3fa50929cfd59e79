#include "db/StatementUtils.h"

#include "db/CDBConnection.h"
#include "db/CDBStatement.h"

#include <sqlite3.h>

namespace {

enum class RunResult { Done, NotPrepared, Failed };

// Prepares, binds the texts to parameters 1, 2, ..., executes once and
// gives the statement back; the connection keeps it for the next run of the
// same text (BEGIN and COMMIT run once per node). A failed execution is
// printed with an empty prefix.
RunResult runOnce(CDBConnection &connection, const QString &sql, const QStringList &textParameters)
{
    const StatementPtr statement = connection.reusableStatement(sql);
    if (!statement)
        return RunResult::NotPrepared;
    for (int i = 0; i < textParameters.size(); ++i) {
        // A failed bind poisons the statement; exec then reports its code.
        if (!statement->bindText(i + 1, textParameters.at(i).toUtf8()))
            break;
    }
    if (statement->exec())
        return RunResult::Done;
    statement->printError(QString());
    return RunResult::Failed;
}

} // namespace

bool beginOrCommit(const QSharedPointer<CDBConnection> &connection, bool begin)
{
    if (!connection)
        return false;
    return runOnce(*connection, begin ? QStringLiteral("BEGIN") : QStringLiteral("COMMIT"), QStringList())
        == RunResult::Done;
}

bool rollback(const QSharedPointer<CDBConnection> &connection)
{
    if (!connection)
        return false;
    return runOnce(*connection, QStringLiteral("ROLLBACK"), QStringList()) == RunResult::Done;
}

bool transactionOpen(const QSharedPointer<CDBConnection> &connection)
{
    return connection && connection->handle() && sqlite3_get_autocommit(connection->handle()) == 0;
}

bool executeOnce(const QSharedPointer<CDBConnection> &connection, const QString &sql,
                 const QStringList &textParameters, bool rollbackOnFailure)
{
    if (!connection || sql.isEmpty())
        return false;
    // Without a statement nothing ran, so there is nothing to roll back.
    const RunResult result = runOnce(*connection, sql, textParameters);
    if (result == RunResult::Failed && rollbackOnFailure)
        rollback(connection);
    return result == RunResult::Done;
}
