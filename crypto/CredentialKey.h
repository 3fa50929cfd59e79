#pragma once

#include <QByteArray>
#include <QString>

// Where the credential key comes from: the environment variable
// ZORVA_CREDENTIAL_KEY (its value given by the caller), else the first line of "credential.key" in the tool's
// own directory. Values are trimmed; blank counts as unset.
struct CredentialKey
{
    enum class Status { Absent, Invalid, Valid };
    Status status = Status::Absent;
    QByteArray key; // only when Valid: exactly 64 hex digits
    // Why a key file that exists was not read (not a regular file, too
    // large), for the caller to report; empty otherwise.
    QString warning;
};

extern const char kCredentialKeyVariable[];
extern const char kCredentialKeyFileName[];

// True for exactly 64 hexadecimal digits, either letter case.
bool isValidCredentialKey(const QByteArray &text);
// variableValue: the environment variable's value (empty when unset).
CredentialKey loadCredentialKey(const QString &toolDirectory, const QByteArray &variableValue);
