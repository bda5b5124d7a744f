// Latin-1 stays in memory, files, logs and pipes; only what leaves for a
// human-facing sink (syslog, standard error of message boxes) becomes UTF-8.
#pragma once

#include <string>
#include <string_view>

std::string Latin12Utf8(std::string_view latin1);
