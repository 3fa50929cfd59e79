#pragma once

#include <QString>

#include <functional>

// Tells whoever talks to the user that a statement is waiting for a lock that
// another program holds. The waits themselves are silent and may last up to
// the busy bound (30 s), which looks like a hang; the layer above installs a
// handler that says what is going on. The database layer prints nothing of
// its own here.
class CDBLockWaitNotice
{
public:
    using Handler = std::function<void(const QString &databasePath)>;

    // How long one statement waits before the handler hears of it.
    static constexpr qint64 kNoticeAfterMs = 2000;

    // The handler is called on the waiting thread, at most once per database
    // file for as long as it stays installed; an empty handler stops the
    // notices. Installing one forgets which files were already noticed.
    static void setHandler(Handler handler);
    // Called by the waits: a statement on databasePath has waited waitedMs
    // for a lock so far, and goes on waiting.
    static void waiting(const QString &databasePath, qint64 waitedMs);
};
