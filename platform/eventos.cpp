#include "platform/eventos.h"

#include <dlfcn.h>
#include <syslog.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/latin1.h"
#include "platform/programa.h"

namespace {

std::mutex& TravaSyslog() {
  static std::mutex trava;
  return trava;
}

// openlog keeps the pointer it is given: the name must outlive the process's use.
std::string& FonteSyslog() {
  static std::string fonte;
  return fonte;
}

bool syslog_aberto = false;  // guarded by TravaSyslog

std::atomic<DestinoEventos*> destino_atual{nullptr};

// The message file's formatting entry (libzuvmsgs.so, FormatarMensagemEvento).
using FormatadorMensagem = int (*)(unsigned int, const char* const*, int, char*, int);

FormatadorMensagem CarregarFormatador(const std::string& arquivo) {
  static std::mutex trava;  // a leaf: nothing is logged under it
  static std::map<std::string, FormatadorMensagem> carregados;
  std::lock_guard<std::mutex> guarda(trava);
  auto it = carregados.find(arquivo);
  if (it != carregados.end()) return it->second;
  FormatadorMensagem formatador = nullptr;
  if (void* biblioteca = dlopen(arquivo.c_str(), RTLD_NOW | RTLD_LOCAL); biblioteca != nullptr) {
    formatador = reinterpret_cast<FormatadorMensagem>(dlsym(biblioteca, "FormatarMensagemEvento"));
  }
  carregados.emplace(arquivo, formatador);  // a missing file is not tried again
  return formatador;
}

const std::string& ArquivoMensagensPrograma() {
  static const std::string arquivo = [] {
    std::string programa;
    if (CaminhoPrograma(programa) != 0) return std::string();
    return PastaPrograma(programa) + kArquivoMensagensEventos;
  }();
  return arquivo;
}

int Prioridade(TipoEvento tipo) {
  switch (tipo) {
    case TipoEvento::Erro: return LOG_ERR;
    case TipoEvento::Aviso: return LOG_WARNING;
    case TipoEvento::Informacao: return LOG_INFO;
  }
  return LOG_INFO;
}

}  // namespace

int DestinoSyslog::Registrar(const std::string& fonte) {
  std::lock_guard<std::mutex> trava(TravaSyslog());
  if (!syslog_aberto) {
    FonteSyslog() = Latin12Utf8(fonte);
    openlog(FonteSyslog().c_str(), LOG_PID, LOG_DAEMON);
    syslog_aberto = true;
  }
  return 0;
}

std::string FormatarTextoEvento(const std::string& arquivo, std::uint32_t id, const std::string& texto) {
  FormatadorMensagem formatar = arquivo.empty() ? nullptr : CarregarFormatador(arquivo);
  if (formatar == nullptr) return texto;
  const char* insercoes[] = {texto.c_str()};
  const int tamanho = formatar(id, insercoes, 1, nullptr, 0);
  if (tamanho < 0) return texto;
  std::string saida(static_cast<std::size_t>(tamanho) + 1, '\0');
  if (formatar(id, insercoes, 1, saida.data(), tamanho + 1) != tamanho) return texto;
  saida.resize(static_cast<std::size_t>(tamanho));
  return saida;
}

int DestinoSyslog::Reportar(TipoEvento tipo, std::uint32_t id, const std::string& texto) {
  std::string formatado = FormatarTextoEvento(ArquivoMensagensPrograma(), id, texto);
  // A syslog record is one line: its end stands for the message's last line break.
  while (!formatado.empty() && (formatado.back() == '\n' || formatado.back() == '\r')) formatado.pop_back();
  std::string utf8 = Latin12Utf8(formatado);
  syslog(Prioridade(tipo), "%s", utf8.c_str());
  return 0;
}

// The connection stays open: openlog is done once per process.
int DestinoSyslog::Liberar() { return 0; }

DestinoEventos& DestinoEventosAtual() {
  static DestinoSyslog padrao;
  DestinoEventos* d = destino_atual.load(std::memory_order_acquire);
  return d != nullptr ? *d : padrao;
}

void DefinirDestinoEventos(DestinoEventos* destino) {
  destino_atual.store(destino, std::memory_order_release);
}
