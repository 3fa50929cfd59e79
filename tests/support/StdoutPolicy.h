#pragma once

#include "db/DatabasePolicy.h"

#include <cstdio>

// A database policy that prints the layer's texts on standard output through
// the C library's stdio, as the tool's console does: for the tests that read
// those texts beside what the record classes print there.
inline DatabasePolicy stdoutPolicy()
{
    DatabasePolicy policy;
    policy.setSink([](const QByteArray &text) { std::fputs(text.constData(), stdout); });
    return policy;
}
