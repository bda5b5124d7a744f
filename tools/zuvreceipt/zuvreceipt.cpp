#include "tools/zuvreceipt/zuvreceipt.h"

#include <vector>

#include "support/arquivo_cripto.h"
#include "support/opcoes.h"

namespace {

int Sintaxe(std::FILE* erros, const char* programa) {
  std::fprintf(erros, "Sintaxe: %s -e <arquivo>\n", programa != nullptr ? programa : "zuvreceipt");
  std::fprintf(erros, "    Onde:\n");
  std::fprintf(erros, "          -e <arq> - Nome do arquivo de comprovante.\n");
  return 1;
}

}  // namespace

int ExecutarZuvReceipt(int argc, char* argv[], std::FILE* saida, std::FILE* erros) {
  EstadoOpcao estado;
  const char* arquivo = nullptr;
  bool alguma = false;
  bool outra = false;
  for (;;) {
    const int opcao = ObterOpcao(estado, argc, argv, "e:?");
    if (opcao == -1) break;
    alguma = true;
    if (opcao == 'e') {
      arquivo = estado.ArgumentoOpcao;
    } else {
      outra = true;  // "-?", a letter not in the list or "-e" without its name
    }
  }
  if (!alguma || outra || arquivo == nullptr) return Sintaxe(erros, argc > 0 ? argv[0] : nullptr);

  char msg[kTamMsgRecibo] = {};
  if (AbrirArquivoCripto(arquivo, msg, sizeof msg) != 0) return 1;
  std::vector<char> buffer(kTamBufferRecibo);
  int comprimento = 0;
  int resultado = 0;
  for (;;) {
    msg[0] = '\0';
    if (LerArquivoCripto(buffer.data(), kTamBufferRecibo, msg, sizeof msg, &comprimento) != 0) {
      // The end of the file leaves msg empty; anything else is a damaged
      // file, which must not pass for a whole receipt.
      if (msg[0] != '\0') {
        std::fprintf(erros, "%s\n", msg);
        resultado = 1;
      }
      break;
    }
    std::fprintf(saida, "%s\n", buffer.data());
  }
  FecharArquivoCripto();
  std::fflush(saida);
  return resultado;
}
