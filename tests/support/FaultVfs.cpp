/*
 * Puts a counting and failing layer between SQLite and another VFS. SQLite calls the free
 * functions here through two method tables; they find their FaultVfs through pAppData or the
 * opened file, and hand the work to the wrapped VFS. Reads, writes and syncs of matching files
 * first go through FaultVfs::enter, which counts, tells the observer and decides on the fault.
 * install() has to succeed before a connection can name this VFS; the plan and the observer may
 * change while files are open, under the mutex.
 */
#include "tests/support/FaultVfs.h"

#include <cstring>

#include <sqlite3.h>

namespace {

// Our file: the wrapped VFS's file follows it in the same allocation, whose
// size SQLite takes from szOsFile.
struct FaultFile
{
    // Has to stay the first member: SQLite knows the file only by this address, and faultFile
    // casts it back to the whole struct.
    sqlite3_file base;
    FaultVfs *vfs;
    // SQLite keeps the name given to xOpen unchanged until xClose.
    const char *name;
    // Settled once in vfsOpen. Files that do not match skip FaultVfs::enter, so they are neither
    // counted, observed nor failed.
    bool counted;
    // Points just behind this struct, into memory that SQLite owns, so it is never freed here.
    sqlite3_file *real;
};

FaultFile *faultFile(sqlite3_file *file)
{
    return reinterpret_cast<FaultFile *>(file);
}

sqlite3_file *realFile(sqlite3_file *file)
{
    return faultFile(file)->real;
}

FaultVfs *owner(sqlite3_vfs *vfs)
{
    // install() stores the FaultVfs there.
    return static_cast<FaultVfs *>(vfs->pAppData);
}

sqlite3_vfs *baseVfs(sqlite3_vfs *vfs)
{
    return owner(vfs)->base();
}

// Any result but SQLITE_OK must be returned by the caller at once, before it touches the real
// file; that is what keeps a failed write off the disk.
int enter(sqlite3_file *file, FaultVfs::Operation operation, long long offset, int amount)
{
    FaultFile *ours = faultFile(file);
    if (!ours->counted)
        return SQLITE_OK;
    return ours->vfs->enter(operation, ours->name, offset, amount);
}

// --- file methods -----------------------------------------------------------

int fileClose(sqlite3_file *file)
{
    sqlite3_file *real = realFile(file);
    // Null methods mean that the wrapped file never opened, so there is nothing to close.
    const int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    file->pMethods = nullptr;
    return rc;
}

int fileRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    // A planned fault returns before the buffer is filled.
    const int rc = enter(file, FaultVfs::Operation::Read, offset, amount);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_file *real = realFile(file);
    return real->pMethods->xRead(real, buffer, amount, offset);
}

int fileWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    const int rc = enter(file, FaultVfs::Operation::Write, offset, amount);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_file *real = realFile(file);
    return real->pMethods->xWrite(real, buffer, amount, offset);
}

// Truncating is passed on uncounted, so a plan can't hit it and the numbers of the writes around
// it don't shift.
int fileTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    sqlite3_file *real = realFile(file);
    return real->pMethods->xTruncate(real, size);
}

int fileSync(sqlite3_file *file, int flags)
{
    const int rc = enter(file, FaultVfs::Operation::Sync, 0, 0);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_file *real = realFile(file);
    return real->pMethods->xSync(real, flags);
}

int fileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    sqlite3_file *real = realFile(file);
    return real->pMethods->xFileSize(real, size);
}

int fileLock(sqlite3_file *file, int lock)
{
    sqlite3_file *real = realFile(file);
    return real->pMethods->xLock(real, lock);
}

int fileUnlock(sqlite3_file *file, int lock)
{
    sqlite3_file *real = realFile(file);
    return real->pMethods->xUnlock(real, lock);
}

int fileCheckReservedLock(sqlite3_file *file, int *result)
{
    sqlite3_file *real = realFile(file);
    return real->pMethods->xCheckReservedLock(real, result);
}

int fileControl(sqlite3_file *file, int op, void *argument)
{
    sqlite3_file *real = realFile(file);
    return real->pMethods->xFileControl(real, op, argument);
}

int fileSectorSize(sqlite3_file *file)
{
    sqlite3_file *real = realFile(file);
    return real->pMethods->xSectorSize(real);
}

int fileDeviceCharacteristics(sqlite3_file *file)
{
    sqlite3_file *real = realFile(file);
    return real->pMethods->xDeviceCharacteristics(real);
}

int fileShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **memory)
{
    sqlite3_file *real = realFile(file);
    // The table given to SQLite claims version 3 for every file, so SQLite can't see that a
    // wrapped file is older. The shared memory methods exist only from version 2 on, and calling
    // them on an older table would read past its end.
    if (real->pMethods->iVersion < 2)
        return SQLITE_IOERR_SHMMAP;
    return real->pMethods->xShmMap(real, region, size, extend, memory);
}

int fileShmLock(sqlite3_file *file, int offset, int count, int flags)
{
    sqlite3_file *real = realFile(file);
    if (real->pMethods->iVersion < 2)
        return SQLITE_IOERR_SHMLOCK;
    return real->pMethods->xShmLock(real, offset, count, flags);
}

void fileShmBarrier(sqlite3_file *file)
{
    // A barrier has no result to report, so for an older file it simply does nothing.
    sqlite3_file *real = realFile(file);
    if (real->pMethods->iVersion >= 2)
        real->pMethods->xShmBarrier(real);
}

int fileShmUnmap(sqlite3_file *file, int deleteFlag)
{
    sqlite3_file *real = realFile(file);
    if (real->pMethods->iVersion < 2)
        return SQLITE_OK;
    return real->pMethods->xShmUnmap(real, deleteFlag);
}

// No mapping is ever handed out: SQLite then reads the page with xRead,
// where it is counted and can fail.
int fileFetch(sqlite3_file *, sqlite3_int64, int, void **pointer)
{
    *pointer = nullptr;
    return SQLITE_OK;
}

int fileUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *pointer)
{
    sqlite3_file *real = realFile(file);
    // Mapping methods came with version 3. Although fileFetch hands out no pages, SQLite may call
    // this with a null pointer to have mappings dropped, and the wrapped file should hear of it.
    if (real->pMethods->iVersion < 3)
        return SQLITE_OK;
    return real->pMethods->xUnfetch(real, offset, pointer);
}

// Filled by position, so the entries must keep the order of the members of sqlite3_io_methods; the
// first one is the version.
const sqlite3_io_methods kFileMethods = {
    3,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    fileShmMap,
    fileShmLock,
    fileShmBarrier,
    fileShmUnmap,
    fileFetch,
    fileUnfetch,
};

// --- VFS methods --------------------------------------------------------------

int vfsOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    FaultFile *ours = faultFile(file);
    ours->vfs = owner(vfs);
    ours->name = name;
    // The name is null for a temporary file, which matches() answers with false.
    ours->counted = ours->vfs->matches(name);
    // The wrapped file starts right after ours; szOsFile, set in install(), reserves the room for
    // both.
    ours->real = reinterpret_cast<sqlite3_file *>(ours + 1);
    // Cleared so that pMethods reads as null below if the wrapped xOpen fails before it sets it.
    std::memset(ours->real, 0, size_t(baseVfs(vfs)->szOsFile));
    const int rc = baseVfs(vfs)->xOpen(baseVfs(vfs), name, ours->real, flags, outFlags);
    // SQLite calls xClose only when pMethods is set, and must then reach the
    // wrapped file's close too.
    file->pMethods = ours->real->pMethods ? &kFileMethods : nullptr;
    return rc;
}

int vfsDelete(sqlite3_vfs *vfs, const char *name, int syncDirectory)
{
    // The wrapped VFS gets its own pointer, here and in the calls below, because it looks for its
    // own data there and would find ours instead.
    return baseVfs(vfs)->xDelete(baseVfs(vfs), name, syncDirectory);
}

int vfsAccess(sqlite3_vfs *vfs, const char *name, int flags, int *result)
{
    return baseVfs(vfs)->xAccess(baseVfs(vfs), name, flags, result);
}

int vfsFullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
{
    return baseVfs(vfs)->xFullPathname(baseVfs(vfs), name, size, out);
}

void *vfsDlOpen(sqlite3_vfs *vfs, const char *name)
{
    return baseVfs(vfs)->xDlOpen(baseVfs(vfs), name);
}

void vfsDlError(sqlite3_vfs *vfs, int size, char *message)
{
    baseVfs(vfs)->xDlError(baseVfs(vfs), size, message);
}

void (*vfsDlSym(sqlite3_vfs *vfs, void *library, const char *symbol))(void)
{
    return baseVfs(vfs)->xDlSym(baseVfs(vfs), library, symbol);
}

void vfsDlClose(sqlite3_vfs *vfs, void *library)
{
    baseVfs(vfs)->xDlClose(baseVfs(vfs), library);
}

int vfsRandomness(sqlite3_vfs *vfs, int size, char *out)
{
    return baseVfs(vfs)->xRandomness(baseVfs(vfs), size, out);
}

int vfsSleep(sqlite3_vfs *vfs, int microseconds)
{
    return baseVfs(vfs)->xSleep(baseVfs(vfs), microseconds);
}

int vfsCurrentTime(sqlite3_vfs *vfs, double *now)
{
    return baseVfs(vfs)->xCurrentTime(baseVfs(vfs), now);
}

int vfsGetLastError(sqlite3_vfs *vfs, int size, char *out)
{
    // The method may be absent in the wrapped VFS; 0 then stands for no error code.
    return baseVfs(vfs)->xGetLastError ? baseVfs(vfs)->xGetLastError(baseVfs(vfs), size, out) : 0;
}

int vfsCurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *now)
{
    // Reached only when install() set the method, which it does from version 2 on.
    return baseVfs(vfs)->xCurrentTimeInt64(baseVfs(vfs), now);
}

int vfsSetSystemCall(sqlite3_vfs *vfs, const char *name, sqlite3_syscall_ptr call)
{
    return baseVfs(vfs)->xSetSystemCall(baseVfs(vfs), name, call);
}

sqlite3_syscall_ptr vfsGetSystemCall(sqlite3_vfs *vfs, const char *name)
{
    return baseVfs(vfs)->xGetSystemCall(baseVfs(vfs), name);
}

const char *vfsNextSystemCall(sqlite3_vfs *vfs, const char *name)
{
    return baseVfs(vfs)->xNextSystemCall(baseVfs(vfs), name);
}

bool endsWith(const std::string &text, const std::string &suffix)
{
    // The size is compared first, since the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

FaultVfs::FaultVfs(const std::string &name, const std::string &fileSuffix, const std::string &baseName)
    : m_name(name)
    , m_suffix(fileSuffix)
    , m_baseName(baseName)
{
}

FaultVfs::~FaultVfs()
{
    // SQLite keeps the registered struct in its own list, so it has to leave that list before it
    // is freed. After a failed registration there is only the struct to free.
    if (m_installed)
        sqlite3_vfs_unregister(m_vfs);
    delete m_vfs;
}

bool FaultVfs::install(bool makeDefault)
{
    if (m_installed)
        return true;
    // A null name asks for the default VFS. It is looked up now, not in the constructor, so the
    // wrapper sits on whichever VFS is the default at this moment.
    m_base = sqlite3_vfs_find(m_baseName.empty() ? nullptr : m_baseName.c_str());
    if (!m_base)
        return false;

    // The parentheses zero the struct, so methods not assigned below stay null.
    m_vfs = new sqlite3_vfs();
    // Only what the wrapped VFS offers: SQLite looks at iVersion before it
    // uses the later methods.
    m_vfs->iVersion = m_base->iVersion < 3 ? m_base->iVersion : 3;
    // SQLite allocates this many bytes for each file: our header and, behind it, the wrapped VFS's
    // own file.
    m_vfs->szOsFile = int(sizeof(FaultFile)) + m_base->szOsFile;
    m_vfs->mxPathname = m_base->mxPathname;
    // Points into m_name, which therefore must not change while the VFS is registered.
    m_vfs->zName = m_name.c_str();
    m_vfs->pAppData = this;
    m_vfs->xOpen = vfsOpen;
    m_vfs->xDelete = vfsDelete;
    m_vfs->xAccess = vfsAccess;
    m_vfs->xFullPathname = vfsFullPathname;
    m_vfs->xDlOpen = vfsDlOpen;
    m_vfs->xDlError = vfsDlError;
    m_vfs->xDlSym = vfsDlSym;
    m_vfs->xDlClose = vfsDlClose;
    m_vfs->xRandomness = vfsRandomness;
    m_vfs->xSleep = vfsSleep;
    m_vfs->xCurrentTime = vfsCurrentTime;
    m_vfs->xGetLastError = vfsGetLastError;
    if (m_vfs->iVersion >= 2)
        m_vfs->xCurrentTimeInt64 = vfsCurrentTimeInt64;
    if (m_vfs->iVersion >= 3) {
        m_vfs->xSetSystemCall = vfsSetSystemCall;
        m_vfs->xGetSystemCall = vfsGetSystemCall;
        m_vfs->xNextSystemCall = vfsNextSystemCall;
    }
    if (sqlite3_vfs_register(m_vfs, makeDefault ? 1 : 0) != SQLITE_OK)
        return false;
    m_installed = true;
    return true;
}

// Counts are not reset here: failAt is measured from the last resetCounts(). If five writes have
// passed, a plan with failAt 3 does not fire on the sixth unless it is persistent.
void FaultVfs::setPlan(const Plan &plan)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plan = plan;
    m_injected = false;
}

void FaultVfs::setObserver(Observer observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

long long FaultVfs::calls(Operation operation) const
{
    return m_counts[int(operation)].load();
}

// The plan stays in force, so a fault that has already fired is armed again from call 1.
void FaultVfs::resetCounts()
{
    for (auto &count : m_counts)
        count = 0;
    m_injected = false;
}

int FaultVfs::ioErrorCode(Operation operation)
{
    switch (operation) {
    case Operation::Read:
        return SQLITE_IOERR_READ;
    case Operation::Write:
        return SQLITE_IOERR_WRITE;
    case Operation::Sync:
        return SQLITE_IOERR_FSYNC;
    }
    return SQLITE_IOERR;
}

const char *FaultVfs::operationName(Operation operation)
{
    switch (operation) {
    case Operation::Read:
        return "read";
    case Operation::Write:
        return "write";
    case Operation::Sync:
        return "sync";
    }
    // Reached only for a value outside the enumeration.
    return "?";
}

// With the suffix "zorva.pdb", the name "/tmp/zorva.pdb-wal" loses "-wal" and then matches. At
// most one ending is taken off. An empty suffix matches nothing, though every name would end with
// it.
bool FaultVfs::matches(const char *fileName) const
{
    if (!fileName || m_suffix.empty())
        return false;
    std::string name(fileName);
    for (const char *journal : {"-wal", "-journal"}) {
        if (endsWith(name, journal)) {
            name.resize(name.size() - std::strlen(journal));
            break;
        }
    }
    return endsWith(name, m_suffix);
}

int FaultVfs::enter(Operation operation, const char *fileName, long long offset, int amount)
{
    // Counted before the lock is taken and before the fault is decided, so a failed call has its
    // number too.
    const long long count = ++m_counts[int(operation)];
    std::lock_guard<std::mutex> lock(m_mutex);
    // Runs with the mutex held, so an observer must not call setPlan or setObserver, nor use a
    // connection whose files are counted here. It also sees the call that is about to fail.
    if (m_observer)
        m_observer(operation, fileName, offset, amount);
    // With failAt 3, calls 1 and 2 pass, call 3 fails and call 4 passes again; a persistent plan
    // fails call 4 and those after it.
    if (m_plan.failAt > 0 && m_plan.operation == operation
        && (m_plan.failAt == count || (m_plan.persistent && count > m_plan.failAt))) {
        m_injected = true;
        // The plan's code must not be 0, because the file methods take SQLITE_OK as leave to go
        // ahead.
        return m_plan.resultCode;
    }
    return SQLITE_OK;
}
