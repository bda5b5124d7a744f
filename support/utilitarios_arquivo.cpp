/*
 * Reads one process-wide text file line by line, and copies, moves and measures files by name. The
 * reader routines share a single stream behind a mutex: opening stores it, reading advances it,
 * and the end of the file, a read error or an explicit close clears it. Copy and move check their
 * names, then hand the work to the platform routines, which give back an errno-style code.
 * Failures are reported and turned into -1 in one helper.
 */
#include "support/utilitarios_arquivo.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/arquivos.h"
#include "platform/copia_arquivo.h"
#include "platform/texto_erro.h"
#include "support/falha_utilitario.h"
#include "support/log.h"

namespace {

// Keeps the low part below 1000000000, so it fits an int whatever the size of the file.
constexpr std::int64_t kDivisorTamanho = 1000000000;

// The one text file of AbrirArquivoBinario and LerRegistroArquivo.
struct ArquivoTexto {
  std::mutex mutex;
  // Null means that no file is open; the reader routines test this and keep no separate flag.
  std::FILE* arquivo = nullptr;
};

// The function-local static is built on first use, and the language makes that construction
// thread-safe.
ArquivoTexto& Texto() {
  static ArquivoTexto texto;
  return texto;
}

int Falhar(char* msg, int tam, const char* codigo, const std::string& texto) {
  RelatarFalhaUtilitario(msg, tam, 3, codigo, texto);
  return -1;
}

// Under the mutex.
void FecharTexto(ArquivoTexto& texto) {
  GravarLog(3, "   Fechando arquivo[%d]\n", texto.arquivo != nullptr ? fileno(texto.arquivo) : -1);
  if (texto.arquivo != nullptr) {
    std::fclose(texto.arquivo);
    texto.arquivo = nullptr;
  }
}

// A null passed to %s is undefined, so traces and messages print an empty text instead.
const char* Nome(const char* nome) { return nome != nullptr ? nome : ""; }

}  // namespace

int AbrirArquivoBinario(const char* nome, char* msg, int tam) {
  GravarLog(3, "  AbrirArquivoBinario(%s, %x, %d)\n", Nome(nome), EnderecoTrace(msg), tam);
  // A missing name is refused before the lock is taken, so a file already open stays open.
  if (nome == nullptr || nome[0] == '\0') {
    return Falhar(msg, tam, "E#C0705", "Faltou informar o nome do arquivo");
  }
  ArquivoTexto& texto = Texto();
  std::lock_guard<std::mutex> trava(texto.mutex);
  // The old file is closed before the new one is tried, so a failed open leaves no file open.
  if (texto.arquivo != nullptr) FecharTexto(texto);
  DescritorArquivo fd;
  int erro = AbrirArquivoRegular(nome, fd);
  std::FILE* arquivo = nullptr;
  if (erro == 0) {
    arquivo = ::fdopen(fd.Fd(), "r");
    if (arquivo == nullptr) {
      erro = errno;
    } else {
      // The stream now owns the descriptor and fclose will close it, so fd has to give it up or it
      // would be closed twice.
      fd.Liberar();
    }
  }
  if (erro != 0) {
    return Falhar(msg, tam, "E#C0706",
                  FormatarTexto("Erro na abertura do arquivo %s\n%s", nome, TextoErroSistema(erro).c_str()));
  }
  texto.arquivo = arquivo;
  GravarLog(3, "   Abriu arquivo[%d]: %s\n", fileno(arquivo), nome);
  return 0;
}

int LerRegistroArquivo(char* buffer, int tamanho, char* msg, int tam, int* comprimento) {
  GravarLog(3, "  LerRegistroArquivo(%x, %d, %x, %d, %x)\n", EnderecoTrace(buffer), tamanho,
            EnderecoTrace(msg), tam, EnderecoTrace(comprimento));
  if (comprimento != nullptr) *comprimento = 0;
  ArquivoTexto& texto = Texto();
  std::lock_guard<std::mutex> trava(texto.mutex);
  if (texto.arquivo == nullptr) {
    return Falhar(msg, tam, "E#C0707", "Arquivo não foi aberto!");
  }
  // A buffer with no room for one character would never reach the end.
  if (buffer == nullptr || tamanho < 2) {
    FecharTexto(texto);
    return Falhar(msg, tam, "E#C0708",
                  FormatarTexto("Erro de leitura: %s", TextoErroSistema(EINVAL).c_str()));
  }
  // Cleared so that a zero after a failed read means no cause was given; EIO is reported then.
  errno = 0;
  // fgets gives null both at the end and on an error; ferror below tells them apart. errno is
  // saved first because closing may change it.
  if (std::fgets(buffer, tamanho, texto.arquivo) == nullptr) {
    int erro = errno;
    buffer[0] = '\0';
    if (std::ferror(texto.arquivo)) {
      FecharTexto(texto);
      return Falhar(msg, tam, "E#C0708",
                    FormatarTexto("Erro de leitura: %s", TextoErroSistema(erro != 0 ? erro : EIO).c_str()));
    }
    // Closing here means that one more read after the end gives -1 with E#C0707, not another 0.
    FecharTexto(texto);
    return 0;
  }
  // "abc\r\n" gives n = 3. An empty line gives length 0 but still returns 1, so callers must tell
  // the end by the return value, not by the length.
  std::size_t n = std::strcspn(buffer, "\r\n");
  buffer[n] = '\0';
  if (comprimento != nullptr) *comprimento = static_cast<int>(n);
  return 1;
}

int FecharArquivoBinario(void) {
  GravarLog(3, "  FecharArquivoBinario()\n");
  ArquivoTexto& texto = Texto();
  std::lock_guard<std::mutex> trava(texto.mutex);
  FecharTexto(texto);
  return 0;
}

int CopiarArquivo(const char* origem, const char* destino, int falhar_se_existe, char* msg, int tam) {
  GravarLog(3, "  CopiarArquivo(%s, %s, %d, %x, %d)\n", Nome(origem), Nome(destino), falhar_se_existe,
            EnderecoTrace(msg), tam);
  // The code reported when either name is null or empty, in which case no copy is tried.
  int erro = ENOENT;
  if (origem != nullptr && destino != nullptr && origem[0] != '\0' && destino[0] != '\0') {
    // The flag is inverted: falhar_se_existe 0 passes true, which permits replacing the target.
    erro = CopiarViaTemporario(origem, destino, falhar_se_existe == 0);
  }
  if (erro != 0) {
    return Falhar(msg, tam, "E#C0710",
                  FormatarTexto("Não conseguiu copiar arquivo %s para %s!\n%s\n", Nome(origem), Nome(destino),
                                TextoErroSistema(erro).c_str()));
  }
  GravarLog(3, "  retorno CopiarArquivo: 0\n");
  return 0;
}

int MoverArquivo(const char* origem, const char* destino, char* msg, int tam) {
  GravarLog(3, "  MoverArquivo(%s, %s, %x, %d)\n", Nome(origem), Nome(destino), EnderecoTrace(msg), tam);
  int erro = ENOENT;
  if (origem != nullptr && destino != nullptr && origem[0] != '\0' && destino[0] != '\0') {
    erro = MoverSemSubstituir(origem, destino);
  }
  if (erro != 0) {
    return Falhar(msg, tam, "E#C0709",
                  FormatarTexto("Não conseguiu mover arquivo %s para %s!\n%s\n", Nome(origem), Nome(destino),
                                TextoErroSistema(erro).c_str()));
  }
  GravarLog(3, "  retorno MoverArquivo: 0\n");
  return 0;
}

int ObterTamanhoArquivo(const char* nome, int* mais, int* menos, char* msg, int tam) {
  GravarLog(3, "  ObterTamanhoArquivo(%s, %x, %x, %x, %d)\n", Nome(nome), EnderecoTrace(mais),
            EnderecoTrace(menos), EnderecoTrace(msg), tam);
  struct stat st {};
  if (nome == nullptr || nome[0] == '\0' || ::stat(nome, &st) != 0) {
    return Falhar(msg, tam, "E#C0716", FormatarTexto("Não consegue executar stat em %s!\n", Nome(nome)));
  }
  auto tamanho = static_cast<std::int64_t>(st.st_size);
  // A size of 2500000007 gives mais 2 and menos 7, traced as 000000007; callers joining the two as
  // text must pad menos to nine digits.
  int parte_alta = static_cast<int>(tamanho / kDivisorTamanho);
  int parte_baixa = static_cast<int>(tamanho % kDivisorTamanho);
  // Either output may be null when the caller does not want it; on failure neither is written.
  if (mais != nullptr) *mais = parte_alta;
  if (menos != nullptr) *menos = parte_baixa;
  GravarLog(3, "  retornou ObterTamanhoArquivo: Mais: %d Menos: %09d\n", parte_alta, parte_baixa);
  return 0;
}
