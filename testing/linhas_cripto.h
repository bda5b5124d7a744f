// The records of a scrambled record file (receipts, receipt work files), as
// the tests compare them.
#pragma once

#include <string>
#include <vector>

// Every record of the file, in order. erro is "" when the file opened and was
// read to its end, else the reader's message (the records read before it are
// returned).
std::vector<std::string> LinhasCripto(const std::string& caminho, std::string& erro);
