/*
 * Compares version texts and reads the product version out of a version note in an ELF file. The
 * three public readers all end in LerVersaoCaminho, which opens, checks and parses one file;
 * LerVersaoModulo stands in front of it to turn a module name into a path. Failures pass through
 * Falhar, which fills the caller's message, logs it under its code and yields -1. The only state
 * shared between calls is the /proc root, kept behind a mutex. Output buffers are emptied before
 * any work, so a failed call leaves no stale version behind.
 */
#include "support/versoes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/partes_caminho.h"
#include "platform/programa.h"
#include "platform/texto_erro.h"
#include "platform/versao_modulo.h"
#include "support/falha_utilitario.h"
#include "support/log.h"

namespace {

constexpr int kNumerosComparados = 3;

std::mutex trava_raiz;
std::string raiz_proc{kRaizProc};

// Returns a copy made under the lock, so the caller can go on using it while
// DefinirRaizProcVersoes replaces the shared string.
std::string RaizProc() {
  std::lock_guard<std::mutex> trava(trava_raiz);
  return raiz_proc;
}


// A null or zero-sized buffer is left alone; otherwise one byte is enough to make it an empty C
// string.
void Limpar(char* destino, int tam) {
  if (destino && tam > 0) destino[0] = '\0';
}

// Every message reads "<texto> <name> !\n<system error text>". It goes to the
// caller and, behind its code, to the log at level 0.
int Falhar(const char* codigo, const char* texto, const char* nome, int erro, char* msg,
           int tam) {
  // nome must not be null, since it is appended to a std::string. That is why LerVersaoModulo
  // first turns a null module into an empty name.
  std::string mensagem = std::string(texto) + " " + nome + " !\n" + TextoErroSistema(erro);
  CopiarTextoCortado(msg, tam, mensagem);
  GravarLog(0, "%s: %s\n", codigo, mensagem.c_str());
  return -1;
}

// Reads the version of the file at caminho (nome names it in messages).
int LerVersaoCaminho(const std::string& caminho, const char* nome, std::string& versao,
                     char* msg, int tam) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the file type can only be
  // checked once it is open.
  int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return Falhar("E#C2200", "Não achou o arquivo", nome, errno, msg, tam);
  }
  // Closes the descriptor on every return below. It runs after the return expression is evaluated,
  // so the errno passed to Falhar is read before close can change it.
  struct Fechador {
    int fd;
    ~Fechador() { close(fd); }
  } fechador{fd};
  struct stat st;
  // Asks the open descriptor, not the path, so the check applies to the very file that will be
  // read.
  if (fstat(fd, &st) != 0) {
    return Falhar("E#C2200", "Não achou o arquivo", nome, errno, msg, tam);
  }
  if (!S_ISREG(st.st_mode)) {
    // fstat succeeded, so there is no errno to report: a folder gives EISDIR, a device or FIFO
    // gives EINVAL.
    return Falhar("E#C2200", "Não achou o arquivo", nome,
                  S_ISDIR(st.st_mode) ? EISDIR : EINVAL, msg, tam);
  }
  char completo[PATH_MAX];
  if (!realpath(caminho.c_str(), completo)) {
    return Falhar("E#C2201", "Não achou o nome completo do arquivo", nome, errno, msg,
                  tam);
  }
  GravarLog(7, "  Arquivo: %s\n", completo);

  NotaVersao nota;
  int erro = 0;
  // versao is assigned only on Ok. A note without a product version leaves the switch and ends in
  // E#C2205 below.
  switch (LerNotaVersao(fd, nota, erro)) {
    case ResultadoNota::Ok:
      versao = nota.versao_produto;
      return 0;
    case ResultadoNota::NaoElf:
    case ResultadoNota::SemNota:
      return Falhar("E#C2202", "Não conseguiu obter a versão do arquivo", nome, erro, msg,
                    tam);
    case ResultadoNota::Malformada:
    case ResultadoNota::Ilegivel:
      return Falhar("E#C2203", "Não conseguiu obter a versão do arquivo", nome, erro, msg,
                    tam);
    case ResultadoNota::SemEntradas:
      return Falhar("E#C2204", "Não conseguiu obter a lista de linguas´do arquivo", nome,
                    erro, msg, tam);
    case ResultadoNota::SemVersaoProduto:
      break;
  }
  return Falhar("E#C2205", "Não conseguiu obter a versão do arquivo", nome, erro, msg,
                tam);
}

int LerVersaoModulo(const char* modulo, std::string& versao, char* msg, int tam) {
  std::string nome = modulo ? modulo : "";
  // Stopped here because an empty name would otherwise resolve to the program folder itself.
  if (nome.empty()) {
    return Falhar("E#C2200", "Não achou o arquivo", nome.c_str(), ENOENT, msg, tam);
  }
  // Never the search path nor the current folder: a bare name lives in the
  // program folder.
  std::string caminho = nome;
  if (nome.find('/') == std::string::npos) {
    std::string programa;
    if (int erro = CaminhoPrograma(programa, RaizProc()); erro != 0) {
      return Falhar("E#C2200", "Não achou o arquivo", nome.c_str(), erro, msg, tam);
    }
    caminho = PastaPrograma(programa) + nome;
  }
  return LerVersaoCaminho(caminho, nome.c_str(), versao, msg, tam);
}

// Splits at separators, so "2.3.4" gives {2, 3, 4}, "1,,2" gives {1, 2, 0} and ".5" gives {5, 0,
// 0}.
void LerNumeros(const char* texto, long numeros[kNumerosComparados]) {
  char copia[kTamMaxTextoVersao + 1];
  CopiarTextoCortado(copia, sizeof copia, texto ? texto : "");
  for (int i = 0; i < kNumerosComparados; ++i) numeros[i] = 0;
  const char* p = copia;
  for (int i = 0; i < kNumerosComparados; ++i) {
    while (*p == '.' || *p == ',') ++p;
    // The numbers not reached keep the zero set above, which makes "1.2" equal to "1.2.0".
    if (!*p) break;
    const char* inicio = p;
    while (*p && *p != '.' && *p != ',') ++p;
    std::string parte(inicio, p);
    // strtol stops at the first character that is not a digit, so "4b" counts as 4 and "x" as 0; a
    // number too large for long becomes LONG_MAX.
    numeros[i] = std::strtol(parte.c_str(), nullptr, 10);
  }
}

}  // namespace

void DefinirRaizProcVersoes(std::string_view raiz) {
  std::lock_guard<std::mutex> trava(trava_raiz);
  raiz_proc = raiz.empty() ? std::string(kRaizProc) : std::string(raiz);
}

int VerificarVersao(const char* a, const char* b) {
  GravarLog(6, "VerificarVersao(%s, %s)\n", a ? a : "", b ? b : "");
  long na[kNumerosComparados], nb[kNumerosComparados];
  LerNumeros(a, na);
  LerNumeros(b, nb);
  // The first differing number decides and the values compare as numbers, not text: "2.10" is
  // newer than "2.9" because 10 > 9.
  for (int i = 0; i < kNumerosComparados; ++i) {
    if (na[i] > nb[i]) return 1;
    if (na[i] < nb[i]) return -1;
  }
  return 0;
}

int ObterVersaoArquivo(const char* modulo, char* versao, int tam_versao, char* msg, int tam) {
  GravarLog(3, "ObterVersaoArquivo(%s, %x, %d, %x, %d)\n", modulo ? modulo : "(null)",
            EnderecoTrace(versao), tam_versao, EnderecoTrace(msg), tam);
  Limpar(versao, tam_versao);
  Limpar(msg, tam);
  std::string lida;
  if (LerVersaoModulo(modulo, lida, msg, tam) != 0) return -1;
  CopiarTextoCortado(versao, tam_versao, lida);
  return 0;
}

int ObterVersao(char* nome, int tam_nome, char* versao, int tam_versao, char* msg, int tam,
                int* tam_saida) {
  GravarLog(3, "ObterVersao(%x, %d, %x, %d, %x, %d, %x)\n", EnderecoTrace(nome), tam_nome,
            EnderecoTrace(versao), tam_versao, EnderecoTrace(msg), tam, EnderecoTrace(tam_saida));
  Limpar(nome, tam_nome);
  Limpar(versao, tam_versao);
  Limpar(msg, tam);
  if (tam_saida) *tam_saida = 0;
  std::string caminho;
  CaminhoPrograma(caminho, RaizProc());  // only names the program; the image is read below
  std::string base(NomeBase(caminho));
  // The running image, even when an upgrade has replaced the file since.
  std::string lida;
  if (LerVersaoCaminho(RaizProc() + "/self/exe", base.c_str(), lida, msg, tam) != 0) {
    return -1;
  }
  CopiarTextoCortado(nome, tam_nome, base);
  CopiarTextoCortado(versao, tam_versao, lida);
  // Measured on the caller's buffer, so when the version was cut this is the shortened length.
  if (tam_saida) *tam_saida = static_cast<int>(std::strlen(versao ? versao : ""));
  return 0;
}

// Folds the three-way comparison into two answers, which leaves -1 free for a failed read: library
// 2.3.1 against minima 2.3.4 compares as -1 and returns 1, while 2.3.4 or 2.4 returns 0.
int VerificarVersaoDLL(const char* biblioteca, const char* minima, char* versao, int tam_versao,
                       char* msg, int tam) {
  GravarLog(3, "VerificarVersaoDLL(%s, %s, %x, %d, %x, %d)\n",
            biblioteca ? biblioteca : "(null)", minima ? minima : "(null)", EnderecoTrace(versao),
            tam_versao, EnderecoTrace(msg), tam);
  Limpar(versao, tam_versao);
  Limpar(msg, tam);
  std::string lida;
  if (LerVersaoModulo(biblioteca, lida, msg, tam) != 0) return -1;
  CopiarTextoCortado(versao, tam_versao, lida);
  // Compared in full, even where the caller's buffer cut it.
  return VerificarVersao(lida.c_str(), minima) < 0 ? 1 : 0;
}
