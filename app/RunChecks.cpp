#include "app/RunChecks.h"

#include "app/RunLock.h"
#include "app/WriteEstimate.h"

#include "crypto/CipherTextCheck.h"
#include "db/DatabaseChecks.h"
#include "db/WriteLockProbe.h"
#include "migration/StoredCredentials.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"

#include <QFileInfo>
#include <QStorageInfo>

namespace {

QString megabytes(qint64 bytes)
{
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

} // namespace

QString RunChecks::Result::line() const
{
    if (!ok)
        return QStringLiteral("check: %1 … failed: %2").arg(name, detail);
    if (!checked)
        return QStringLiteral("check: %1 … not checked (%2)").arg(name, detail);
    return detail.isEmpty() ? QStringLiteral("check: %1 … ok").arg(name)
                            : QStringLiteral("check: %1 … ok (%2)").arg(name, detail);
}

RunChecks::RunChecks(QString databasePath, DatabasePolicy policy, QString contentPath)
    : m_databasePath(std::move(databasePath))
    , m_policy(std::move(policy))
    , m_contentPath(contentPath.isEmpty() ? m_databasePath : std::move(contentPath))
{
}

RunChecks::Result RunChecks::writable() const
{
    Result result{QStringLiteral("current database can be written"), true, QString(), QStringLiteral("writable")};
    const QString folder = QFileInfo(m_databasePath).absolutePath();
    QString reason = platformWriteAccessError(folder);
    if (!reason.isEmpty()) {
        result.ok = false;
        result.detail = QStringLiteral("the folder %1 cannot be written (%2)").arg(shownPath(folder), reason);
        return result;
    }
    reason = platformWriteAccessError(m_databasePath);
    if (!reason.isEmpty()) {
        result.ok = false;
        result.detail = QStringLiteral("%1 cannot be written (%2)").arg(shownPath(m_databasePath), reason);
    }
    return result;
}

RunChecks::Result RunChecks::noOtherRun() const
{
    Result result{QStringLiteral("no other run is migrating into the current database"), true, QString(),
                  QStringLiteral("migration-running")};
    if (const std::optional<qint64> holder = RunLock::holder(m_databasePath)) {
        result.ok = false;
        result.retryLater = true;
        result.detail = QStringLiteral("another run (process %1) is migrating into %2; run this tool again when it "
                                       "has ended")
                            .arg(*holder)
                            .arg(shownPath(m_databasePath));
    }
    return result;
}

RunChecks::Result RunChecks::unlocked(qint64 waitMs) const
{
    Result result{QStringLiteral("current database is not locked by another program"), true, QString(), QStringLiteral("lock")};
    if (!WriteLockProbe(m_databasePath, m_policy).waitUntilFree(waitMs)) {
        result.ok = false;
        result.retryLater = true;
        result.detail = QStringLiteral("another program kept %1 locked for %2 s; ZORVA may be running: stop it")
                            .arg(shownPath(m_databasePath))
                            .arg(double(waitMs) / 1000.0, 0, 'f', waitMs % 1000 == 0 ? 0 : 1);
    }
    return result;
}

RunChecks::Result RunChecks::integrity() const
{
    Result result{QStringLiteral("current database passes SQLite's integrity check"), true, QString(),
                  QStringLiteral("integrity")};
    QString found;
    switch (checkIntegrity(m_contentPath, found, m_policy)) {
    case Integrity::Sound:
        break;
    case Integrity::Damaged:
        result.ok = false;
        result.detail = QStringLiteral("%1 is damaged (SQLite's integrity check finds: %2); restore it from ZORVA's "
                                       "own backup of it, or from a copy this tool made before an earlier migration "
                                       "(--restore), then run this tool again")
                            .arg(shownPath(m_databasePath), found);
        break;
    case Integrity::NotChecked:
        // The lock's check, or the reading of the nodes, says why.
        result.checked = false;
        result.detail = QStringLiteral("SQLite could not run it: %1").arg(found);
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
    const qint64 needed = copy + writes.total();
    const QString folder = QFileInfo(m_databasePath).absolutePath();
    const QStorageInfo storage(folder);
    const qint64 available = storage.isValid() ? storage.bytesAvailable() : -1;
    QStringList parts;
    if (backup)
        parts.append(QStringLiteral("the copy %1").arg(megabytes(copy)));
    if (writes.total() > 0)
        parts.append(QStringLiteral("the new pages about %1 and the WAL up to its checkpoint about %2")
                         .arg(megabytes(writes.newPages()), megabytes(writes.wal())));
    const QString what = parts.join(QStringLiteral(", "));
    Result result{QStringLiteral("free space for the copy of the current database and the new nodes"), true,
                  QString(), QStringLiteral("free-space")};
    if (available < 0) {
        result.detail = QStringLiteral("the free space of %1 is not known").arg(shownPath(folder));
        return result;
    }
    result.ok = available >= needed;
    result.detail = result.ok ? QStringLiteral("needs %1%2; %3 free")
                                    .arg(megabytes(needed), what.isEmpty() ? QString() : QStringLiteral(": ") + what,
                                         megabytes(available))
                              : QStringLiteral("the disk holding %1 has %2 free, and the run needs %3%4")
                                    .arg(shownPath(folder), megabytes(available), megabytes(needed),
                                         what.isEmpty() ? QString() : QStringLiteral(" (") + what + QLatin1Char(')'));
    return result;
}

RunChecks::Result RunChecks::credentialKey(const StoredCredentials &stored, const QByteArray &keyText)
{
    Result result{QStringLiteral("the credential key decrypts the credentials already in the current database"),
                  true, QString(), QStringLiteral("credential-key")};
    const QStringList &tried = stored.cipherTexts;
    if (tried.isEmpty()) {
        // Nothing there could decrypt under any key: no evidence either way.
        result.checked = false;
        result.passedOver = stored.otherValues;
        result.detail = stored.otherValues == 0
                            ? QStringLiteral("it holds no credentials yet")
                            : QStringLiteral("none of the %1 stored credentials has the form of the product's "
                                             "cipher text")
                                  .arg(stored.otherValues);
        return result;
    }
    int decrypted = 0;
    for (const QString &credential : tried)
        decrypted += decryptsUnderKey(credential, keyText) ? 1 : 0;
    result.ok = decrypted > 0;
    result.detail = result.ok ? QStringLiteral("%1 of %2 tried").arg(decrypted).arg(tried.size())
                              : QStringLiteral("The credential key does not decrypt the credentials already in the "
                                               "current database: none of the %1 tried decrypts under it, so the "
                                               "product could not log in to the migrated nodes; set the product's "
                                               "own key")
                                    .arg(tried.size());
    return result;
}
