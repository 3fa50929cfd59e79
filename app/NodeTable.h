#pragma once

#include <QString>

#include "migration/ListedNode.h"

// Label of a node type code; "UNKNOWN" for codes not listed.
QString nodeTypeName(int code);
// The table of node addresses and type labels.
void printNodeTable(const ListedNodes &nodes);
