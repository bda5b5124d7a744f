// The probe of a dropped or waiting document: can it be opened and locked
// exclusively now? Writers of dropped files hold an flock or a POSIX/OFD lock
// while they write, which makes the probe fail; the file is then tried again
// on a later pass.
#pragma once

#include <string>
#include <string_view>

// Opens caminho for reading (O_NOFOLLOW, a regular file only, close-on-exec),
// takes flock(LOCK_EX|LOCK_NB) and checks that no fcntl lock covers bytes 0 to
// 2^32; the probe descriptor is closed before returning. Failures log at
// level 5 "%s %s  Não conseguiu abrir %s: deve estar sendo usado!" or
// "... bloquear ...". Never waits.
bool SondarArquivo(std::string_view uf, std::string_view tipo, const std::string& caminho);
