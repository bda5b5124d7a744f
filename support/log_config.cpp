// The log's settings: numbers as atomics, texts behind a small lock and read
// through copies, so a writer never follows a text that is being replaced.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/partes_caminho.h"
#include "support/log.h"
#include "support/log_interno.h"

std::atomic<std::int16_t> NivelLog{0};
std::atomic<std::int64_t> TamanhoMaximoLog{0};
std::atomic<std::int32_t> ReportarEventLog{0};

namespace {

constexpr const char* kPastaLogAlternativa = "/var/tmp";

struct TextosLog {
  std::string nome_arquivo;
  std::string pasta_backup;
  std::string nome_programa;
  bool programa_definido = false;
  std::string pasta_alternativa = kPastaLogAlternativa;
};

std::mutex& TravaTextos() {
  static auto* trava = new std::mutex;  // outlives every thread that logs at exit
  return *trava;
}

TextosLog& Textos() {
  // Never freed, like the lock, so a thread that logs during exit still finds it. Hold
  // TravaTextos() for as long as the returned reference is in use.
  static auto* textos = new TextosLog;
  return *textos;
}

// Goes up with each change of nome_arquivo, inside the lock and after the text is written. The
// release order pairs with the acquire in VersaoNomeArquivoLog, so noticing a new name costs one
// atomic read instead of a lock and a copy.
std::atomic<std::uint64_t> versao_nome{0};

bool EhPasta(const std::string& caminho) {
  struct stat info {};
  return !caminho.empty() && stat(caminho.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string NomeArquivoLog() {
  std::lock_guard<std::mutex> trava(TravaTextos());
  return Textos().nome_arquivo;
}

void DefinirNomeArquivoLog(std::string_view nome) {
  // Cut before the comparison below: setting the same overlong name twice then compares equal and
  // leaves versao_nome alone.
  nome = nome.substr(0, kTamNomeArquivoLog - 1);
  std::lock_guard<std::mutex> trava(TravaTextos());
  if (Textos().nome_arquivo != nome) {
    Textos().nome_arquivo.assign(nome);
    versao_nome.fetch_add(1, std::memory_order_release);
  }
}

std::string PastaBackupLog() {
  std::lock_guard<std::mutex> trava(TravaTextos());
  return Textos().pasta_backup;
}

void DefinirPastaBackupLog(std::string_view pasta) {
  std::lock_guard<std::mutex> trava(TravaTextos());
  Textos().pasta_backup.assign(pasta);
}

std::string NomePrograma() {
  std::lock_guard<std::mutex> trava(TravaTextos());
  // A flag and not a test for empty text, so an empty name can be set on purpose and is then
  // returned as such.
  if (!Textos().programa_definido) return program_invocation_short_name;
  return Textos().nome_programa;
}

void DefinirNomePrograma(std::string_view nome) {
  std::lock_guard<std::mutex> trava(TravaTextos());
  Textos().nome_programa.assign(nome);
  Textos().programa_definido = true;
}

void DefinirPastaLogAlternativa(std::string_view pasta) {
  std::lock_guard<std::mutex> trava(TravaTextos());
  Textos().pasta_alternativa.assign(pasta);
}

namespace log_interno {

std::uint64_t VersaoNomeArquivoLog() { return versao_nome.load(std::memory_order_acquire); }

std::string PastaLogAlternativa() {
  std::lock_guard<std::mutex> trava(TravaTextos());
  return Textos().pasta_alternativa;
}

void ReiniciarConfiguracaoLog() {
  NivelLog.store(0);
  TamanhoMaximoLog.store(0);
  ReportarEventLog.store(0);
  std::lock_guard<std::mutex> trava(TravaTextos());
  Textos() = TextosLog{};
  // Raised and not zeroed, even when the name was already empty, so a version noted before the
  // reset does not match afterwards.
  versao_nome.fetch_add(1, std::memory_order_release);
}

std::string FonteEventos(std::string_view programa) {
  programa = NomeBase(programa);
  // "prog.v2.exe" gives "prog.v2". A dot at position 0 does not count, so ".perfil" stays whole
  // instead of becoming empty.
  auto ponto = programa.find_last_of('.');
  if (ponto != std::string_view::npos && ponto > 0) programa = programa.substr(0, ponto);
  return std::string(programa.substr(0, kTamNomeFonte));
}

std::string PastaLog() {
  if (const char* dirlog = std::getenv("DIRLOG"); dirlog != nullptr && dirlog[0] != '\0') {
    return dirlog;
  }
  // Works on a copy, so the stat in EhPasta runs without the lock held. Only this folder is
  // checked for existence; DIRLOG and TMPDIR are returned as they stand when not empty.
  std::string alternativa = PastaLogAlternativa();
  if (EhPasta(alternativa)) return alternativa;
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] != '\0') return tmp;
  return P_tmpdir;
}

}  // namespace log_interno
