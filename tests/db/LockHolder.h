#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>

#include <future>
#include <string>
#include <thread>

#include <sqlite3.h>

// Holds a write transaction on the test table from a raw connection in a
// thread of its own, for holdMs after the lock is taken, then commits.
class LockHolder
{
public:
    LockHolder(const QString &path, int openFlags, int holdMs, const char *begin = "BEGIN IMMEDIATE;")
    {
        std::promise<bool> locked;
        std::future<bool> lockedFuture = locked.get_future();
        const QByteArray file = path.toUtf8();
        const std::string sql = std::string(begin) + " INSERT INTO t(s) VALUES('holder');";
        m_thread = std::thread([file, openFlags, holdMs, sql, promise = std::move(locked)]() mutable {
            sqlite3 *db = nullptr;
            const int opened = sqlite3_open_v2(file.constData(), &db, openFlags, nullptr);
            // The commit itself may have to wait for a reader to let go.
            sqlite3_busy_timeout(db, 20000);
            const bool ok = opened == SQLITE_OK
                && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
            promise.set_value(ok);
            if (ok) {
                QThread::msleep(static_cast<unsigned long>(holdMs));
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            }
            sqlite3_close_v2(db);
        });
        m_locked = lockedFuture.get();
    }
    ~LockHolder() { join(); }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool locked() const { return m_locked; }

private:
    std::thread m_thread;
    bool m_locked = false;
};
