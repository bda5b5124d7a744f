// Who holds a file open: a scan of the open descriptors of every process
// under the /proc root, in place of the outside handle-listing tool. Used to
// name the holder in the log when a move or a removal fails.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Bound of the collected output, as the tool's read buffer was.
inline constexpr std::size_t kTamSaidaHandle = 1000000;

// Scans <proc root>/<pid>/fd for descriptors whose target contains caminho
// (runs of "/" and "\" reduced to one "/", made absolute; a name that resolves
// is matched by its real path). Each such descriptor is one output line
// "<command> pid: <pid> fd <n>: <target>", logged at level 3 as
// "%s %s HANDLE: %s"; with flag 1 also at level 1 as "E#C5712: Encontrou %s em
// %s". Returns 1 when the scan ran (whatever it found), 0 when the /proc root
// cannot be read (E#C5703 logged). Any thread may call; calls may overlap.
int ExecutarHandle(std::string_view uf, std::string_view tipo, const std::string& caminho, int flag);

// One open descriptor found by the scan.
struct DescritorAberto {
  std::string pasta_processo;  // <proc root>/<pid>
  const char* pid;
  const char* fd;
  std::string alvo;            // the link's target, as the kernel shows it
};

// Calls visita for every descriptor under <proc root>/*/fd until it returns
// false. True when every process's descriptors could be read (a process that
// ended meanwhile does not count); false when some could not, or the root
// itself cannot be read, so a search that found nothing is not an answer.
bool PercorrerDescritoresAbertos(const std::function<bool(const DescritorAberto&)>& visita);

// The access mode (O_RDONLY, O_WRONLY or O_RDWR) of the descriptor, from its
// fdinfo; -1 when it cannot be read.
int ModoAcessoDescritor(const DescritorAberto& descritor);

// There is no separate tool process to end: traces and returns.
void CancelarHandle64();

// The path as passed to the scan: separators reduced to single "/".
std::string NormalizarCaminhoHandle(std::string_view caminho);

// The /proc root of the scan ("/proc" by default); empty restores it. For tests.
void DefinirRaizProcHandle(const std::string& raiz);
