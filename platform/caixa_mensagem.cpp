/*
 * Sends each box to the exhibitor held in one atomic pointer or, while that is null, to standard
 * error and then the current event destination; the pointer is read once per box, so replacing the
 * exhibitor does not redirect a box already under way.
 */
#include "platform/caixa_mensagem.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/copia_arquivo.h"
#include "platform/eventos.h"
#include "platform/latin1.h"

namespace {

std::atomic<ExibidorCaixas*> exibidor_atual{nullptr};

}  // namespace

void ExibirCaixaPadrao(std::string_view titulo, std::string_view texto, TipoCaixa tipo) {
  std::string saida = Latin12Utf8(texto);
  // The empty test comes first because back() on an empty string is undefined; an empty text still
  // prints one line feed.
  if (saida.empty() || saida.back() != '\n') saida += '\n';
  // Standard error gone: the event report still follows. The plain write,
  // not the file seam: this is no file of ours.
  GravarTudoCom(::write, STDERR_FILENO, saida.data(), saida.size());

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
