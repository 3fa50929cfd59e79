/*
 * Each check builds a Result that starts out as passed, with its name and machine key filled in,
 * and changes it only on a finding. The checks share nothing but the paths and the policy given to
 * the constructor, so none needs another to have run first. None of them prints: line() words a
 * result, and ok, checked and retryLater are left for the caller to act on.
 */
#include "app/RunChecks.h"

#include "app/RunLock.h"
#include "app/Texts.h"
#include "app/WriteEstimate.h"

#include "crypto/CipherTextCheck.h"
#include "db/DatabaseChecks.h"
#include "db/WriteLockProbe.h"
#include "migration/StoredCredentials.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"

#include <QFileInfo>
#include <QStorageInfo>

// ok is asked before checked, so a result with both false reads as failed, not as "not checked".
QString RunChecks::Result::line() const
{
    if (!ok)
        return Texts::checkFailed(name, detail);
    if (!checked)
        return Texts::checkNotChecked(name, detail);
    return Texts::checkPassed(name, detail);
}

// The fallback reads the member m_databasePath, not the parameter, which has been moved from by
// then. That works because m_databasePath is declared before m_contentPath; the order of the
// fields in the class must stay so.
RunChecks::RunChecks(QString databasePath, DatabasePolicy policy, QString contentPath)
    : m_databasePath(std::move(databasePath))
    , m_policy(std::move(policy))
    , m_contentPath(contentPath.isEmpty() ? m_databasePath : std::move(contentPath))
{
}

RunChecks::Result RunChecks::writable() const
{
    // Filled by position: name, ok, detail, key. The fields after key keep their defaults (checked
    // true, retryLater false, passedOver 0), so moving a field in Result would change what every
    // check here sets.
    Result result{Texts::writableCheck(), true, QString(), QStringLiteral("writable")};
    const QString folder = QFileInfo(m_databasePath).absolutePath();
    // The folder is asked first and ends the check when it fails, so a result names one obstacle:
    // the folder's, or else the file's.
    QString reason = platformWriteAccessError(folder);
    if (!reason.isEmpty()) {
        result.ok = false;
        result.detail = Texts::folderNotWritable(folder, reason);
        return result;
    }
    reason = platformWriteAccessError(m_databasePath);
    if (!reason.isEmpty()) {
        result.ok = false;
        result.detail = Texts::fileNotWritable(m_databasePath, reason);
    }
    return result;
}

RunChecks::Result RunChecks::noOtherRun() const
{
    Result result{Texts::noOtherRunCheck(), true, QString(), QStringLiteral("migration-running")};
    // The test is whether there is a holder, not its number: a process id of 0, one that cannot be
    // told, still fails the check.
    if (const std::optional<qint64> holder = RunLock::holder(m_databasePath)) {
        result.ok = false;
        result.retryLater = true;
        result.detail = Texts::otherRunMigrating(*holder, m_databasePath);
    }
    return result;
}

RunChecks::Result RunChecks::unlocked(qint64 waitMs) const
{
    Result result{Texts::unlockedCheck(), true, QString(), QStringLiteral("lock")};
    if (!WriteLockProbe(m_databasePath, m_policy).waitUntilFree(waitMs)) {
        result.ok = false;
        result.retryLater = true;
        result.detail = Texts::keptLocked(m_databasePath, waitMs);
    }
    return result;
}

RunChecks::Result RunChecks::integrity() const
{
    Result result{Texts::integrityCheck(), true, QString(), QStringLiteral("integrity")};
    QString found;
    // The content is read from m_contentPath, but damage is reported under m_databasePath, the
    // database the user knows, even when a recovered copy was read.
    switch (checkIntegrity(m_contentPath, found, m_policy)) {
    case Integrity::Sound:
        break;
    case Integrity::Damaged:
        result.ok = false;
        result.detail = Texts::currentDatabaseDamaged(m_databasePath, found);
        break;
    case Integrity::NotChecked:
        // The lock's check, or the reading of the nodes, says why.
        result.checked = false;
        result.detail = Texts::integrityNotRun(found);
        break;
    }
    return result;
}

RunChecks::Result RunChecks::freeSpace(bool backup, const WriteEstimate &writes) const
{
    // The copy is as large as the database with what its WAL holds.
    const qint64 copy = backup ? QFileInfo(m_databasePath).size()
                                     + QFileInfo(m_databasePath + QStringLiteral("-wal")).size()
                               : 0;
    // A missing -wal file adds nothing, as QFileInfo gives it the size 0. With a database of 40
    // MB, a WAL of 2 MB and writes of 3 MB, 45 MB are needed with a copy and 3 MB without one.
    const qint64 needed = copy + writes.total();
    const QString folder = QFileInfo(m_databasePath).absolutePath();
    const QStorageInfo storage(folder);
    // -1 stands for "cannot be told", apart from 0, a disk that is full. Unknown room does not
    // stop the run: ok stays true and the detail says so.
    const qint64 available = storage.isValid() ? storage.bytesAvailable() : -1;
    QStringList parts;
    if (backup)
        parts.append(Texts::copySize(copy));
    if (writes.total() > 0)
        parts.append(Texts::writesSize(writes.newPages(), writes.wal()));
    const QString what = parts.join(QStringLiteral(", "));
    Result result{Texts::freeSpaceCheck(), true, QString(), QStringLiteral("free-space")};
    if (available < 0) {
        result.detail = Texts::freeSpaceUnknown(folder);
        return result;
    }
    // Exactly enough room passes.
    result.ok = available >= needed;
    result.detail = result.ok ? Texts::freeSpaceEnough(needed, what, available)
                              : Texts::freeSpaceShort(folder, available, needed, what);
    return result;
}

RunChecks::Result RunChecks::credentialKey(const StoredCredentials &stored, const QByteArray &keyText)
{
    Result result{Texts::credentialKeyCheck(), true, QString(), QStringLiteral("credential-key")};
    const QStringList &tried = stored.cipherTexts;
    if (tried.isEmpty()) {
        // Nothing there could decrypt under any key: no evidence either way.
        result.checked = false;
        result.passedOver = stored.otherValues;
        result.detail =
            stored.otherValues == 0 ? Texts::noCredentialsYet() : Texts::noCipherTexts(stored.otherValues);
        return result;
    }
    int decrypted = 0;
    for (const QString &credential : tried)
        decrypted += decryptsUnderKey(credential, keyText) ? 1 : 0;
    // One value that decrypts is enough: with 1 of 5 the key passes, and the detail carries both
    // numbers. Only 0 of 5 fails.
    result.ok = decrypted > 0;
    result.detail = result.ok ? Texts::keyDecrypts(decrypted, tried.size()) : Texts::keyDecryptsNone(tried.size());
    return result;
}
