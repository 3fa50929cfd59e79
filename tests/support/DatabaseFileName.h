#pragma once

#include <string>

// A database's path from its version folder on ("7_6_2_0/zorva.pdb"): the
// name the test builds of the tool log, so that logs of two workspaces
// compare equal. Header-only: those builds link no test library.
inline std::string databaseFileName(const char *path)
{
    const std::string text(path ? path : "");
    const std::size_t last = text.find_last_of('/');
    if (last == std::string::npos || last == 0)
        return text;
    const std::size_t folder = text.find_last_of('/', last - 1);
    return folder == std::string::npos ? text : text.substr(folder + 1);
}
