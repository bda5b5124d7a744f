// The batch packer's use of the packer library, in a unit of its own: the
// binding's header and the parameter tables' header both declare a
// kTamVersaoZuvPack, so no source includes both.
#pragma once

#include <array>
#include <string>

struct PedidoLote {
  std::string lista_arquivos;
  std::string pacote;  // name + ".temp"
  std::string comprovante;
  std::string tipo_documento, descricao_documento, chave_seguranca;
  std::array<std::string, 3> versao_validador;
  std::string uf;
  std::string info_adicional;  // 512 bytes
  std::string tipo_pacote;     // "TEF", "TEF-DIMP", "TEF-PDF", or "RCAD" for the RCAD package
};

// Loads <pasta>/libzuvpack.so for this process and asks its version: 0 with
// versao, else nonzero with the reason in erro.
int CarregarZuvPackLote(const std::string& pasta, std::string& versao, std::string& erro);
void DescarregarZuvPackLote();
// ZuvPackEx with the package password of the kind: 0 made, else the
// library's result with its message (or -1: no library, no kind).
long EmpacotarLote(const PedidoLote& pedido, std::string& mensagem);
// The package password of a kind as EmpacotarLote uses it (null for none).
// Never logged.
const char* SenhaPacoteLote(const std::string& tipo_pacote);
