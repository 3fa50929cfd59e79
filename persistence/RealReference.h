#pragma once

#include "persistence/CHIntent.h"

// A reference member whose link row was never read still holds the class
// structure's empty default object (class name "CHIntent", no members).
// Such a member, like one holding no object at all, is no reference: it is
// neither converted nor written, and its column gets empty text.
inline bool isRealReference(const HSharedPtr &object)
{
    return object && !object->isEmptyDefault();
}
