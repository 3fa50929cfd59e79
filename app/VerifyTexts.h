#pragma once

#include <QString>

// The lines --verify prints, in one place. %-placeholders are filled in
// order with QString::arg.
namespace VerifyTexts {

// Standard error, exit 2: the file named by --verify cannot be verified.
// %1 its path, %2 why (one of the reasons below).
inline const QString kRefused = QStringLiteral("zorva-migrate: %1 cannot be verified: %2");
inline const QString kUnreadable = QStringLiteral("it cannot be read (%1)");
inline const QString kNoReport = QStringLiteral("it is no report of zorva-migrate");
inline const QString kDryRun = QStringLiteral("it is the report of a dry run, which wrote nothing");
inline const QString kVerification = QStringLiteral("it is the report of a verification, not of a migration");
inline const QString kNoNodes =
    QStringLiteral("it lists no nodes (the run it reports ended before it read them)");
inline const QString kNoDatabases = QStringLiteral("it does not name the two databases of the migration");

// Standard error, exit 2: the verification's own --report. %1 its path, %2 why.
inline const QString kReportRefused =
    QStringLiteral("zorva-migrate: the report %1 is not written: %2; name another file for the report");
inline const QString kReportIsVerified = QStringLiteral("it is the report being verified");
inline const QString kReportIsDatabase = QStringLiteral("it is the database %1");

// Standard error, exit -1.
inline const QString kNoKey =
    QStringLiteral("ERROR :: No credential key is configured: the credentials migrated from version %1 were "
                   "re-encrypted with the product's key, and are compared by their plain text; set it in %2 or in "
                   "the file %3");
inline const QString kInvalidKey = QStringLiteral("ERROR :: The credential key is not valid: it must be 64 "
                                                  "hexadecimal digits, set in %1 or in the file %2");
inline const QString kIrregular =
    QStringLiteral("ERROR :: %1 %2 is not a regular file but %3; nothing was verified");
inline const QString kMissingDatabase = QStringLiteral("ERROR :: %1 %2 does not exist; nothing was verified");
inline const QString kOlderDatabase = QStringLiteral("The database migrated from");
inline const QString kCurrentDatabase = QStringLiteral("The current database");
inline const QString kHotJournal =
    QStringLiteral("%1 %2 holds an unfinished transaction (its journal %3): the verification reads it as it "
                   "will be once recovered, from a private copy, and changes nothing");
inline const QString kHotJournalFailed =
    QStringLiteral("ERROR :: %1 %2 holds an unfinished transaction (its journal %3), and a private copy to read "
                   "it as it will be once recovered cannot be made (%4); nothing was verified");
inline const QString kOlderUnreadable =
    QStringLiteral("ERROR :: The nodes of the database migrated from %1 cannot be read; nothing was verified");
inline const QString kCurrentUnreadable =
    QStringLiteral("ERROR :: The current database %1 cannot be read (%2); the verification is incomplete");
inline const QString kReportNotWritten = QStringLiteral("ERROR :: The report could not be written to %1 (%2)");

// Standard output, one line per node that is not equal (left out by
// --quiet). %1 the node's ip, %2 its node id.
inline const QString kDiffers = QStringLiteral("Differs: node %1 (node id %2): %3");
// %1 the object, %2 the member, %3 the value the migration makes of the
// source, %4 the value in the current database.
inline const QString kDifference = QStringLiteral("%1 %2: %3 by the migration's rules, %4 in the current database");
inline const QString kCredentialDifference = QStringLiteral("%1 %2: the credentials differ");
inline const QString kMoreDifferences = QStringLiteral("and %1 more");
inline const QString kMissingCurrent =
    QStringLiteral("Missing: node %1 (node id %2) is not in the current database (no %3 row with h_id %4)");
inline const QString kMissingOlder =
    QStringLiteral("Missing: node %1 (node id %2) is not in the older database (no node of that node id in the "
                   "sessions of %3)");
// The last line: %1 nodes the report says were migrated, %2 equal, %3 that
// differ, %4 missing.
inline const QString kSummary = QStringLiteral("Verified %1 nodes: %2 equal, %3 differ, %4 missing");

// The progress line on a terminal.
inline const QString kProgress = QStringLiteral("verifying node %1 of %2");

} // namespace VerifyTexts
