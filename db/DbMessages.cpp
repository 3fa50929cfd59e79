#include "db/DbMessages.h"

#include "platform/ShownText.h"

#include <cstdio>
#include <utility>

namespace DbMessages {

namespace {

Observer &observer()
{
    static Observer s_observer;
    return s_observer;
}

Sink &sink()
{
    static Sink s_sink;
    return s_sink;
}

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

// To the observer, then the text as it is.
void print(const QByteArray &text)
{
    if (observer())
        observer()(QString::fromUtf8(text).trimmed());
    if (sink())
        sink()(text);
    else
        std::fputs(text.constData(), stdout);
}

} // namespace

void setObserver(Observer newObserver)
{
    observer() = std::move(newObserver);
}

void setSink(Sink newSink)
{
    sink() = std::move(newSink);
}

void openOrCloseFailed(int code, const char *message)
{
    print("ERROR " + QByteArray::number(code) + " :: " + orEmpty(message) + "\n");
}

void notInitialized()
{
    print("ERROR :: Database not yet initialized");
}

void closeBusy(const QString &databasePath)
{
    print("Warning :: Sqlite database at " + databasePath.toUtf8() + " is busy. Please try again.\n");
}

void shrinkFailed()
{
    print("Warning :: Failed to shrink memory");
}

void executionFailed(const DbError &error)
{
    print("Error while executing the statement  " + QByteArray::number(error.code()) + " :: "
          + shownMessage(error.messageBytes()) + "\n");
}

void nextRowFailed(const DbError &error)
{
    print("Failed getting the next row " + QByteArray::number(error.code()) + " :: " + shownMessage(error.messageBytes())
          + "\n");
}

QByteArray statementErrorText(const QString &prefix, const DbError &error)
{
    return shownText(prefix).toUtf8() + " Error " + QByteArray::number(error.code()) + " :: "
           + shownMessage(error.messageBytes()) + "\n";
}

void statementError(const QString &prefix, const DbError &error)
{
    print(statementErrorText(prefix, error));
}

void walNotEnabled()
{
    print("Failed to enable WAL journal mode\n");
}

} // namespace DbMessages
