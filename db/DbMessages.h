#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include "db/DbError.h"

// Every line the database layer prints, in one place. SQLite's message in
// them, which can quote the database's own text, has its control characters
// escaped (shownText). Two of them end
// without a line break, so the next output continues their line. The layer
// cannot know the tool's console; the tool installs a sink that writes them
// there, in order with its own output. With none installed (the database
// layer's own tests) they go to standard output through the C library's
// stdio, as the product's own database code always printed them.
namespace DbMessages {

// Hears each line just before it is printed, without its line break: the
// console can make room for it, and the run's report takes from them why a
// node could not be written.
using Observer = std::function<void(const QString &line)>;
// Replaces the observer; an empty one hears nothing.
void setObserver(Observer observer);

// Receives each text exactly as it is to be printed, its line break
// included when it has one, after the observer has heard it.
using Sink = std::function<void(const QByteArray &text)>;
// Replaces the sink; an empty one puts the texts on standard output again.
void setSink(Sink sink);

// "ERROR %d :: %s\n": a failed open or close.
void openOrCloseFailed(int code, const char *message);
// "ERROR :: Database not yet initialized" (no line break).
void notInitialized();
// "Warning :: Sqlite database at %s is busy. Please try again.\n"
void closeBusy(const QString &databasePath);
// "Warning :: Failed to shrink memory" (no line break).
void shrinkFailed();
// "Error while executing the statement  %d :: %s\n" (two blanks), with
// the failed step's code and SQLite's message.
void executionFailed(const DbError &error);
// "Failed getting the next row %d :: %s\n"
void nextRowFailed(const DbError &error);
// "%s Error %d :: %s\n" with the caller's prefix: the line of a statement
// whose failure the caller reports, for the caller to print.
QByteArray statementErrorText(const QString &prefix, const DbError &error);
// The same line, printed.
void statementError(const QString &prefix, const DbError &error);
// "Failed to enable WAL journal mode\n"
void walNotEnabled();

} // namespace DbMessages
