#include "db/DbMessages.h"

#include <cstdio>

namespace DbMessages {

namespace {

const char *orEmpty(const char *text)
{
    return text ? text : "";
}

} // namespace

void openOrCloseFailed(int code, const char *message)
{
    std::printf("ERROR %d :: %s\n", code, orEmpty(message));
}

void notInitialized()
{
    std::printf("ERROR :: Database not yet initialized");
}

void closeBusy(const QString &databasePath)
{
    std::printf("Warning :: Sqlite database at %s is busy. Please try again.\n", databasePath.toUtf8().constData());
}

void shrinkFailed()
{
    std::printf("Warning :: Failed to shrink memory");
}

void executionFailed(int code, const char *message)
{
    std::printf("Error while executing the statement  %d :: %s\n", code, orEmpty(message));
}

void nextRowFailed(int code, const char *message)
{
    std::printf("Failed getting the next row %d :: %s\n", code, orEmpty(message));
}

void statementError(const QString &prefix, int code, const char *message)
{
    std::printf("%s Error %d :: %s\n", prefix.toUtf8().constData(), code, orEmpty(message));
}

void walNotEnabled()
{
    std::printf("Failed to enable WAL journal mode\n");
}

} // namespace DbMessages
