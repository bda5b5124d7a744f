// File primitives that the rest of the system builds on.
#pragma once

#include <string>

// Moves origem to destino without ever replacing an existing file:
// renameat2(RENAME_NOREPLACE); link+unlink where that is not supported; across
// file systems a copy through an O_EXCL temporary in the target's folder,
// fsync'ed, placed with no-replace, and only then the source unlinked.
// Returns 0 or an errno value (EEXIST when destino is taken); a failure leaves
// the source untouched and no temporary file behind.
int MoverSemSubstituir(const std::string& origem, const std::string& destino);

// For tests: makes the first rename of every MoverSemSubstituir fail with erro
// (EINVAL or EXDEV reach the fallbacks); 0 restores the real call.
void ForcarErroRenomear(int erro);
