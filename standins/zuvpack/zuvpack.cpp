// The packer library's two entries. Packages are AES-256 zip files (see
// pacote_zip.h); arguments 4 to 12 go, but for the description and the
// security key, into the archive comment.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "standins/zuvpack/lista_pacote.h"
#include "standins/zuvpack/pacote_zip.h"
#include "support/exportar.h"
#include "transmitter/empacotador/entradas_zuvpack.h"

namespace {

// The message buffer, always terminated; a null buffer or a size below 1 gets nothing.
void CopiarMensagem(const std::string& texto, char* msg, int tam_msg) {
  if (msg == nullptr || tam_msg <= 0) return;
  const std::size_t n = std::min(texto.size(), static_cast<std::size_t>(tam_msg) - 1);
  std::memcpy(msg, texto.data(), n);
  msg[n] = '\0';
}

std::string Texto(const char* t) { return t != nullptr ? std::string(t) : std::string(); }

}  // namespace

ZUV_EXPORTAR long VersaoZuvPack(char* versao, char* msg, int tam_msg) {
  static_assert(sizeof(ZUV_VERSAO_ZUVPACK) <= kTamVersaoZuvPack);
  CopiarMensagem("", msg, tam_msg);
  if (versao == nullptr) {
    CopiarMensagem("VersaoZuvPack: o buffer da versão é nulo.", msg, tam_msg);
    return 1;
  }
  std::memcpy(versao, ZUV_VERSAO_ZUVPACK, sizeof(ZUV_VERSAO_ZUVPACK));
  return 0;
}

ZUV_EXPORTAR long ZuvPackEx(const char* lista_arquivos, const char* pacote, const char* comprovante,
                            const char* classe, const char* tipo_documento,
                            const char* descricao_documento, const char* chave_seguranca,
                            const char* codigo, const char* versao1, const char* versao2,
                            const char* versao3, const char* uf, const char* info_adicional,
                            const char* senha, char* msg, int tam_msg) {
  static_assert(std::is_same_v<decltype(&ZuvPackEx), FuncaoZuvPackEx>);
  static_assert(std::is_same_v<decltype(&VersaoZuvPack), FuncaoVersaoZuvPack>);
  // Neither is stored: the description is the parameter file's, the key a secret.
  (void)descricao_documento;
  (void)chave_seguranca;
  CopiarMensagem("", msg, tam_msg);
  try {
    std::string erro;
    ConteudoPacote conteudo;
    if (!LerListaPacote(Texto(lista_arquivos), conteudo.arquivos, erro)) {
      CopiarMensagem(erro, msg, tam_msg);
      return 1;
    }
    conteudo.comprovante = Texto(comprovante);
    if (info_adicional != nullptr) {
      conteudo.info_adicional.assign(info_adicional,
                                     strnlen(info_adicional, kTamInfoAdicionalPacote));
    }
    conteudo.comentario = Texto(classe) + ";" + Texto(tipo_documento) + ";" + Texto(codigo) + ";" +
                          Texto(versao1) + "." + Texto(versao2) + "." + Texto(versao3) + ";" +
                          Texto(uf);
    const int r = GravarPacoteZip(Texto(pacote), conteudo, Texto(senha), erro);
    CopiarMensagem(erro, msg, tam_msg);
    return r;
  } catch (const std::exception& e) {
    CopiarMensagem(std::string("Falha inesperada no empacotamento: ") + e.what(), msg, tam_msg);
  } catch (...) {
    CopiarMensagem("Falha inesperada no empacotamento.", msg, tam_msg);
  }
  return 9;
}
