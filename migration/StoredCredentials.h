#pragma once

#include <QSharedPointer>
#include <QStringList>

class CDBConnection;

// Some stored credentials of a database (the texts of the username and
// password columns of every table of node graphs, the session table left
// out: its user names are plain), sorted by whether they can tell a key: only
// a value of the cipher text's form can.
struct StoredCredentials
{
    // Up to the limit asked for, in table order.
    QStringList cipherTexts;
    // The other non-empty values met on the way (a plain "admin", a short
    // hex "00aa11bb"): no key decrypts them, so they say nothing of one.
    int otherValues = 0;

    // Read from the database the connection is open on, until limit cipher
    // texts are found. Empty when it holds none, and when they cannot be read.
    static StoredCredentials read(const QSharedPointer<CDBConnection> &connection, int limit);
};
