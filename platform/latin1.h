// Latin-1 stays in memory, files, logs and pipes; only what leaves for a
// human-facing sink (syslog, standard error of message boxes, a console
// tool's terminal) becomes UTF-8.
#pragma once

#include <string>
#include <string_view>

std::string Latin12Utf8(std::string_view latin1);

// True when the charset the environment names (LC_ALL, else LC_CTYPE, else
// LANG) is Latin-1: "ISO-8859-1", "ISO8859-1", "iso88591", "latin1".
bool CharsetLatin1(std::string_view localidade);

// For the console tools, at the start of main: standard output and standard
// error, each when it is a terminal whose charset is not Latin-1, become
// streams that write what they are given through Latin12Utf8 (standard
// output line-buffered, standard error unbuffered). A file or a pipe gets the
// bytes as they are.
void ConverterSaidasDeTerminal();
