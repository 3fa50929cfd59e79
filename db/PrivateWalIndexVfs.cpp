/*
 * Wraps the system's default SQLite VFS in two registered variants that keep a connection's WAL
 * index in heap memory instead of a shared -shm file. Asking for either name registers both;
 * SQLite then opens files through vfsOpen, which sets up a PrivateFile header with the system's
 * file behind it and installs kMethods. Reads, writes and syncs pass to the system's file, while
 * the shared-memory methods work on regions the header owns. The guarded variant also answers file
 * locks itself. The forwarding functions depend on s_system, which registerBoth sets first.
 */
#include "db/PrivateWalIndexVfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

sqlite3_vfs *s_system = nullptr;
sqlite3_vfs s_vfs;
sqlite3_vfs s_guardedVfs;
constexpr const char *kName = "zorva-private-wal-index";
constexpr const char *kGuardedName = "zorva-private-wal-index-guarded";

// Each file of the VFS: the system's file, placed right after this header in
// the space SQLite gives, and the regions of the private index.
struct PrivateFile
{
    // Must stay the first member: SQLite hands over a sqlite3_file pointer, and the casts to
    // PrivateFile need both at the same address.
    sqlite3_file base;
    // Points into the same block as this header, so it is closed but not freed.
    sqlite3_file *system;
    void **regions;
    int regionCount;
    // Opened through the guarded VFS: the caller's lock keeps every other
    // connection out, and the file's own locks are not taken.
    bool guarded;
};

// The system's file lies after the header, aligned for any of its members.
constexpr int kHeaderSize = int((sizeof(PrivateFile) + 15) & ~size_t(15));

sqlite3_file *systemFile(sqlite3_file *file)
{
    return reinterpret_cast<PrivateFile *>(file)->system;
}

void freeRegions(PrivateFile *file)
{
    // Resets the fields at the end, so a second call finds nothing to free: fileShmUnmap and
    // fileClose may both come here for one file.
    for (int i = 0; i < file->regionCount; ++i)
        sqlite3_free(file->regions[i]);
    sqlite3_free(file->regions);
    file->regions = nullptr;
    file->regionCount = 0;
}

int fileClose(sqlite3_file *file)
{
    auto *own = reinterpret_cast<PrivateFile *>(file);
    freeRegions(own);
    return own->system->pMethods ? own->system->pMethods->xClose(own->system) : SQLITE_OK;
}

int fileRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    return systemFile(file)->pMethods->xRead(systemFile(file), buffer, amount, offset);
}

int fileWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    return systemFile(file)->pMethods->xWrite(systemFile(file), buffer, amount, offset);
}

int fileTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    return systemFile(file)->pMethods->xTruncate(systemFile(file), size);
}

int fileSync(sqlite3_file *file, int flags)
{
    return systemFile(file)->pMethods->xSync(systemFile(file), flags);
}

int fileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return systemFile(file)->pMethods->xFileSize(systemFile(file), size);
}

bool isGuarded(sqlite3_file *file)
{
    return reinterpret_cast<PrivateFile *>(file)->guarded;
}

// Under the guard a shared lock is granted at once, and anything stronger is
// refused as busy: a reader needs no more, and SQLite, were it granted the
// exclusive lock it asks for as it closes the WAL, would take itself for the
// last connection and checkpoint the WAL into the file and delete it.
int fileLock(sqlite3_file *file, int level)
{
    if (isGuarded(file))
        return level <= SQLITE_LOCK_SHARED ? SQLITE_OK : SQLITE_BUSY;
    return systemFile(file)->pMethods->xLock(systemFile(file), level);
}

int fileUnlock(sqlite3_file *file, int level)
{
    // fileLock took nothing from the system's file, so there is nothing to release.
    if (isGuarded(file))
        return SQLITE_OK;
    return systemFile(file)->pMethods->xUnlock(systemFile(file), level);
}

int fileCheckReservedLock(sqlite3_file *file, int *reserved)
{
    // SQLite asks this when it finds a rollback journal, to tell a hot one from one a writer still
    // uses; 0 means that nobody holds the reserved lock.
    if (isGuarded(file)) {
        *reserved = 0;
        return SQLITE_OK;
    }
    return systemFile(file)->pMethods->xCheckReservedLock(systemFile(file), reserved);
}

int fileControl(sqlite3_file *file, int operation, void *argument)
{
    return systemFile(file)->pMethods->xFileControl(systemFile(file), operation, argument);
}

int fileSectorSize(sqlite3_file *file)
{
    return systemFile(file)->pMethods->xSectorSize(systemFile(file));
}

int fileDeviceCharacteristics(sqlite3_file *file)
{
    return systemFile(file)->pMethods->xDeviceCharacteristics(systemFile(file));
}

// The index's regions, zeroed when first asked for: SQLite finds no valid
// index header there and rebuilds the index from the -wal file.
int fileShmMap(sqlite3_file *file, int region, int regionSize, int extend, void volatile **address)
{
    auto *own = reinterpret_cast<PrivateFile *>(file);
    *address = nullptr;
    if (region >= own->regionCount) {
        // Success with a null address tells SQLite that the region does not exist yet; it is not a
        // failure.
        if (!extend)
            return SQLITE_OK;
        // Only the array of pointers may move; the regions stay where they are, so addresses given
        // out earlier remain valid. Asking for region 2 when one exists grows the array to three,
        // and the loop fills 1 and 2.
        auto **grown = static_cast<void **>(sqlite3_realloc64(own->regions, sizeof(void *) * sqlite3_uint64(region + 1)));
        if (!grown)
            return SQLITE_NOMEM;
        // Stored before the loop, because the old array may be gone even if a region then cannot
        // be allocated.
        own->regions = grown;
        for (int i = own->regionCount; i <= region; ++i) {
            own->regions[i] = sqlite3_malloc(regionSize);
            if (!own->regions[i]) {
                // Counts just the regions that were allocated, so freeRegions does not read an
                // unset slot: a failure at 2 keeps 0 and 1.
                own->regionCount = i;
                return SQLITE_NOMEM;
            }
            std::memset(own->regions[i], 0, size_t(regionSize));
        }
        own->regionCount = region + 1;
    }
    *address = own->regions[region];
    return SQLITE_OK;
}

// Only this connection uses the index: every lock of it is granted.
int fileShmLock(sqlite3_file *, int, int, int)
{
    return SQLITE_OK;
}

void fileShmBarrier(sqlite3_file *)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

int fileShmUnmap(sqlite3_file *file, int)
{
    // The delete flag is ignored, as there is no -shm file. A later mapping starts from zeroed
    // regions again.
    freeRegions(reinterpret_cast<PrivateFile *>(file));
    return SQLITE_OK;
}

int fileFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **pointer)
{
    const sqlite3_io_methods *methods = systemFile(file)->pMethods;
    // xFetch exists from version 3 on. Success with a null pointer makes SQLite fall back to
    // xRead.
    if (methods->iVersion < 3 || !methods->xFetch) {
        *pointer = nullptr;
        return SQLITE_OK;
    }
    return methods->xFetch(systemFile(file), offset, amount, pointer);
}

int fileUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *pointer)
{
    const sqlite3_io_methods *methods = systemFile(file)->pMethods;
    if (methods->iVersion < 3 || !methods->xUnfetch)
        return SQLITE_OK;
    return methods->xUnfetch(systemFile(file), offset, pointer);
}

// The entries are positional. Version 3 promises SQLite both the shared-memory methods and the
// fetch pair.
const sqlite3_io_methods kMethods = {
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

int vfsOpen(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *own = reinterpret_cast<PrivateFile *>(file);
    // SQLite calls xClose only on a file whose pMethods is set, so it stays null until the
    // system's open has succeeded.
    own->base.pMethods = nullptr;
    // SQLite passes the registered object itself, so its address tells which variant the file was
    // opened through.
    own->guarded = vfs == &s_guardedVfs;
    own->system = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + kHeaderSize);
    own->system->pMethods = nullptr;
    own->regions = nullptr;
    own->regionCount = 0;
    // The system's open gets its own VFS object, whose private data it may need, and the name
    // pointer unchanged, since SQLite keeps URI parameters behind the name.
    const int result = s_system->xOpen(s_system, name, own->system, flags, outFlags);
    if (result != SQLITE_OK) {
        // A failed open may still set the methods, and then the file has to be closed. It is done
        // here because SQLite will not call fileClose for it.
        if (own->system->pMethods)
            own->system->pMethods->xClose(own->system);
        own->system->pMethods = nullptr;
        return result;
    }
    own->base.pMethods = &kMethods;
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs *, const char *name, int syncDirectory)
{
    return s_system->xDelete(s_system, name, syncDirectory);
}

int vfsAccess(sqlite3_vfs *, const char *name, int flags, int *result)
{
    return s_system->xAccess(s_system, name, flags, result);
}

int vfsFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return s_system->xFullPathname(s_system, name, size, out);
}

void *vfsDlOpen(sqlite3_vfs *, const char *name)
{
    return s_system->xDlOpen(s_system, name);
}

void vfsDlError(sqlite3_vfs *, int size, char *message)
{
    s_system->xDlError(s_system, size, message);
}

void (*vfsDlSym(sqlite3_vfs *, void *library, const char *symbol))(void)
{
    return s_system->xDlSym(s_system, library, symbol);
}

void vfsDlClose(sqlite3_vfs *, void *library)
{
    s_system->xDlClose(s_system, library);
}

int vfsRandomness(sqlite3_vfs *, int size, char *out)
{
    return s_system->xRandomness(s_system, size, out);
}

int vfsSleep(sqlite3_vfs *, int microseconds)
{
    return s_system->xSleep(s_system, microseconds);
}

int vfsCurrentTime(sqlite3_vfs *, double *now)
{
    return s_system->xCurrentTime(s_system, now);
}

int vfsGetLastError(sqlite3_vfs *, int size, char *out)
{
    return s_system->xGetLastError ? s_system->xGetLastError(s_system, size, out) : 0;
}

int vfsCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *now)
{
    if (s_system->iVersion >= 2 && s_system->xCurrentTimeInt64)
        return s_system->xCurrentTimeInt64(s_system, now);
    // Converts Julian days to milliseconds: 2440587.5 days, the Unix epoch, gives 210866760000000.
    double days = 0;
    const int result = s_system->xCurrentTime(s_system, &days);
    *now = sqlite3_int64(days * 86400000.0);
    return result;
}

void describe(sqlite3_vfs &vfs, const char *vfsName)
{
    std::memset(&vfs, 0, sizeof(vfs));
    // Version 2 includes xCurrentTimeInt64 but not the system-call methods of version 3, which
    // stay null.
    vfs.iVersion = 2;
    // SQLite allocates this many bytes for each file, so it must hold the header and the system's
    // file. A header of 32 bytes stays 32; one of 33 would take 48.
    vfs.szOsFile = kHeaderSize + s_system->szOsFile;
    vfs.mxPathname = s_system->mxPathname;
    vfs.zName = vfsName;
    vfs.xOpen = vfsOpen;
    vfs.xDelete = vfsDelete;
    vfs.xAccess = vfsAccess;
    vfs.xFullPathname = vfsFullPathname;
    vfs.xDlOpen = vfsDlOpen;
    vfs.xDlError = vfsDlError;
    vfs.xDlSym = vfsDlSym;
    vfs.xDlClose = vfsDlClose;
    vfs.xRandomness = vfsRandomness;
    vfs.xSleep = vfsSleep;
    vfs.xCurrentTime = vfsCurrentTime;
    vfs.xGetLastError = vfsGetLastError;
    vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
}

void registerBoth()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        // Comes before describe, which reads sizes from s_system.
        s_system = sqlite3_vfs_find(nullptr);
        describe(s_vfs, kName);
        describe(s_guardedVfs, kGuardedName);
        // The 0 leaves the default VFS as it is: a connection uses these only when it names them.
        sqlite3_vfs_register(&s_vfs, 0);
        sqlite3_vfs_register(&s_guardedVfs, 0);
    });
}

} // namespace

const char *PrivateWalIndexVfs::name()
{
    // Registers before returning, so the name can be passed straight to sqlite3_open_v2; threads
    // that call at once wait until both are registered.
    registerBoth();
    return kName;
}

const char *PrivateWalIndexVfs::guardedName()
{
    registerBoth();
    return kGuardedName;
}
