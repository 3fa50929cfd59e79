#pragma once

#include <QByteArray>

// What the migration does with the "username" and "password" of migrated
// objects: copy them as they are, or, for versions that stored them in the
// older weak form, re-encrypt them under the product's key.
struct CredentialPolicy
{
    bool reencrypt = false;
    // 64 hexadecimal digits; used only when reencrypt is set.
    QByteArray keyText;
};
