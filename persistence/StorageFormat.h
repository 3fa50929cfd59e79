#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "persistence/MemberTypes.h"

// Encodings of the product's storage format, shared by the reader and the
// writer so that each exists once.

// "|$|": list elements are joined with it and not escaped.
extern const char kListSeparator[];
// "_h_": separates the member name from the type tag in a column name.
extern const char kColumnSeparator[];

// Tag of a member kind ("LONGLONG", "BOOL", ... "HINTENTLIST"); empty for None.
QString typeTagOf(MemberKind kind);
// Kind of a tag, in any letter case (SQLite column names ignore ASCII case,
// so node_id_h_string is the column node_id_h_STRING); None for any other
// text. The one rule for tags: class structures and the row reader both use
// it, so a column that gives a structure a member is also read into it.
MemberKind kindOfTag(const QString &tag);

// member + "_h_" + tag.
QString columnNameFor(const QString &member, const QString &tag);
// The column name split at every "_h_", empty pieces kept.
QStringList splitColumnName(const QString &column);
// Enclosed in double quotes, an embedded double quote doubled.
QString quoteIdentifier(const QString &identifier);

// Ids. A stored value is the id i when it is the integer i, a real equal to
// i, or text that is exactly i's canonical decimal form ("7", "-1"; not "07",
// " 7" or "7.0"), whatever the column's declared type. Every other value
// (NULL, other texts, blobs, fractions) is no id.
//
// An SQL expression giving the id that the value of `column` (a plain column
// name) stands for, as an integer, or NULL when it is no id.
QString storedIdSql(const QString &column);
// An SQL condition true exactly for the rows whose `column` holds the id
// bound to its two parameters: the first as an integer, the second as its
// canonical decimal text (bindStoredId). Equivalent to
// storedIdSql(column) = id, but written as a plain comparison so that SQLite
// can use the row id or an index on the column.
QString storedIdMatchSql(const QString &column);
// The canonical decimal text of an id.
QByteArray storedIdText(qint64 id);

// A text column's bytes as a member's text, and back. Bytes that are not
// well-formed UTF-8 (Latin-1 text, a BLOB's bytes) must reach the other
// database unchanged: each byte of such a sequence is held as the lone low
// surrogate U+DC00 + byte, which no well-formed UTF-8 gives, and becomes that
// byte again when the text is stored. storedBytesOfText(textOfStoredBytes(b))
// is b for every b; a null array gives a null text and back.
QString textOfStoredBytes(const QByteArray &bytes);
QByteArray storedBytesOfText(const QString &text);
// Whether the text holds bytes that were not UTF-8 (stored back as they
// came, they are no text in a UTF-16 database's terms).
bool holdsRawBytes(const QString &text);

// "TRUE"/"FALSE"; only the exact text "TRUE" decodes as true.
QString encodeBool(bool value);
bool decodeBool(const QString &text);

// Lists joined with "|$|". Empty list <-> empty text; empty pieces kept on
// decoding; pieces that do not parse give 0 (false).
QString encodeStringList(const QStringList &list);
QStringList decodeStringList(const QString &text);
QString encodeIntList(const IntList &list);
IntList decodeIntList(const QString &text);
// Elements in printf's %g: six significant digits.
QString encodeDoubleList(const DoubleList &list);
DoubleList decodeDoubleList(const QString &text);
QString encodeBoolList(const BoolList &list);
BoolList decodeBoolList(const QString &text);

// Number parsing as stored lists expect it: the system locale first, then C.
qlonglong parseLongLong(const QString &text, bool *ok = nullptr);
double parseDouble(const QString &text, bool *ok = nullptr);

// "MMM-dd-yyyy hh:mm:ss:zzz ap" with English month names whatever the locale.
QString formatTimestamp(const QDateTime &dateTime);

// formatTimestamp's text cut around its milliseconds. Every instant of one
// second shares both parts, so a writer that stamps many rows a second
// converts to local time (which asks the system for its time zone each
// time) once per second instead of once per row.
struct TimestampParts
{
    QString beforeMilliseconds;
    QString afterMilliseconds;
};
TimestampParts timestampPartsOf(const QDateTime &dateTime);
QString joinTimestamp(const TimestampParts &parts, int milliseconds);
QString currentTimestamp();
