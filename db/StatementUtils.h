#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

class CDBConnection;

// Runs "BEGIN" (begin true) or "COMMIT" on the connection. Failures are
// printed with an empty prefix ("%s Error %d :: %s").
[[nodiscard]] bool beginOrCommit(const QSharedPointer<CDBConnection> &connection, bool begin);
// Runs "ROLLBACK".
bool rollback(const QSharedPointer<CDBConnection> &connection);
// True while the connection is inside a transaction. SQLite ends one by
// itself after some failures (a full disk, an I/O error), and then there is
// nothing left to roll back.
[[nodiscard]] bool transactionOpen(const QSharedPointer<CDBConnection> &connection);
// Runs sql once with parameters bound to parameters 1, 2, ...: integers as
// 64-bit integers, doubles as doubles, anything else as UTF-8 text.
// False at once, silently, for a null connection or empty sql. On failure
// prints the error line and, when asked, rolls back.
[[nodiscard]] bool executeOnce(const QSharedPointer<CDBConnection> &connection, const QString &sql,
                               const QVariantList &parameters, bool rollbackOnFailure);
