#pragma once

#include <QByteArray>
#include <QString>

#include "db/DbError.h"

class DatabasePolicy;

// Every line the database layer prints, in one place. SQLite's message in
// them, which can quote the database's own text, has its control characters
// escaped (shownText). Two of them end without a line break, so the next
// output continues their line. The layer cannot know the tool's console: each
// text goes through the policy of the database it is about (its observer,
// then its sink), which the tool points at its console, in order with its own
// output. A policy without a sink prints nothing.
namespace DbMessages {

// "ERROR %d :: %s\n": a failed open or close.
void openOrCloseFailed(const DatabasePolicy &policy, int code, const char *message);
// "ERROR :: Database not yet initialized" (no line break).
void notInitialized(const DatabasePolicy &policy);
// "Warning :: Sqlite database at %s is busy. Please try again.\n"
void closeBusy(const DatabasePolicy &policy, const QString &databasePath);
// "Warning :: Failed to shrink memory" (no line break).
void shrinkFailed(const DatabasePolicy &policy);
// "Error while executing the statement  %d :: %s\n" (two blanks), with
// the failed step's code and SQLite's message.
void executionFailed(const DatabasePolicy &policy, const DbError &error);
// "Failed getting the next row %d :: %s\n"
void nextRowFailed(const DatabasePolicy &policy, const DbError &error);
// "%s Error %d :: %s\n" with the caller's prefix: the line of a statement
// whose failure the caller reports, for the caller to print.
QByteArray statementErrorText(const QString &prefix, const DbError &error);
// The same line, printed.
void statementError(const DatabasePolicy &policy, const QString &prefix, const DbError &error);
// "Failed to enable WAL journal mode\n"
void walNotEnabled(const DatabasePolicy &policy);

} // namespace DbMessages
