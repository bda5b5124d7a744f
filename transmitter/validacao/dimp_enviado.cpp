/*
 * Answers whether a file's SHA-256 already appears in a stored receipt. Verificar takes the lock
 * and has LerComprovantes list the folder and pick out receipts not yet read; LerComprovante then
 * reads each one record by record. Protocol, date and time are carried in LeituraComprovante from
 * a header record to the hash records after it, and each hash becomes an entry of enviados_ under
 * UF, kind and hash. A path enters lidos_ only after its file was read to the end, so a failed one
 * is tried again. Verificar finally looks its own key up in enviados_.
 */
#include "transmitter/validacao/dimp_enviado.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/copia_arquivo.h"
#include "platform/texto_erro.h"
#include "support/arquivo_cripto.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/texto.h"
#include "configuracao/configuracao.h"

namespace {

constexpr std::string_view kMarcaProtocolo = "Protocolo ZUV:";
constexpr std::string_view kMarcaData = "Data:";
constexpr std::string_view kMarcaHora = "Hora:";
constexpr std::string_view kMarcaDocumento = "Documento:TEF-DIMP";
// The two blanks belong to the marker: the hash is taken from the very next character, so a record
// with other spacing is not recognised.
constexpr std::string_view kMarcaSha256 = "SHA256:  ";
// Digits read per number, as the receipt writes them.
constexpr int kDigitosProtocolo = 9;
constexpr int kDigitosDiaMes = 2;
constexpr int kDigitosAno = 4;

// Seconds are widened to 64 bits before the multiplication, which would overflow a 32-bit type.
// For example 2 s and 5 ns give 2000000005.
std::int64_t Nanossegundos(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A name as readdir gives it: no separator of either kind, no control byte.
bool NomeSimples(std::string_view nome) {
  // The cast matters for accented names: as a signed char, a byte from 0x80 up would be negative
  // and pass for a control byte.
  return std::none_of(nome.begin(), nome.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

// The minimum size keeps prefix and extension from overlapping and the substr position from
// wrapping below zero. With the prefix "SP_W" the shortest name accepted is "SP_W.RCB", 8
// characters; "sp_w12.rcb" passes too, since case is ignored.
bool NomeComprovante(std::string_view nome, std::string_view prefixo) {
  constexpr std::string_view extensao = kExtensaoComprovanteDimp;
  return !nome.empty() && nome[0] != '.' && nome.size() >= prefixo.size() + extensao.size() &&
         ComecaSemCaixa(nome, prefixo) && IgualSemCaixa(nome.substr(nome.size() - extensao.size()), extensao);
}

// The text after marca in linha, when marca occurs.
std::optional<std::string_view> Apos(std::string_view linha, std::string_view marca) {
  const std::size_t p = linha.find(marca);
  if (p == std::string_view::npos) return std::nullopt;
  return linha.substr(p + marca.size());
}

// Blanks, then 1 to max digits: the value, the cursor past them.
std::optional<int> LerNumero(std::string_view& cursor, int max) {
  while (!cursor.empty() && cursor.front() == ' ') cursor.remove_prefix(1);
  // Reading stops at max digits even when more follow: "12345" with max 4 gives 1234 and leaves
  // "5" at the cursor. The largest max used here is 9, so the value stays within 999999999 and
  // fits an int.
  int valor = 0, digitos = 0;
  while (digitos < max && !cursor.empty() && cursor.front() >= '0' && cursor.front() <= '9') {
    valor = valor * 10 + (cursor.front() - '0');
    cursor.remove_prefix(1);
    ++digitos;
  }
  if (digitos == 0) return std::nullopt;
  return valor;
}

// "a<sep>b<sep>c" after marca, with the digits each part may have.
bool LerTrio(std::string_view resto, char separador, int d1, int d2, int d3, int (&valores)[3]) {
  // Blanks may precede each number but not a separator: "05/ 3/2024" gives 5, 3 and 2024, while
  // "05 /3/2024" fails. Only the shape is checked, not the ranges, and text after the third number
  // is ignored. On false, valores may be partly written, so callers use it only on true.
  const int digitos[3] = {d1, d2, d3};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (resto.empty() || resto.front() != separador) return false;
      resto.remove_prefix(1);
    }
    const std::optional<int> n = LerNumero(resto, digitos[i]);
    if (!n) return false;
    valores[i] = *n;
  }
  return true;
}

// An empty text gives true, so the caller checks the length first.
bool Hexadecimal(std::string_view texto) {
  return std::all_of(texto.begin(), texto.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Compares only the calendar fields, leaving out tm_isdst and the weekday, which mktime and
// localtime_r fill in themselves.
bool MesmaHora(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// What one receipt file has given so far.
struct LeituraComprovante {
  // These values stay until a later header record replaces them, so one header serves all the hash
  // records that follow it.
  std::string protocolo, data, hora;
  int dia = 0, mes = 0, ano = 0;
  int hh = 0, mm = 0, ss = 0;
  // Once set, it stays true for the rest of the file; a later record with only a time is then
  // combined with the date already read.
  bool tem_data = false;
  std::int64_t segundos = 0;
  int contador = 0;  // SHA-256 lines seen
};

// The local time of the receipt's date and time, as the receipt lines give it.
void CalcularSegundos(LeituraComprovante& l, const char* uf, const char* tipo, const std::string& caminho) {
  std::tm pedido{};
  pedido.tm_mday = l.dia;
  // std::tm counts months from 0 and years from 1900: March 2024 becomes 2 and 124.
  pedido.tm_mon = l.mes - 1;
  pedido.tm_year = l.ano - 1900;
  pedido.tm_hour = l.hh;
  pedido.tm_min = l.mm;
  pedido.tm_sec = l.ss;
  std::time_t segundos = -1;
  bool conferiu = false;
  // Tries standard time first, then daylight time, and accepts the one that converts back to the
  // same clock reading. In summer, 10:00 taken as standard time comes back as 11:00 and is
  // refused; the second pass gives 10:00. An hour that occurs twice when the clock goes back
  // resolves to standard time. Each pass needs a fresh copy because mktime rewrites its argument.
  for (int dst = 0; dst <= 1 && !conferiu; ++dst) {
    std::tm t = pedido;
    t.tm_isdst = dst;
    errno = 0;
    segundos = std::mktime(&t);
    // The value -1 is also a valid time, one second before 1970 in UTC, so only a changed errno
    // marks a failure. That is why errno is cleared before the call.
    if (segundos == static_cast<std::time_t>(-1) && errno != 0) {
      const int erro = errno;
      GravarLog(3, "%s %s Não conseguiu obter a data e hora local! Deu erro: %d - %s\n", uf, tipo, erro,
                TextoErroSistema(erro).c_str());
      return;
    }
    std::tm volta{};
    conferiu = localtime_r(&segundos, &volta) != nullptr && MesmaHora(volta, pedido);
  }
  // Reached for readings that do not exist, such as 31/02, which mktime moves into March. The
  // moved value is still stored; Verificar answers with the receipt's date and time texts, not
  // with these seconds.
  if (!conferiu) GravarLog(3, "%s %s Não conseguiu obter a data e hora local!\n", uf, tipo);
  l.segundos = static_cast<std::int64_t>(segundos);
  std::tm recuperado{};
  localtime_r(&segundos, &recuperado);
  const std::string data = FormatarTexto("%02d/%02d/%04d", recuperado.tm_mday, recuperado.tm_mon + 1,
                                         recuperado.tm_year + 1900);
  const std::string hora =
      FormatarTexto("%02d:%02d:%02d", recuperado.tm_hour, recuperado.tm_min, recuperado.tm_sec);
  GravarLog(3,
            "%s %s %03d %s Tempo: %" PRId64 " Data e hora recuperado: %s %s e no arquivo: "
            "%02d/%02d/%04d %02d:%02d:%02d %s\n",
            uf, tipo, l.contador, l.protocolo.c_str(), l.segundos, data.c_str(), hora.c_str(), l.dia, l.mes,
            l.ano, l.hh, l.mm, l.ss, caminho.c_str());
}

// The protocol, date and time markers of one record: true when it had one.
bool LerCabecalho(std::string_view linha, LeituraComprovante& l) {
  // Becomes true as soon as a marker is present, even if its value cannot be parsed. The record
  // then still counts as a header, and the value from an earlier record stays in place.
  bool achou = false;
  if (auto resto = Apos(linha, kMarcaProtocolo)) {
    achou = true;
    // Padded to nine digits: "1234" becomes "000001234".
    if (const auto n = LerNumero(*resto, kDigitosProtocolo)) l.protocolo = FormatarTexto("%09d", *n);
  }
  int v[3];
  if (auto resto = Apos(linha, kMarcaData)) {
    achou = true;
    if (LerTrio(*resto, '/', kDigitosDiaMes, kDigitosDiaMes, kDigitosAno, v)) {
      l.dia = v[0];
      l.mes = v[1];
      l.ano = v[2];
      l.tem_data = true;
      l.data = FormatarTexto("%02d/%02d/%04d", l.dia, l.mes, l.ano);
    }
  }
  if (auto resto = Apos(linha, kMarcaHora)) {
    achou = true;
    if (LerTrio(*resto, ':', kDigitosDiaMes, kDigitosDiaMes, kDigitosDiaMes, v)) {
      l.hh = v[0];
      l.mm = v[1];
      l.ss = v[2];
      l.hora = FormatarTexto("%02d:%02d:%02d", l.hh, l.mm, l.ss);
    }
  }
  return achou;
}

}  // namespace

// Entries stored before a read error stay in enviados_, although the result is false. The next
// call reads the file again and simply writes the same keys over.
bool VerificadorDimpEnviado::LerComprovante(const std::string& caminho, std::int64_t modificacao,
                                            const std::string& uf, const std::string& tipo) {
  LeitorCripto leitor;
  std::string msg;
  if (leitor.Abrir(caminho, msg) != 0) return false;  // the reader logged it
  std::vector<char> registro(kTamRegistroComprovanteDimp);
  LeituraComprovante l;
  for (;;) {
    int comprimento = 0;
    if (leitor.Ler(registro.data(), static_cast<int>(registro.size()), msg, comprimento) != 0) {
      if (!msg.empty()) return false;  // a read error or a cut record, logged by the reader
      break;                           // the end of the file
    }
    const std::string_view linha(registro.data(), static_cast<std::size_t>(comprimento));
    if (LerCabecalho(linha, l)) {
      // Computed again at each header record once a date is known, so a time that arrives in a
      // later record than the date is taken into account.
      if (l.tem_data) CalcularSegundos(l, uf.c_str(), tipo.c_str(), caminho);
      continue;
    }
    if (linha.find(kMarcaDocumento) != std::string_view::npos) continue;
    const auto resto = Apos(linha, kMarcaSha256);
    // Only the first 64 characters must be hexadecimal; whatever follows them in the record is
    // ignored.
    if (!resto || resto->size() < kTamSha256Texto || !Hexadecimal(resto->substr(0, kTamSha256Texto))) continue;
    const std::string sha256(resto->substr(0, kTamSha256Texto));
    ++l.contador;
    GravarLog(3, "%s %s %03d %s SHA256: %s %s\n", uf.c_str(), tipo.c_str(), l.contador, l.protocolo.c_str(),
              sha256.c_str(), caminho.c_str());
    // Must be built exactly as in Verificar, with the same order and separators, or no lookup
    // would match.
    const std::string chave = uf + ";" + tipo + ";" + sha256;
    auto it = enviados_.find(chave);
    // With equal modification times the entry read last wins, which also lets a receipt read again
    // replace its own entries.
    if (it != enviados_.end() && it->second.modificacao > modificacao) continue;  // a newer receipt holds it
    enviados_[chave] = EnvioDimp{uf, tipo, l.protocolo, l.data, l.hora, sha256, l.segundos, caminho, modificacao};
  }
  return true;
}

void VerificadorDimpEnviado::LerComprovantes(const std::string& pasta, const std::string& uf,
                                             const std::string& tipo) {
  // The folder is opened as a descriptor first, so that O_DIRECTORY refuses anything else and
  // fstatat can later work relative to this same folder.
  const int fd = open(pasta.empty() ? "." : pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  PastaAberta lista(fd >= 0 ? fdopendir(fd) : nullptr);
  if (!lista) {
    // errno is saved before close, which could overwrite it. The descriptor is closed here only
    // because fdopendir did not take it over; on success it belongs to the stream.
    const int erro = errno;
    if (fd >= 0) close(fd);
    GravarLog(3, "%s %s Não conseguiu ler a pasta %s: %s\n", uf.c_str(), tipo.c_str(), pasta.c_str(),
              TextoErroSistema(erro).c_str());
    return;
  }
  const std::string prefixo = uf + "_" + kClasseTEFDIMP;
  const std::string base = pasta.empty() || pasta.back() == '/' ? pasta : pasta + "/";
  while (dirent* entrada = readdir(lista.get())) {
    const std::string_view nome = entrada->d_name;
    // Names that do not fit are skipped silently; the checks below log only for files that look
    // like receipts of this UF.
    if (!NomeComprovante(nome, prefixo)) continue;
    const std::string caminho = base + std::string(nome);
    if (!NomeSimples(nome)) {
      GravarLog(3, "%s %s %s não é um nome de arquivo simples!\n", uf.c_str(), tipo.c_str(), caminho.c_str());
      continue;
    }
    // Tested before the fstatat, so a receipt already read costs no further file access on later
    // calls.
    if (lidos_.count(caminho) != 0) continue;
    struct stat st{};
    // AT_SYMLINK_NOFOLLOW describes the link itself rather than its target; without it a link to a
    // regular file would pass the check below.
    if (fstatat(dirfd(lista.get()), entrada->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      GravarLog(3, "%s %s %s não existe!\n", uf.c_str(), tipo.c_str(), caminho.c_str());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      GravarLog(3, "%s %s %s é um diretório!\n", uf.c_str(), tipo.c_str(), caminho.c_str());
      continue;
    }
    // Receipts are files of ours: a link or anything else is not read.
    if (!S_ISREG(st.st_mode)) {
      GravarLog(3, "%s %s %s não é um arquivo regular!\n", uf.c_str(), tipo.c_str(), caminho.c_str());
      continue;
    }
    const std::int64_t modificacao = Nanossegundos(st);
    if (LerComprovante(caminho, modificacao, uf, tipo)) lidos_[caminho] = modificacao;
  }
}

int VerificadorDimpEnviado::Verificar(const char* uf, const char* tipo, const char* sha256, char* quando,
                                      int tam_quando, char* comprovante, int tam_comprovante) {
  // Null texts are treated as empty, since they go into the log format and into std::string.
  const char* u = uf ? uf : "";
  const char* t = tipo ? tipo : "";
  const char* s = sha256 ? sha256 : "";
  GravarLog(3, "%s %s VerificarSeArquivoDimpJaFoiEnviado(%64.64s, %p, %d, %p, %d)\n", u, t, s,
            static_cast<void*>(quando), tam_quando, static_cast<void*>(comprovante), tam_comprovante);
  const std::string pasta = pasta_.empty() ? ObterConfiguracaoTEF()->pasta_comprovantes : pasta_;
  // Held until the return: envio refers into enviados_, and another thread's reading or Esquecer
  // could replace or remove that entry while it is copied.
  std::lock_guard<std::mutex> trava(trava_);
  LerComprovantes(pasta, u, t);
  const auto it = enviados_.find(std::string(u) + ";" + t + ";" + s);
  if (it == enviados_.end()) {
    GravarLog(3, "%s %s  retorno VerificarSeArquivoDimpJaFoiEnviado: 0\n", u, t);
    return 0;
  }
  const EnvioDimp& envio = it->second;
  GravarLog(3, "%s %s Achou Comprovante com DIMP igual: %s\n", u, t, envio.data.c_str());
  // A receipt without date and time still counts as a match; quando then gets just the blank
  // between the two.
  CopiarTextoCortado(quando, tam_quando, envio.data + " " + envio.hora);
  CopiarTextoCortado(comprovante, tam_comprovante, envio.arquivo);
  GravarLog(3, "%s %s  retorno VerificarSeArquivoDimpJaFoiEnviado: 1\n", u, t);
  return 1;
}

void VerificadorDimpEnviado::Esquecer() {
  std::lock_guard<std::mutex> trava(trava_);
  // Both must be cleared together. With only enviados_ emptied, the receipts would still count as
  // read and their hashes would never be found again.
  lidos_.clear();
  enviados_.clear();
}

namespace {
// The language guarantees that the first call builds the object once, even with several threads
// arriving together.
VerificadorDimpEnviado& VerificadorProcesso() {
  static VerificadorDimpEnviado verificador;  // made on first use
  return verificador;
}
}  // namespace

int VerificarSeArquivoDimpJaFoiEnviado(const char* uf, const char* tipo, const char* sha256, char* quando,
                                       int tam_quando, char* comprovante, int tam_comprovante) {
  return VerificadorProcesso().Verificar(uf, tipo, sha256, quando, tam_quando, comprovante, tam_comprovante);
}

void EsquecerComprovantesDimp() { VerificadorProcesso().Esquecer(); }
