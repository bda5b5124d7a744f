// The probe of a dropped or waiting document: may it be taken now? A file
// that another process holds locked, or holds open for writing, is in use
// and is tried again on a later pass. Linux writers (cp, scp, most programs)
// neither lock nor keep readers out, so the probe looks for writers itself:
//   1. a read lease, which the kernel refuses while any writer has the file
//      open (the service must own the file or hold CAP_LEASE);
//   2. else the open-file table under /proc/*/fd, looking for a descriptor
//      of the file opened for writing (the file-holder lookup's scan);
//   3. where neither can answer (the lease refused for want of rights, and
//      some processes' descriptors not readable), the file must have stood
//      unchanged for one full pass of the dispatcher.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One pass of the packing dispatcher: a file whose status (size, contents,
// times) has not changed for this long counts as finished when no writer can
// be looked for.
inline constexpr std::int64_t kSegundosPassagemQuieta = 10;

// Opens caminho for reading (O_NOFOLLOW, a regular file only, close-on-exec),
// takes flock(LOCK_EX|LOCK_NB) and checks that no fcntl lock covers bytes 0 to
// 2^32, then looks for writers as above; the probe descriptor is closed
// before returning. A file that cannot be opened, or has a writer, logs at
// level 5 "%s %s  Não conseguiu abrir %s: deve estar sendo usado!"; a locked
// one "%s %s  Não conseguiu bloquear %s: deve estar sendo usado!". Never waits.
bool SondarArquivo(std::string_view uf, std::string_view tipo, const std::string& caminho);

// Which ways of finding writers the probe may use; both by default. For tests,
// which run with rights the service may lack.
struct MeiosSondagem {
  bool arrendamento = true;
  bool tabela_arquivos = true;
};
void DefinirMeiosSondagem(const MeiosSondagem& meios);
