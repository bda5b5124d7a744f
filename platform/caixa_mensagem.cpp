#include "platform/caixa_mensagem.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/eventos.h"
#include "platform/latin1.h"

namespace {

std::atomic<ExibidorCaixas*> exibidor_atual{nullptr};

void EscreverTudo(int fd, const std::string& bytes) {
  std::size_t feito = 0;
  while (feito < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + feito, bytes.size() - feito);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // standard error gone: the event report still follows
    }
    feito += static_cast<std::size_t>(n);
  }
}

}  // namespace

void ExibirCaixaPadrao(std::string_view titulo, std::string_view texto, TipoCaixa tipo) {
  std::string saida = Latin12Utf8(texto);
  if (saida.empty() || saida.back() != '\n') saida += '\n';
  EscreverTudo(STDERR_FILENO, saida);

  DestinoEventos& destino = DestinoEventosAtual();
  if (destino.Registrar(std::string(titulo)) != 0) return;
  destino.Reportar(tipo == TipoCaixa::Exclamacao ? TipoEvento::Aviso : TipoEvento::Informacao,
                   kIdMensagemEvento, std::string(texto));
  destino.Liberar();
}

void MostrarCaixaMensagem(std::string_view titulo, std::string_view texto, TipoCaixa tipo) {
  ExibidorCaixas* exibidor = exibidor_atual.load(std::memory_order_acquire);
  if (exibidor != nullptr) {
    exibidor->Mostrar(std::string(titulo), std::string(texto), tipo);
    return;
  }
  ExibirCaixaPadrao(titulo, texto, tipo);
}

void DefinirExibidorCaixas(ExibidorCaixas* exibidor) {
  exibidor_atual.store(exibidor, std::memory_order_release);
}
