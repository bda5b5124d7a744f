/*
 * Keeps one packer library for the whole process and makes loading, packing and unloading take
 * turns on one mutex. EmpacotarLote needs an earlier CarregarZuvPackLote that loaded it; after
 * DescarregarZuvPackLote it returns -1 until the next load. The request's kind selects the package
 * type, which in turn selects the password.
 */
#include "transmitter/lote/zuvpack_lote.h"

#include <memory>
#include <mutex>
#include <optional>

#include "transmitter/empacotador/biblioteca_zuvpack.h"

namespace {

std::mutex trava;
std::unique_ptr<BibliotecaZuvPack> biblioteca;

}  // namespace

int CarregarZuvPackLote(const std::string& pasta, std::string& versao, std::string& erro) {
  std::lock_guard<std::mutex> t(trava);
  // A library already held is kept, so a later call with another pasta does not switch it.
  if (biblioteca == nullptr) biblioteca = BibliotecaZuvPack::Carregar(pasta, erro);
  if (biblioteca == nullptr) return -1;
  std::string msg;
  if (biblioteca->ObterVersao(versao, msg) != 0) {
    // The library stays loaded on this path, so EmpacotarLote can still use it after a 1.
    erro = msg;
    return 1;
  }
  return 0;
}

void DescarregarZuvPackLote() {
  std::lock_guard<std::mutex> t(trava);
  biblioteca.reset();
}

namespace {

std::optional<TipoPacote> TipoDoPedido(const std::string& tipo_pacote) {
  if (tipo_pacote == "RCAD") return TipoPacote::RCAD_DE_TEF_DIMP;
  return TipoPacoteDoDocumento(tipo_pacote);
}

}  // namespace

// Needs no lock: it never touches biblioteca.
const char* SenhaPacoteLote(const std::string& tipo_pacote) {
  const auto tipo = TipoDoPedido(tipo_pacote);
  return tipo ? SenhaPacote(*tipo) : nullptr;
}

long EmpacotarLote(const PedidoLote& pedido, std::string& mensagem) {
  std::lock_guard<std::mutex> t(trava);
  const std::optional<TipoPacote> tipo = TipoDoPedido(pedido.tipo_pacote);
  // Checked under the lock, so the library cannot be unloaded before Empacotar returns.
  if (biblioteca == nullptr || !tipo) {
    mensagem = "Biblioteca de empacotamento ou tipo de pacote indisponível: " + pedido.tipo_pacote;
    return -1;
  }
  PedidoPacote p;
  p.lista_arquivos = pedido.lista_arquivos;
  p.pacote = pedido.pacote;
  p.comprovante = pedido.comprovante;
  p.tipo_documento = pedido.tipo_documento;
  p.descricao_documento = pedido.descricao_documento;
  p.chave_seguranca = pedido.chave_seguranca;
  p.versao_validador = pedido.versao_validador;
  p.uf = pedido.uf;
  p.info_adicional = pedido.info_adicional;
  p.senha = SenhaPacote(*tipo);
  return biblioteca->Empacotar(p, mensagem);
}
