/*
 * Looks up keys in INI text under two sets of rules: a strict one that compares bytes exactly from
 * the first column, and a profile one that trims blanks, ignores case and removes quotes. A lookup
 * loads the whole file, walks its lines to the first matching header, and takes the first matching
 * key before the next header. The free functions read the file again on each call, while
 * ConteudoIni keeps one loaded text and answers from it. A file that cannot be read is passed on
 * as a null text, which leads to the defaults.
 */
#include "support/arquivo_ini.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/copia_arquivo.h"
#include "support/arquivo_ini_linhas.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/texto.h"

namespace zuv::ini {

namespace {

constexpr std::string_view kBrancos = " \t";
constexpr std::string_view kPrefixoChaveSecreta = "Senha";

// Returns a view into the same storage, so it is valid only as long as the text behind it.
std::string_view Aparar(std::string_view texto) {
  const std::size_t inicio = texto.find_first_not_of(kBrancos);
  if (inicio == std::string_view::npos) return {};
  const std::size_t fim = texto.find_last_not_of(kBrancos);
  return texto.substr(inicio, fim - inicio + 1);
}

// Gives a zero character for an empty or blank line, which matches none of the markers it is
// compared with.
char PrimeiroNaoBranco(std::string_view texto) {
  const std::size_t i = texto.find_first_not_of(kBrancos);
  return i == std::string_view::npos ? '\0' : texto[i];
}

// The trimmed name of a Windows-style header line.
std::optional<std::string_view> NomeCabecalhoPerfil(std::string_view casada) {
  // The line "  [ Caixa ] x" gives "Caixa". Without a closing bracket, the rest of the line is the
  // name.
  const std::size_t abre = casada.find_first_not_of(kBrancos);
  if (abre == std::string_view::npos || casada[abre] != '[') return std::nullopt;
  std::string_view nome = casada.substr(abre + 1);
  const std::size_t fecha = nome.find(']');
  if (fecha != std::string_view::npos) nome = nome.substr(0, fecha);
  return Aparar(nome);
}

}  // namespace

// Hands out views into the text being read, which must outlive them. A final line feed does not
// produce an extra empty line: "a\n" is one line, while "a\n\nb" is three.
bool LeitorLinhas::Proxima(Linha& linha) {
  if (resto_.empty()) return false;
  const std::size_t lf = resto_.find('\n');
  std::string_view inteira = resto_.substr(0, lf);
  resto_ = lf == std::string_view::npos ? std::string_view{} : resto_.substr(lf + 1);
  if (!inteira.empty() && inteira.back() == '\r') inteira.remove_suffix(1);
  linha.inteira = inteira;
  // Matching sees the line only up to kTamLinhaIni or the first zero byte. With no zero byte, find
  // returns the largest size_t, so the minimum falls back to the limit.
  linha.casada = inteira.substr(0, std::min(kTamLinhaIni, inteira.find('\0')));
  return true;
}

bool EhCabecalho(Regras regras, std::string_view casada) {
  if (regras == Regras::Estrita) return !casada.empty() && casada[0] == '[';
  return PrimeiroNaoBranco(casada) == '[';
}

bool EhCabecalhoDe(Regras regras, std::string_view casada, std::string_view secao) {
  if (regras == Regras::Estrita) {
    // The size test comes first and keeps the indexing in range. For section "ABC", "[ABC]" and
    // "[ABC]x" match, but "[ABCD]" has 'D' where the bracket must be.
    return casada.size() >= secao.size() + 2 && casada[0] == '[' &&
           casada.substr(1, secao.size()) == secao && casada[secao.size() + 1] == ']';
  }
  const auto nome = NomeCabecalhoPerfil(casada);
  return nome && IgualSemCaixa(*nome, Aparar(secao));
}

std::optional<std::string_view> ValorDaChave(Regras regras, std::string_view casada, std::string_view chave) {
  if (regras == Regras::Estrita) {
    // The equals sign must follow the key directly: "Porta=8" matches, "Porta =8" does not. The
    // value keeps its blanks and quotes.
    if (casada.size() > chave.size() && casada.substr(0, chave.size()) == chave &&
        casada[chave.size()] == '=') {
      return casada.substr(chave.size() + 1);
    }
    return std::nullopt;
  }
  // Comments and headers may contain an equals sign, so they are ruled out before the line is
  // split.
  if (PrimeiroNaoBranco(casada) == ';' || EhCabecalho(regras, casada)) return std::nullopt;
  const std::size_t igual = casada.find('=');
  if (igual == std::string_view::npos) return std::nullopt;
  if (!IgualSemCaixa(Aparar(casada.substr(0, igual)), Aparar(chave))) return std::nullopt;
  std::string_view valor = Aparar(casada.substr(igual + 1));
  // Removes one matching pair of quotes after trimming, so blanks inside the quotes survive. The
  // size test leaves a lone quote as it is.
  if (valor.size() >= 2 && (valor.front() == '"' || valor.front() == '\'') && valor.back() == valor.front()) {
    valor = valor.substr(1, valor.size() - 2);
  }
  return valor;
}

bool EhComentario(Regras regras, std::string_view casada) {
  if (regras == Regras::Estrita) return !casada.empty() && casada[0] == ';';
  return PrimeiroNaoBranco(casada) == ';';
}

// The result points into texto. A key present with nothing after the equals sign gives an empty
// view, not nullopt, and callers treat the two differently.
std::optional<std::string_view> ProcurarValor(Regras regras, std::string_view texto, std::string_view secao,
                                              std::string_view chave) {
  LeitorLinhas leitor(texto);
  Linha linha;
  bool na_secao = false;
  while (leitor.Proxima(linha)) {
    if (!na_secao) {
      na_secao = EhCabecalhoDe(regras, linha.casada, secao);
      continue;
    }
    if (EhCabecalho(regras, linha.casada)) return std::nullopt;  // only the first header counts
    if (auto valor = ValorDaChave(regras, linha.casada, chave)) return valor;
  }
  return std::nullopt;
}

// Returns 0 or an errno value, with texto empty on failure. estado is filled before the type and
// size checks, so a caller has it even for a directory or an oversized file.
int LerArquivoInteiro(const std::string& arquivo, std::string& texto, struct stat* estado) {
  texto.clear();
  // O_NONBLOCK: a FIFO in place of the file must not block the open.
  DescritorArquivo arq(open(arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!arq.Valido()) return errno;
  struct stat info {};
  if (fstat(arq.Fd(), &info) != 0) return errno;
  if (estado != nullptr) *estado = info;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  if (static_cast<std::uintmax_t>(info.st_size) > kTamMaximoArquivoIni) return EFBIG;
  texto.reserve(static_cast<std::size_t>(info.st_size));
  // The limit is passed again because the file may grow after fstat.
  const int erro = LerAteFim(arq.Fd(), texto, kTamMaximoArquivoIni);
  if (erro != 0) texto.clear();
  return erro;
}

// Tells the logging below which values to hide; the prefix is compared without regard to case.
bool ChaveSecreta(std::string_view chave) { return ComecaSemCaixa(chave, kPrefixoChaveSecreta); }

}  // namespace zuv::ini

namespace {

using zuv::ini::Regras;

const char* Nulo(const char* texto) { return texto != nullptr ? texto : "(null)"; }


// The strict GetPrivateProfileString over a text; texto nullptr = no file.
int TextoEstrito(const std::string* texto, const char* secao, const char* chave, const char* padrao, char* buf,
                 int tam, const char* arquivo) {
  GravarLog(7, "  GetPrivateProfileString(%s, %s, %d, %s)\n", Nulo(secao), Nulo(chave), tam, Nulo(arquivo));
  int n = 0;
  // Without a usable buffer nothing is searched or copied, and the result is 0.
  if (buf != nullptr && tam > 0) {
    buf[0] = '\0';
    std::optional<std::string_view> valor;
    if (texto != nullptr && secao != nullptr && chave != nullptr) {
      valor = zuv::ini::ProcurarValor(Regras::Estrita, *texto, secao, chave);
    }
    // An empty value counts as missing, so "Porta=" yields the default here, whereas TextoPerfil
    // returns it as empty.
    if (valor && !valor->empty()) {
      n = CopiarTextoCortado(buf, tam, *valor);
    } else if (chave != nullptr && padrao != nullptr) {
      n = CopiarTextoCortado(buf, tam, padrao);
    }
  }
  const bool secreta = chave != nullptr && zuv::ini::ChaveSecreta(chave);
  GravarLog(7, "  Retornou(%s, %d)\n", secreta ? "***" : (buf != nullptr && tam > 0 ? buf : ""), n);
  return n;
}

int InteiroEstrito(const std::string* texto, const char* secao, const char* chave, int padrao,
                   const char* arquivo) {
  GravarLog(7, "  GetPrivateProfileInt(%s, %s, %s)\n", Nulo(secao), Nulo(chave), Nulo(arquivo));
  char buf[kTamBufferInteiroIni];
  // The null default makes n positive only when a value was really found. That value goes through
  // atoi, so "12abc" gives 12 and "abc" gives 0, not padrao.
  const int n = TextoEstrito(texto, secao, chave, nullptr, buf, sizeof buf, arquivo);
  const int resultado = n > 0 ? std::atoi(buf) : padrao;
  GravarLog(7, "  Retornou(%d)\n", resultado);
  return resultado;
}

std::string TextoPerfil(const std::string* texto, std::string_view secao, std::string_view chave,
                        std::string_view padrao) {
  if (texto != nullptr) {
    // Copied into a string because the view points into a text that the caller may be about to
    // destroy.
    if (auto valor = zuv::ini::ProcurarValor(Regras::Perfil, *texto, secao, chave)) return std::string(*valor);
  }
  return std::string(padrao);
}

// Reads an optional sign and then digits up to the first other character: "15 min" gives 15, and a
// value without leading digits gives 0. The default is for a missing, empty or out-of-range value.
int InteiroPerfil(const std::string* texto, std::string_view secao, std::string_view chave, int padrao) {
  if (texto == nullptr) return padrao;
  const auto valor = zuv::ini::ProcurarValor(Regras::Perfil, *texto, secao, chave);
  if (!valor || valor->empty()) return padrao;
  std::size_t i = 0;
  bool negativo = false;
  if ((*valor)[0] == '+' || (*valor)[0] == '-') {
    negativo = (*valor)[0] == '-';
    i = 1;
  }
  long long numero = 0;
  for (; i < valor->size() && (*valor)[i] >= '0' && (*valor)[i] <= '9'; ++i) {
    numero = numero * 10 + ((*valor)[i] - '0');
    // Checking on each digit keeps numero far from overflowing. INT_MAX + 1 is let through because
    // it is valid with a minus sign: "-2147483648" is accepted, and "2147483648" is refused by the
    // range test after the loop.
    if (numero > static_cast<long long>(INT_MAX) + 1) return padrao;
  }
  if (negativo) numero = -numero;
  if (numero > INT_MAX || numero < INT_MIN) return padrao;
  return static_cast<int>(numero);
}

}  // namespace

int GetPrivateProfileString(const char* secao, const char* chave, const char* padrao, char* buf, int tam,
                            const char* arquivo) {
  std::string texto;
  // A null name or a failed read gives a null text below, so the caller sees the default and not
  // the reason.
  const bool lido = arquivo != nullptr && zuv::ini::LerArquivoInteiro(arquivo, texto, nullptr) == 0;
  return TextoEstrito(lido ? &texto : nullptr, secao, chave, padrao, buf, tam, arquivo);
}

int GetPrivateProfileInt(const char* secao, const char* chave, int padrao, const char* arquivo) {
  std::string texto;
  const bool lido = arquivo != nullptr && zuv::ini::LerArquivoInteiro(arquivo, texto, nullptr) == 0;
  return InteiroEstrito(lido ? &texto : nullptr, secao, chave, padrao, arquivo);
}

std::string LerTextoPerfil(std::string_view secao, std::string_view chave, std::string_view padrao,
                           const std::string& arquivo) {
  std::string texto;
  const bool lido = zuv::ini::LerArquivoInteiro(arquivo, texto, nullptr) == 0;
  return TextoPerfil(lido ? &texto : nullptr, secao, chave, padrao);
}

int LerInteiroPerfil(std::string_view secao, std::string_view chave, int padrao, const std::string& arquivo) {
  std::string texto;
  const bool lido = zuv::ini::LerArquivoInteiro(arquivo, texto, nullptr) == 0;
  return InteiroPerfil(lido ? &texto : nullptr, secao, chave, padrao);
}

// Takes a text already in memory and reads no file; the name is used for the log lines of the
// strict lookups.
ConteudoIni::ConteudoIni(std::string texto, std::string arquivo)
    : texto_(std::move(texto)), arquivo_(std::move(arquivo)), existe_(true) {}

// Does not fail itself: the error goes to erro when given, and existe_ stays false so that later
// lookups return defaults. An empty file does exist, and its lookups find no key.
ConteudoIni ConteudoIni::Ler(const std::string& arquivo, struct stat* estado, int* erro) {
  ConteudoIni conteudo;
  conteudo.arquivo_ = arquivo;
  const int resultado = zuv::ini::LerArquivoInteiro(arquivo, conteudo.texto_, estado);
  conteudo.existe_ = resultado == 0;
  if (erro != nullptr) *erro = resultado;
  return conteudo;
}

// Answers from the text held in memory, so changes made to the file after loading are not seen.
int ConteudoIni::GetPrivateProfileString(const char* secao, const char* chave, const char* padrao, char* buf,
                                         int tam) const {
  return TextoEstrito(existe_ ? &texto_ : nullptr, secao, chave, padrao, buf, tam, arquivo_.c_str());
}

int ConteudoIni::GetPrivateProfileInt(const char* secao, const char* chave, int padrao) const {
  return InteiroEstrito(existe_ ? &texto_ : nullptr, secao, chave, padrao, arquivo_.c_str());
}

std::string ConteudoIni::LerTextoPerfil(std::string_view secao, std::string_view chave,
                                        std::string_view padrao) const {
  return TextoPerfil(existe_ ? &texto_ : nullptr, secao, chave, padrao);
}

// Shares its conversion with the free LerInteiroPerfil, so both give the same number for the same
// text.
int ConteudoIni::LerInteiroPerfil(std::string_view secao, std::string_view chave, int padrao) const {
  return InteiroPerfil(existe_ ? &texto_ : nullptr, secao, chave, padrao);
}
