#include "db/DbMessages.h"

#include "db/DatabasePolicy.h"
#include "platform/ShownText.h"

namespace DbMessages {

namespace {

// SQLite's message of a failed statement can carry text of the database (a
// trigger's RAISE, a constraint's or a column's name): its control
// characters are printed escaped. A message without any stays byte for byte
// as SQLite gave it, also where it is no UTF-8.
QByteArray shownMessage(const QByteArray &message)
{
    const QString text = QString::fromUtf8(message);
    const QString shown = shownText(text);
    // An escape is longer than the character it stands for.
    return shown.size() == text.size() ? message : shown.toUtf8();
}

const char *orEmpty(const char *text)
{
    return text ? text : "";
}

} // namespace

void openOrCloseFailed(const DatabasePolicy &policy, int code, const char *message)
{
    policy.print("ERROR " + QByteArray::number(code) + " :: " + orEmpty(message) + "\n");
}

void notInitialized(const DatabasePolicy &policy)
{
    policy.print("ERROR :: Database not yet initialized");
}

void closeBusy(const DatabasePolicy &policy, const QString &databasePath)
{
    policy.print("Warning :: Sqlite database at " + databasePath.toUtf8() + " is busy. Please try again.\n");
}

void shrinkFailed(const DatabasePolicy &policy)
{
    policy.print("Warning :: Failed to shrink memory");
}

void executionFailed(const DatabasePolicy &policy, const DbError &error)
{
    policy.print("Error while executing the statement  " + QByteArray::number(error.code()) + " :: "
          + shownMessage(error.messageBytes()) + "\n");
}

void nextRowFailed(const DatabasePolicy &policy, const DbError &error)
{
    policy.print("Failed getting the next row " + QByteArray::number(error.code()) + " :: " + shownMessage(error.messageBytes())
          + "\n");
}

QByteArray statementErrorText(const QString &prefix, const DbError &error)
{
    return shownText(prefix).toUtf8() + " Error " + QByteArray::number(error.code()) + " :: "
           + shownMessage(error.messageBytes()) + "\n";
}

void statementError(const DatabasePolicy &policy, const QString &prefix, const DbError &error)
{
    policy.print(statementErrorText(prefix, error));
}

void walNotEnabled(const DatabasePolicy &policy)
{
    policy.print("Failed to enable WAL journal mode\n");
}

} // namespace DbMessages
