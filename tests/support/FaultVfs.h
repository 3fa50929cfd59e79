#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

struct sqlite3_vfs;

// A SQLite VFS that wraps another one (the default VFS when none is named),
// counts the reads, writes and syncs of one database and can make one of
// them fail, the way SQLite's own I/O error tests do.
//
// "One database" is every file whose name, less a trailing "-wal" or
// "-journal", ends with the chosen suffix: the database file and the
// journals that belong to it, counted as one sequence. Calls are counted
// from 1 in the order they reach the VFS. Memory-mapped reads are refused
// (SQLite then reads through xRead), so every page read is counted.
//
// A planned fault fails the N-th call of its kind with the given result
// code (the call does not reach the file); later calls succeed again unless
// the plan is persistent. An observer, when set, sees every counted call before it
// is carried out.
//
// The VFS must outlive every connection opened through it; it unregisters
// itself when destroyed.
class FaultVfs
{
public:
    enum class Operation { Read, Write, Sync };

    struct Plan
    {
        Operation operation = Operation::Write;
        // 1 for the first call of the operation; 0 injects nothing.
        long long failAt = 0;
        // SQLITE_IOERR_* or SQLITE_FULL, say.
        int resultCode = 0;
        // Every later call of the kind fails as well, as on a disk that
        // stays full or broken.
        bool persistent = false;
    };

    // offset and amount are 0 for a sync.
    using Observer = std::function<void(Operation operation, const char *fileName, long long offset, int amount)>;

    // Wraps the VFS called baseName (the default when empty) and registers
    // the wrapper as `name`, as the default VFS when makeDefault is true.
    FaultVfs(const std::string &name, const std::string &fileSuffix, const std::string &baseName = std::string());
    ~FaultVfs();
    FaultVfs(const FaultVfs &) = delete;
    FaultVfs &operator=(const FaultVfs &) = delete;

    // False when the wrapped VFS does not exist or registering failed.
    [[nodiscard]] bool install(bool makeDefault);
    bool installed() const { return m_installed; }

    void setPlan(const Plan &plan);
    void setObserver(Observer observer);

    long long calls(Operation operation) const;
    // Whether the planned fault was injected.
    bool injected() const { return m_injected.load(); }
    void resetCounts();

    // The result code of the extended I/O error a real disk gives for the
    // operation (SQLITE_IOERR_READ, _WRITE or _FSYNC).
    static int ioErrorCode(Operation operation);
    static const char *operationName(Operation operation);

    // What the file methods call; public for them only.
    bool matches(const char *fileName) const;
    // Counts the call and tells its result code: 0 to go ahead, otherwise
    // the planned fault.
    int enter(Operation operation, const char *fileName, long long offset, int amount);
    sqlite3_vfs *base() const { return m_base; }

private:
    std::string m_name;
    std::string m_suffix;
    std::string m_baseName;
    sqlite3_vfs *m_base = nullptr;
    sqlite3_vfs *m_vfs = nullptr;
    bool m_installed = false;

    mutable std::mutex m_mutex; // guards the plan and the observer
    Plan m_plan;
    Observer m_observer;
    std::atomic<long long> m_counts[3] = {{0}, {0}, {0}};
    std::atomic<bool> m_injected{false};
};
