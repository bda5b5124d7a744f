// The history: one Latin-1 line per event for people, in a file per month,
// moved into the backup folder when it reaches its size limit. Service, batch
// children and the local web service append to the same file.
//
// Lock and rotation order, per line: the process mutex; open the monthly
// name (O_APPEND, created 0640); flock(LOCK_EX); reopen when the name no
// longer leads to the locked file (another writer moved it); when full, and
// a limit and a backup folder are set, move it under the lock and begin again
// on the new monthly file; write the whole line; unlock, close, release.
// A failed move is logged (E#C1413) and the line goes to the current file;
// the next line tries again.
//
// Settings (file name, backup folder, limit, computer name) come from the
// configuration snapshot in force at the call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/relogio.h"

inline constexpr std::size_t kMaxMensagemHistorico = 999;

// Formats "dd/mm/yyyy hh:mm:ss.mmm[computer]<=[who][pid.tid]: message\r\n"
// and appends it. who is the computer or UF; the direction stands in for it
// when it is empty. Failures are logged; the caller is not told.
void GravarHistoricoCompacto(std::string_view quem, std::string_view direcao,
                             std::string_view mensagem);

// Appends one formatted line to the monthly file of the current time.
void GravarHistorico(std::string_view linha);

// ---- Parts, exposed for tests ----
std::string FormatarLinhaHistorico(const Instante& quando, std::string_view computador,
                                   std::string_view quem, std::string_view direcao,
                                   std::string_view mensagem, int pid, int tid);
// As GravarHistorico, with the moment that names the monthly file and the
// backup. Returns 0 when the whole line was written, else -1.
int GravarHistoricoEm(std::string_view linha, const Instante& quando);
// Takes the suffix from this program path instead of /proc/self/exe; an
// empty path makes the next line look again. For tests only.
void DefinirProgramaHistorico(std::string_view caminho_programa);
// Replaces write(2) for the history file; nullptr restores it. For tests only.
using EscritaHistorico = ssize_t (*)(int fd, const void* bytes, std::size_t tamanho);
void DefinirEscritaHistorico(EscritaHistorico escrita);
