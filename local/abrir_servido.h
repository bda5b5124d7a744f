// Opening a file named by a request beneath a served folder: the name never
// reaches outside it, whatever it holds.
#pragma once

#include <string>
#include <string_view>

// Opens caminho beneath the open folder pasta, read-only and close-on-exec.
// caminho is split at "/" and "\"; empty and "." parts are skipped; a ".."
// part is refused (EACCES). Every part is opened with O_NOFOLLOW relative to
// the one before (openat), so no symbolic link is followed; every part but
// the last must be a folder and the last a regular file (else EACCES). With
// ignorar_caixa a part that is not found as written is looked up ignoring
// case, as the original file system did. The descriptor, or -1 with errno.
int AbrirAbaixoDe(int pasta, std::string_view caminho, bool ignorar_caixa);

// Opens a folder of our own (the web folder, the history folder) as a
// descriptor for AbrirAbaixoDe; -1 with errno.
int AbrirPastaServida(const std::string& pasta);
