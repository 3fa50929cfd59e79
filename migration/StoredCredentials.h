#pragma once

#include <QSharedPointer>
#include <QStringList>

class CDBConnection;

// Up to limit non-empty stored credentials (the texts of the username and
// password columns of every table of node graphs, the session table left
// out: its user names are plain) of the database the connection is open on,
// in table order. Empty when there are none, and when they cannot be read.
QStringList storedCredentials(const QSharedPointer<CDBConnection> &connection, int limit);
