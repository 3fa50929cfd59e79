#pragma once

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
// Kind of an exact (upper-case) tag; None for any other text.
MemberKind kindOfTag(const QString &tag);

// member + "_h_" + tag.
QString columnNameFor(const QString &member, const QString &tag);
// The column name split at every "_h_", empty pieces kept.
QStringList splitColumnName(const QString &column);
// ":" + member with every "_" removed.
QString placeholderName(const QString &member);
// Enclosed in double quotes, an embedded double quote doubled.
QString quoteIdentifier(const QString &identifier);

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
QString currentTimestamp();
