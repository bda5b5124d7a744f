/*
 * Builds a sample of the process's figures from small text files under one root folder, picking
 * values by position or by key. Ler runs four readers in turn, each filling its own fields, and
 * stops at the first that fails; LerBytesPrivados uses the status reader alone. A file or folder
 * that cannot be read gives an errno value and fills falha, while text that does not parse just
 * leaves a figure at 0. The root is the only state kept, so calls do not depend on each other.
 */
#include "platform/amostra_processo.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/copia_arquivo.h"

namespace {

// Field numbers of self/stat (1 is the pid); counting restarts after the
// command name, whose last ")" ends field 2.
constexpr int kCampoStatUtime = 14;
constexpr int kCampoStatStime = 15;
constexpr int kCampoStatInicio = 22;
constexpr int kPrimeiroCampoAposNome = 3;

// Reads a whole /proc file (their sizes show as 0, so read until the end),
// up to kTamMaximoArquivoProc bytes.
int LerArquivoProc(const std::string& caminho, std::string& conteudo) {
  conteudo.clear();
  DescritorArquivo fd(open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valido()) return errno;
  return LerAteFim(fd.Fd(), conteudo, kTamMaximoArquivoProc, ExcessoLeitura::Cortar);
}

// Leading-digits conversion: blanks, then digits; no digits (or a value too
// large) gives 0.
std::int64_t NumeroInicial(std::string_view texto) {
  std::size_t i = 0;
  while (i < texto.size() && (texto[i] == ' ' || texto[i] == '\t')) ++i;
  std::int64_t valor = 0;
  // from_chars does not skip blanks itself, hence the loop above, and it stops at the first
  // character that is not part of the number: "  1234 kB" gives 1234.
  auto [fim, erro] = std::from_chars(texto.data() + i, texto.data() + texto.size(), valor);
  (void)fim;
  return erro == std::errc() ? valor : 0;
}

// The n-th blank-separated token of texto (0 is the first); empty when absent.
std::string_view Token(std::string_view texto, int n) {
  std::size_t i = 0;
  // A run of blanks counts as one separator: in " S  1 77" token 0 is "S" and token 2 is "77".
  for (int atual = 0;; ++atual) {
    while (i < texto.size() && texto[i] == ' ') ++i;
    if (i >= texto.size()) return {};
    std::size_t fim = texto.find(' ', i);
    if (fim == std::string_view::npos) fim = texto.size();
    if (atual == n) return texto.substr(i, fim - i);
    i = fim;
  }
}

}  // namespace

AmostradorProcesso::AmostradorProcesso(std::string raiz) : raiz_(std::move(raiz)) {}

std::string AmostradorProcesso::Caminho(const char* relativo) const {
  return raiz_ + "/" + relativo;
}

// The readers fill a local sample that is copied out only at the end, so a failure leaves the
// caller's amostra as it was.
int AmostradorProcesso::Ler(AmostraProcesso& amostra, FalhaAmostra& falha) const {
  AmostraProcesso nova;
  if (int erro = LerStat(nova, falha)) return erro;
  if (int erro = LerStatus(nova, falha)) return erro;
  if (int erro = ContarDescritores(nova, falha)) return erro;
  if (int erro = LerUptime(nova, falha)) return erro;
  amostra = nova;
  return 0;
}

int AmostradorProcesso::LerStat(AmostraProcesso& amostra, FalhaAmostra& falha) const {
  std::string caminho = Caminho("self/stat");
  std::string conteudo;
  if (int erro = LerArquivoProc(caminho, conteudo)) {
    falha = {caminho, erro};
    return erro;
  }
  // The command name may hold blanks and ")": the fields start after the last one.
  std::size_t fecha = conteudo.rfind(')');
  // Text without a ")" is not a failed reading: the three figures stay 0.
  if (fecha == std::string::npos) return 0;
  std::string_view resto = std::string_view(conteudo).substr(fecha + 1);
  std::size_t fim_linha = resto.find('\n');
  if (fim_linha != std::string_view::npos) resto = resto.substr(0, fim_linha);
  // resto begins at field 3 and Token counts from 0, so the user time is token 14 - 3 = 11, the
  // system time token 12 and the start token 19.
  amostra.tempo_usuario = NumeroInicial(Token(resto, kCampoStatUtime - kPrimeiroCampoAposNome));
  amostra.tempo_sistema = NumeroInicial(Token(resto, kCampoStatStime - kPrimeiroCampoAposNome));
  amostra.inicio = NumeroInicial(Token(resto, kCampoStatInicio - kPrimeiroCampoAposNome));
  return 0;
}

int AmostradorProcesso::LerStatus(AmostraProcesso& amostra, FalhaAmostra& falha) const {
  std::string caminho = Caminho("self/status");
  std::string conteudo;
  if (int erro = LerArquivoProc(caminho, conteudo)) {
    falha = {caminho, erro};
    return erro;
  }
  // Ties each key to the field it fills; a key absent from the file leaves its field at 0.
  const std::pair<std::string_view, std::int64_t*> chaves[] = {
      {"RssAnon", &amostra.rss_anon_kb}, {"VmSwap", &amostra.vm_swap_kb},
      {"VmSize", &amostra.vm_size_kb},   {"VmRSS", &amostra.vm_rss_kb},
      {"Threads", &amostra.threads},
  };
  std::string_view texto(conteudo);
  while (!texto.empty()) {
    std::size_t fim = texto.find('\n');
    std::string_view linha = texto.substr(0, fim);
    // Moves on before the line is examined, so the continue below cannot loop on the same line. A
    // last line without a newline is still read.
    texto = fim == std::string_view::npos ? std::string_view() : texto.substr(fim + 1);
    std::size_t dois_pontos = linha.find(':');
    if (dois_pontos == std::string_view::npos) continue;
    std::string_view chave = linha.substr(0, dois_pontos);
    for (const auto& [nome, destino] : chaves) {
      if (chave == nome) *destino = NumeroInicial(linha.substr(dois_pontos + 1));
    }
  }
  return 0;
}

int AmostradorProcesso::ContarDescritores(AmostraProcesso& amostra, FalhaAmostra& falha) const {
  std::string caminho = Caminho("self/fd");
  // Opened by hand rather than with opendir, because the descriptor's number is needed to leave it
  // out of the count.
  int fd = open(caminho.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    falha = {caminho, errno};
    return falha.erro;
  }
  // Listing the real /proc/self/fd shows the listing's own descriptor too.
  std::string proprio;
  struct statfs fs {};
  // In a fixture tree the listing adds no entry of its own, so an entry that happens to bear this
  // number must still be counted.
  if (fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) proprio = std::to_string(fd);
  // From here on pasta owns fd and closedir closes it; only when this call fails must fd be closed
  // directly.
  DIR* pasta = fdopendir(fd);
  if (pasta == nullptr) {
    falha = {caminho, errno};
    close(fd);
    return falha.erro;
  }
  std::int64_t total = 0;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // has to start at 0.
  errno = 0;
  while (dirent* entrada = readdir(pasta)) {
    std::string_view nome = entrada->d_name;
    if (nome == "." || nome == ".." || nome == proprio) continue;
    ++total;
  }
  // Saved at once, since closedir may change errno.
  int erro = errno;
  closedir(pasta);
  if (erro != 0) {
    falha = {caminho, erro};
    return erro;
  }
  amostra.descritores = total;
  return 0;
}

int AmostradorProcesso::LerUptime(AmostraProcesso& amostra, FalhaAmostra& falha) const {
  std::string caminho = Caminho("uptime");
  std::string conteudo;
  if (int erro = LerArquivoProc(caminho, conteudo)) {
    falha = {caminho, erro};
    return erro;
  }
  // The file holds two figures, as in "350.47 1200.10", and only the first is used.
  std::string_view primeiro = Token(conteudo, 0);
  double valor = 0.0;
  auto [fim, erro] = std::from_chars(primeiro.data(), primeiro.data() + primeiro.size(), valor);
  (void)fim;
  amostra.uptime = erro == std::errc() ? valor : 0.0;
  return 0;
}

int AmostradorProcesso::LerBytesPrivados(std::int64_t& bytes, FalhaAmostra& falha) const {
  AmostraProcesso amostra;
  if (int erro = LerStatus(amostra, falha)) return erro;
  // The figures are in kB: 1000 resident and 24 swapped give 1024 * 1024 = 1048576 bytes.
  bytes = (amostra.rss_anon_kb + amostra.vm_swap_kb) * 1024;
  return 0;
}

int AmostradorProcesso::LerCaminhoPrograma(std::string& caminho, FalhaAmostra& falha) const {
  std::string link = Caminho("self/exe");
  std::vector<char> buf(4096);
  ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0) {
    falha = {link, errno};
    return falha.erro;
  }
  // readlink cuts a long path without an error, so a full buffer may hold only part of it. The
  // longest path accepted is therefore 4095 bytes.
  if (static_cast<std::size_t>(n) >= buf.size()) {
    falha = {link, ENAMETOOLONG};
    return falha.erro;
  }
  // readlink adds no final zero, so the length must come from n.
  caminho.assign(buf.data(), static_cast<std::size_t>(n));
  return 0;
}

long TicksPorSegundo() {
  long ticks = sysconf(_SC_CLK_TCK);
  // The fallback keeps the result positive, so it can be used as a divisor.
  return ticks > 0 ? ticks : 100;
}
