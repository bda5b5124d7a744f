// The log file: opening, the halves under a size limit and the archive folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/arquivos.h"
#include "platform/copia_arquivo.h"
#include "platform/latin1.h"
#include "platform/partes_caminho.h"
#include "platform/processo.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/log_estado.h"
#include "support/log_interno.h"

namespace log_interno {

namespace {
constexpr int kModoArquivoLog = 0640;
}  // namespace

// Both live until the process ends: threads may log during exit.
std::mutex& TravaLog() {
  static auto* trava = new std::mutex;
  return *trava;
}

EstadoLog& Estado() {
  static auto* estado = new EstadoLog;
  return *estado;
}

// TamanhoNoDisco in log.cpp counts one extra byte per line break to match this; the two must
// change together, or the size limit is misjudged.
void AcrescentarCrLf(std::string& saida, std::string_view texto) {
  for (char c : texto) {
    if (c == '\n') saida.push_back('\r');
    saida.push_back(c);
  }
}

// A failed write loses the line: the log has no one to report to.
void EscreverTudo(int fd, const std::string& dados) { GravarTudoCom(::write, fd, dados.data(), dados.size()); }

// Uses e.saida as scratch space, so the caller holds the log's lock and texto must not point into
// e.saida.
void GravarNoArquivo(EstadoLog& e, std::string_view texto) {
  if (e.fd < 0 || texto.empty()) return;
  e.saida.clear();
  AcrescentarCrLf(e.saida, texto);
  EscreverTudo(e.fd, e.saida);
}

std::string Formatar(const char* formato, ...) {
  char texto[1024];
  va_list args;
  va_start(args, formato);
  int n = std::vsnprintf(texto, sizeof texto, formato, args);
  va_end(args);
  if (n < 0) return {};
  // vsnprintf returns the length the whole text would have had: for 1500, only the 1023 bytes that
  // fit are kept.
  return std::string(texto, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof texto - 1));
}

// Standard error is a human-facing sink.
void AvisarErroPadrao(const std::string& texto) {
  // Goes straight to the descriptor because callers hold the log's lock, and GravarLog would try
  // to take it again.
  std::string utf8 = Latin12Utf8(texto);
  EscreverTudo(STDERR_FILENO, utf8);
}

std::string NomeMetade(const EstadoLog& e, int metade) {
  return metade == 0 ? e.nome_aberto : e.nome_segunda;
}

// Opens the current half; esvaziar empties it, else the writing continues at
// its end. A failure is E#C0503 at an opening, E#C0504 in a rotation.
bool AbrirMetade(EstadoLog& e, bool esvaziar, bool na_abertura) {
  std::string caminho = NomeMetade(e, e.metade) + ".LOG";
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  flags |= esvaziar ? O_TRUNC : O_APPEND;
  int fd = open(caminho.c_str(), flags, kModoArquivoLog);
  int erro = errno;
  if (fd >= 0) {
    struct stat info {};
    // Anything but a regular file is refused and reported as EINVAL, since a successful open
    // leaves no useful errno.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fd);
      fd = -1;
      erro = EINVAL;
    } else {
      // Clears O_NONBLOCK after the check but keeps O_APPEND when the half is being continued.
      fcntl(fd, F_SETFL, esvaziar ? 0 : O_APPEND);
    }
  }
  if (fd < 0) {
    if (na_abertura) {
      AvisarErroPadrao(Formatar("E#C0503: %s: Não conseguiu abrir arquivo %s. Erro %d - %s\n",
                                NomePrograma().c_str(), caminho.c_str(), erro,
                                TextoErroSistema(erro).c_str()));
    } else {
      AvisarErroPadrao(Formatar("E#C0504: %s: Não conseguiu abrir arquivo %s\n",
                                NomePrograma().c_str(), caminho.c_str()));
    }
    // At level 0, later lines of levels 1 to 7 go to the memory log instead of a file that could
    // not be opened.
    NivelLog.store(0);
    e.fd = -1;
    return false;
  }
  e.fd = fd;
  return true;
}

void FecharArquivo(EstadoLog& e) {
  if (e.fd >= 0) close(e.fd);
  e.fd = -1;
}

const std::string& NomeFonte(EstadoLog& e) {
  if (e.nome_fonte.empty()) e.nome_fonte = FonteEventos(NomePrograma());
  return e.nome_fonte;
}

// Moves one half into the archive folder; false leaves it in place, and the caller decides what
// becomes of it. The folder may be a symbolic link (stat), but the log file itself may not
// (lstat).
bool ArquivarTravado(EstadoLog& e, int metade) {
  std::string pasta = PastaBackupLog();
  struct stat info {};
  if (pasta.empty() || stat(pasta.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  std::string nome = NomeMetade(e, metade);
  if (nome.empty()) return false;
  std::string arquivo = nome + ".LOG";
  if (lstat(arquivo.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;

  const std::string base(NomeBase(nome));
  // The name carries the time of the file's last write, not the time of archiving.
  std::tm tm = HoraLocal(static_cast<std::int64_t>(info.st_mtime));
  char carimbo[64];
  std::snprintf(carimbo, sizeof carimbo, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  const std::string raiz = JuntarCaminho(pasta, base + "_" + carimbo);
  constexpr int kSufixosArquivo = 99;  // "-00" to "-98" after the bare name
  // The first pass, with i = -1, tries the bare name. Only EEXIST moves on to the next suffix;
  // another error ends the search, as does using up all 100 names.
  for (int i = -1; i < kSufixosArquivo; ++i) {
    std::string alvo = raiz;
    if (i >= 0) alvo += Formatar("-%02d", i);
    alvo += ".LOG";
    int r = MoverSemSubstituir(arquivo, alvo);
    if (r == 0) return true;
    if (r != EEXIST) return false;
  }
  return false;
}

int AbrirTravado(EstadoLog& e) {
  std::int64_t limite = std::max<std::int64_t>(TamanhoMaximoLog.load(), 0);
  std::string nome = NomeArquivoLog();
  // Nothing to do when no opening is pending and both the name and the limit are those in force;
  // going on would empty the current file.
  if (!e.deve_abrir && nome == e.nome_aberto && e.limite_em_vigor == limite) return 0;
  e.deve_abrir = false;
  const std::string& fonte = NomeFonte(e);
  if (nome.empty()) nome = PastaLog() + "/" + fonte + "_" + std::to_string(IdProcesso());
  // Our own first-half name is not suffixed a second time.
  std::string base = e.limite_em_vigor > 0 && nome == e.nome_aberto ? e.base_aberta : nome;
  e.base_aberta = base;
  e.nome_segunda = base;
  nome = base;
  // With a limit, base "x" gives the halves "x_1" and "x_2"; without one, both names stay "x".
  if (limite > 0) {
    e.nome_segunda += "_2";
    nome += "_1";
  }
  e.limite_em_vigor = limite;
  DefinirNomeArquivoLog(nome);
  // The name is read back as stored and its version noted after setting it, so that NomeMudou does
  // not take our own change for a new name.
  e.nome_aberto = NomeArquivoLog();
  e.versao_nome = VersaoNomeArquivoLog();
  FecharArquivo(e);
  // Both halves are archived before AbrirMetade, which truncates the current one.
  ArquivarTravado(e, 0);
  ArquivarTravado(e, 1);
  return AbrirMetade(e, true, true) ? 0 : 1;
}

namespace {

// The version is compared first, so the name is fetched only after it was set again. Setting the
// same name just updates the version and causes no reopening.
bool NomeMudou(EstadoLog& e) {
  std::uint64_t versao = VersaoNomeArquivoLog();
  if (versao == e.versao_nome) return false;
  if (NomeArquivoLog() != e.nome_aberto) return true;
  e.versao_nome = versao;
  return false;
}

}  // namespace

bool AberturaPronta(EstadoLog& e, int nivel) {
  bool precisa = e.deve_abrir || NomeMudou(e) ||
                 (e.limite_em_vigor <= 0 && TamanhoMaximoLog.load() > 0);
  // A line above the current level never opens the file: the opening stays pending, and true lets
  // the line go on to the memory log or the rings. False means the opening failed and the callers
  // drop the line.
  if (!precisa || nivel > NivelLog.load()) return true;
  return AbrirTravado(e) == 0;
}

// Makes room when the current half is full. With limit 1000, a half of 480 bytes and 30 pending
// exceed 500 and bring the writer here. An archived half is simply started again empty; otherwise
// writing passes from the first half to the second, and from then on the second replaces the first
// and is begun anew.
bool RodarTravado(EstadoLog& e) {
  FecharArquivo(e);
  if (ArquivarTravado(e, e.metade)) return AbrirMetade(e, true, false);
  if (e.metade == 0) {
    e.metade = 1;
    return AbrirMetade(e, true, false);
  }
  std::string primeira = e.nome_aberto + ".LOG";
  std::string segunda = e.nome_segunda + ".LOG";
  // The first half must go before the move, which refuses an existing target with EEXIST.
  unlink(primeira.c_str());
  int erro = MoverSemSubstituir(segunda, primeira);
  if (erro == 0) {
    e.falhou_rodizio = false;
    return AbrirMetade(e, true, false);
  }
  // The newest half stays as it is; the next rotation tries again.
  if (!AbrirMetade(e, false, false)) return false;
  // Reported once until a move succeeds: the half stays over its limit, so the following lines try
  // again and would repeat the message.
  if (!e.falhou_rodizio) {
    GravarNoArquivo(e, Formatar("Deu Erro no rename(): %s\n", TextoErroSistema(erro).c_str()));
  }
  e.falhou_rodizio = true;
  return true;
}

}  // namespace log_interno

using namespace log_interno;

int AbrirArquivoLog() {
  // The mutex is not recursive: code already holding it must call AbrirTravado or ArquivarTravado,
  // not these public functions.
  std::lock_guard<std::mutex> trava(TravaLog());
  return AbrirTravado(Estado());
}

int ArquivarLog(int metade) {
  if (metade != 0 && metade != 1) return 0;
  std::lock_guard<std::mutex> trava(TravaLog());
  return ArquivarTravado(Estado(), metade) ? 1 : 0;
}
