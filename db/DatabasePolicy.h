#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class CDBLockWaitNotice;

// What the database layer needs from whoever uses it, as one value: how long
// a statement waits for a lock another connection holds, when and to whom a
// long wait is told, and where the layer's fixed texts go. It travels with a
// CDBDatabase to every connection and statement made from it, and is handed
// to the helpers that open SQLite directly. Nothing of it is process-wide:
// two databases in one process can wait and speak differently.
//
// A default policy waits the real bounds, tells nobody of a wait and prints
// nothing: the layer never writes to a stream of its own.
class DatabasePolicy
{
public:
    // Hears each text just before it goes to the sink, trimmed of its line
    // break: the console can make room for it, and the run's report takes
    // from them why a node could not be written.
    using Observer = std::function<void(const QString &line)>;
    // Receives each text exactly as it is to be printed, its line break
    // included when it has one, after the observer has heard it.
    using Sink = std::function<void(const QByteArray &text)>;
    // Told, on the waiting thread, that a statement on databasePath has been
    // waiting a while for another program's lock and goes on waiting.
    using LockWaitListener = std::function<void(const QString &databasePath)>;

    static constexpr qint64 kDefaultBusyTimeoutMs = 30000;
    static constexpr qint64 kDefaultLockNoticeAfterMs = 2000;

    // Total time one statement keeps waiting for a busy or locked database
    // (counted from its first wait, across preparing and every step) before
    // it gives up. A negative value counts as 0: no wait.
    qint64 busyTimeoutMs() const { return m_busyTimeoutMs; }
    void setBusyTimeoutMs(qint64 ms) { m_busyTimeoutMs = ms < 0 ? 0 : ms; }

    // How long one wait lasts before the listener hears of it.
    qint64 lockNoticeAfterMs() const { return m_lockNoticeAfterMs; }
    void setLockNoticeAfterMs(qint64 ms) { m_lockNoticeAfterMs = ms < 0 ? 0 : ms; }

    // The listener hears of a long wait at most once per database file: the
    // files it has heard of are remembered with it, and shared by every copy
    // of this policy. Setting a listener starts that memory afresh; an empty
    // one hears nothing.
    void setLockWaitListener(LockWaitListener listener);
    void setObserver(Observer observer) { m_observer = std::move(observer); }
    // Adds an observer that hears each text after the one there is.
    void addObserver(Observer observer);
    void setSink(Sink sink) { m_sink = std::move(sink); }

    // Called by the waits: a statement on databasePath has waited waitedMs
    // for a lock so far, and goes on waiting.
    void lockWaiting(const QString &databasePath, qint64 waitedMs) const;
    // One of the layer's texts: to the observer, then to the sink; nowhere
    // without a sink.
    void print(const QByteArray &text) const;

private:
    qint64 m_busyTimeoutMs = kDefaultBusyTimeoutMs;
    qint64 m_lockNoticeAfterMs = kDefaultLockNoticeAfterMs;
    std::shared_ptr<CDBLockWaitNotice> m_lockWait;
    Observer m_observer;
    Sink m_sink;
};
