#pragma once

#include <QString>

// Every line the database layer prints, in one place. They go to standard
// output with the C library's formatted printing, as the product's own
// database code always did; two of them end without a line break, so the
// next output continues their line.
namespace DbMessages {

// "ERROR %d :: %s\n": a failed open or close.
void openOrCloseFailed(int code, const char *message);
// "ERROR :: Database not yet initialized" (no line break).
void notInitialized();
// "Warning :: Sqlite database at %s is busy. Please try again.\n"
void closeBusy(const QString &databasePath);
// "Warning :: Failed to shrink memory" (no line break).
void shrinkFailed();
// "Error while executing the statement  %d :: %s\n" (two blanks).
void executionFailed(int code, const char *message);
// "Failed getting the next row %d :: %s\n"
void nextRowFailed(int code, const char *message);
// "%s Error %d :: %s\n" with the caller's prefix.
void statementError(const QString &prefix, int code, const char *message);
// "Failed to enable WAL journal mode\n"
void walNotEnabled();

} // namespace DbMessages
