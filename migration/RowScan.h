#pragma once

class CDBStatement;

// True when the statement's rows were read to their end: its last step
// finished the statement. A loop over rows ends when next() gives false
// both at the end and when a step fails (an I/O error on a later page, say);
// only this tells a complete read from a cut-off one.
bool rowsReadToEnd(const CDBStatement &statement);
