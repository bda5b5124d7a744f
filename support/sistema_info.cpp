/*
 * Finds out where the program runs and on what machine, and hands the answers to callers as text
 * cut to their buffers. The program path is the shared state: it is read on first need, kept under
 * a mutex, and used for both the folder and the disk serial. User, computer, system text and disk
 * identity come from the current system provider. Failures pass through one reporting routine that
 * fills msg and logs a code, after which a routine gives -1, except that a missing user or
 * computer name does not stop the gathering.
 */
#include "support/sistema_info.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/programa.h"
#include "platform/sistema.h"
#include "platform/texto_erro.h"
#include "support/falha_utilitario.h"
#include "support/log.h"

namespace {

// The program path, read once per process.
struct CaminhoLembrado {
  // Guards both fields below; hold it for any access to them.
  std::mutex mutex;
  std::string raiz_proc{kRaizProc};
  // No value means not read yet, which is different from a path that was read.
  std::optional<std::string> caminho;
};

// A local static is built on first use, and the language makes that first use thread-safe.
CaminhoLembrado& Lembrado() {
  static CaminhoLembrado lembrado;
  return lembrado;
}

// Gives 0 or the error number of the read. A failed read is not remembered, so the next call tries
// again. The caller receives a copy made under the lock, which a later DefinirRaizProcPrograma
// cannot change.
int ObterCaminhoPrograma(std::string& caminho) {
  CaminhoLembrado& l = Lembrado();
  std::lock_guard<std::mutex> trava(l.mutex);
  if (!l.caminho) {
    std::string lido;
    if (int erro = CaminhoPrograma(lido, l.raiz_proc); erro != 0) return erro;
    l.caminho = std::move(lido);
  }
  caminho = *l.caminho;
  return 0;
}

// Reports and gives -1 in one step, so that callers can fail with a single return.
int Falhar(char* msg, int tam, const char* codigo, const std::string& texto) {
  RelatarFalhaUtilitario(msg, tam, 3, codigo, texto);
  return -1;
}

}  // namespace

void DefinirRaizProcPrograma(std::string_view raiz) {
  CaminhoLembrado& l = Lembrado();
  std::lock_guard<std::mutex> trava(l.mutex);
  l.raiz_proc = raiz;
  // Without this the path read under the earlier root would go on being served.
  l.caminho.reset();
}

int AcharCaminhoPrograma(char* buffer, int tamanho, char* msg, int tam, int* comprimento) {
  GravarLog(3, "  AcharCaminhoPrograma(%x, %d, %x, %d, %x)\n", EnderecoTrace(buffer), tamanho,
            EnderecoTrace(msg), tam, EnderecoTrace(comprimento));
  std::string caminho;
  if (ObterCaminhoPrograma(caminho) != 0) {
    return Falhar(msg, tam, "E#C0700", "Não consegue executar GetModuleFileName()!\n");
  }
  struct stat st {};
  // The remembered path may have stopped naming a file since it was read; this catches it.
  if (::stat(caminho.c_str(), &st) != 0) {
    return Falhar(msg, tam, "E#C0703", FormatarTexto("Não consegue executar stat em %s!\n", caminho.c_str()));
  }
  std::string pasta = PastaPrograma(caminho);
  // A folder of just "/" becomes the empty text, with length 0.
  if (!pasta.empty()) pasta.pop_back();  // without its final "/"
  // Too small a buffer is refused instead of receiving a shortened folder. The terminator needs a
  // place: "/opt/zuv" has 8 characters, so tamanho 8 fails and 9 is enough.
  if (buffer == nullptr || tamanho <= 0 || pasta.size() >= static_cast<std::size_t>(tamanho)) {
    return Falhar(msg, tam, "E#C0704", "Espaço insuficiente para fornecer diretório do programa!");
  }
  CopiarTextoCortado(buffer, tamanho, pasta);
  if (comprimento != nullptr) *comprimento = static_cast<int>(pasta.size());
  GravarLog(3, "  retorno AcharCaminhoPrograma: %s\n", pasta.c_str());
  return 0;
}

// The serial belongs to the disk of the program's folder, not to the current folder's. serie may
// be null, and it is written on success alone.
int ObterNumeroSerie(std::uint32_t* serie, char* msg, int tam) {
  GravarLog(3, "  ObterNumeroSerie(%x, %x, %d)\n", EnderecoTrace(serie), EnderecoTrace(msg), tam);
  std::string caminho;
  if (int erro = ObterCaminhoPrograma(caminho); erro != 0) {
    return Falhar(
        msg, tam, "E#C0714",
        FormatarTexto("Não conseguiu obter nome completo do ZUV!\n%s\n", TextoErroSistema(erro).c_str()));
  }
  GravarLog(3, "  ZUV: %s\n", caminho.c_str());
  std::uint32_t numero = 0;
  if (int erro = ProvedorSistemaAtual().ObterIdentidadeDisco(PastaPrograma(caminho), numero); erro != 0) {
    return Falhar(msg, tam, "E#C0715",
                  FormatarTexto("Não conseguiu obter número de série do drive do ZUV!\n%s\n",
                                TextoErroSistema(erro).c_str()));
  }
  GravarLog(3, "  Número de Série do Disco do ZUV: %08x\n", numero);
  if (serie != nullptr) *serie = numero;
  return 0;
}

int InformacoesAdicionais(char* usuario, int tam_usuario, char* computador, int tam_computador, char* sistema,
                          int tam_sistema, char* serie, int tam_serie, char* msg, int tam) {
  GravarLog(3, "  InformacoesAdicionais(%x, %d, %x, %d, %x, %d, %x, %d, %x, %d)\n", EnderecoTrace(usuario),
            tam_usuario, EnderecoTrace(computador), tam_computador, EnderecoTrace(sistema), tam_sistema,
            EnderecoTrace(serie), tam_serie, EnderecoTrace(msg), tam);
  ProvedorSistema& provedor = ProvedorSistemaAtual();
  // All four are blanked before anything can fail, so an early return leaves empty text in the
  // later fields and not what the caller had there.
  CopiarTextoCortado(usuario, tam_usuario, "");
  CopiarTextoCortado(computador, tam_computador, "");
  CopiarTextoCortado(sistema, tam_sistema, "");
  CopiarTextoCortado(serie, tam_serie, "");

  std::string texto;
  if (int erro = provedor.ObterUsuario(texto); erro != 0) {
    // texto is shared by the three queries. Clearing it keeps whatever a failed call left there,
    // or the user name from the step before, out of the output.
    texto.clear();
    RelatarFalhaUtilitario(
        msg, tam, 3, "E#C0711",
        FormatarTexto("Não conseguiu obter nome do usuário!\n%s\n", TextoErroSistema(erro).c_str()));
  }
  GravarLog(3, "  Usuario: %s\n", texto.c_str());
  CopiarTextoCortado(usuario, tam_usuario, texto);

  if (int erro = provedor.ObterComputador(texto); erro != 0) {
    texto.clear();
    RelatarFalhaUtilitario(
        msg, tam, 3, "E#C0712",
        FormatarTexto("Não conseguiu obter nome do computador!\n%s\n", TextoErroSistema(erro).c_str()));
  }
  GravarLog(3, "  Computador: %s\n", texto.c_str());
  CopiarTextoCortado(computador, tam_computador, texto);

  if (int erro = provedor.ObterTextoSistema(texto); erro != 0) {
    // From here a failure ends the routine. The user and computer already copied stay in their
    // buffers, and the serial stays empty.
    return Falhar(msg, tam, "E#C0713",
                  FormatarTexto("Não conseguiu obter a versão do sistema operacional!\n%s\n",
                                TextoErroSistema(erro).c_str()));
  }
  GravarLog(3, "  Sistema Operacional: %s\n", texto.c_str());
  CopiarTextoCortado(sistema, tam_sistema, texto);

  std::uint32_t numero = 0;
  // ObterNumeroSerie has already reported its own failure in msg, so nothing is added here.
  if (ObterNumeroSerie(&numero, msg, tam) != 0) return -1;
  // Padded to eight digits: 0x1a2b becomes "00001a2b", so serie needs 9 bytes to hold it whole.
  CopiarTextoCortado(serie, tam_serie, FormatarTexto("%08x", numero));
  GravarLog(3, "  retorno InformacoesAdicionais: 0\n");
  return 0;
}
