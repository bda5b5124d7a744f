// The packer library's two entries. A package is the generic TEF header
// (cabecalho_pacote.h: arguments 4 to 13, the receipt text) in front of an
// AES-256 zip (pacote_zip.h); arguments 4 to 12 go, but for the description
// and the security key, into the archive comment too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/texto_erro.h"
#include "standins/zuvpack/cabecalho_pacote.h"
#include "standins/zuvpack/lista_pacote.h"
#include "standins/zuvpack/pacote_zip.h"
#include "support/exportar.h"
#include "support/entradas_zuvpack.h"

namespace {

// The message buffer, always terminated; a null buffer or a size below 1 gets nothing.
void CopiarMensagem(const std::string& texto, char* msg, int tam_msg) {
  if (msg == nullptr || tam_msg <= 0) return;
  const std::size_t n = std::min(texto.size(), static_cast<std::size_t>(tam_msg) - 1);
  std::memcpy(msg, texto.data(), n);
  msg[n] = '\0';
}

std::string Texto(const char* t) { return t != nullptr ? std::string(t) : std::string(); }

void TrocarTexto(std::string& texto, const std::string& de, const std::string& para) {
  for (std::size_t pos = texto.find(de); !de.empty() && pos != std::string::npos; pos = texto.find(de, pos)) {
    texto.replace(pos, de.size(), para);
    pos += para.size();
  }
}

// The zip body is written beside the package under a name of its own, then
// put behind the header.
int GravarPacote(const std::string& pacote, const ConteudoPacote& conteudo, const std::string& senha,
                 const DadosCabecalhoPacote& dados, std::string& erro) {
  struct stat st {};
  if (lstat(pacote.c_str(), &st) == 0) {
    erro = "O pacote " + pacote + " já existe.";
    return 3;
  }
  std::string corpo = pacote + ".zip.XXXXXX";
  const int fd = mkostemp(corpo.data(), O_CLOEXEC);
  if (fd < 0) {
    erro = "Não conseguiu gravar o pacote " + pacote + ":\n" + TextoErroSistema(errno);
    return 3;
  }
  close(fd);
  // The name only was wanted: the zip is made there anew, and a file left
  // there would be taken for a package that already exists.
  if (unlink(corpo.c_str()) != 0) {
    erro = "Não conseguiu gravar o pacote " + pacote + ":\n" + TextoErroSistema(errno);
    return 3;
  }
  int r = GravarPacoteZip(corpo, conteudo, senha, erro);
  if (r == 0) r = GravarPacoteComCabecalho(pacote, corpo, conteudo.comprovante, dados, erro);
  unlink(corpo.c_str());
  TrocarTexto(erro, corpo, pacote);
  return r;
}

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
  // The description's first 14 characters stand in the header; the key only
  // seeds the header's CRC and is never stored.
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
    DadosCabecalhoPacote dados;
    dados.classe = Texto(classe);
    dados.tipo_documento = Texto(tipo_documento);
    dados.formato = conteudo.arquivos.front().marca;
    dados.descricao = Texto(descricao_documento);
    dados.versao = {Texto(versao1), Texto(versao2), Texto(versao3)};
    dados.uf = Texto(uf);
    dados.codigo = Texto(codigo);
    dados.chave = Texto(chave_seguranca);
    dados.info_adicional = conteudo.info_adicional;
    dados.bloco_a = conteudo.comentario;
    const int r = GravarPacote(Texto(pacote), conteudo, Texto(senha), dados, erro);
    CopiarMensagem(erro, msg, tam_msg);
    return r;
  } catch (const std::exception& e) {
    CopiarMensagem(std::string("Falha inesperada no empacotamento: ") + e.what(), msg, tam_msg);
  } catch (...) {
    CopiarMensagem("Falha inesperada no empacotamento.", msg, tam_msg);
  }
  return 9;
}
