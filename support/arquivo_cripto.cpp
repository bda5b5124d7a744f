/*
 * Reads and writes files of fixed-size records whose text is scrambled with a 16-bit running
 * state. The writer opens a locked temporary file, scrambles a text into a zero-filled record,
 * writes it whole and remembers the first write error, so that closing either puts the file in
 * place or removes it. The reader loads one record per call, checks its length byte against the
 * bytes read and the caller's buffer, and then unscrambles. Agenda records also carry a disk
 * serial, which reader and writer take from process-wide state behind a mutex.
 */
#include "support/arquivo_cripto.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "constantes_servidor.h"
#include "platform/copia_arquivo.h"
#include "platform/gravacao_duravel.h"
#include "platform/texto_erro.h"
#include "support/crc32.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/sistema_info.h"

namespace {

constexpr std::uint32_t kMascara16 = 0xFFFF;
constexpr std::uint32_t kSemente = static_cast<std::uint32_t>(zuv::constantes::SEMENTE_CRIPTO);
constexpr std::uint32_t kSoma = static_cast<std::uint32_t>(zuv::constantes::SOMA_CRIPTO);
constexpr std::uint32_t kMultiplicador =
    static_cast<std::uint32_t>(zuv::constantes::MULTIPLICADOR_CRIPTO);
// The casts to unsigned turn a negative constant into a huge value, so this check rejects those
// too.
static_assert(kSemente <= kMascara16 && kSoma <= kMascara16 && kMultiplicador <= kMascara16,
              "the scrambler's constants are 16-bit values");

constexpr char kSufixoTemporario[] = ".temp";
constexpr mode_t kModoRegistros = 0640;  // receipts are fiscal records
constexpr std::size_t kMaxLenEx = kTamRegistroCripto - 1 - kTamCaudaEx;  // 207: fits the record

// The next state, in 32 bits and masked: on uint16_t, (state + s) * M runs in
// int and can overflow.
inline std::uint32_t ProximoEstado(std::uint32_t estado, std::uint8_t s) {
  // The product can pass 32 bits: 65790 * 65535 is above 2^32. Unsigned wrap-around is harmless
  // here, because the mask keeps the low 16 bits and those come out the same.
  return (kSoma - (estado + s) * kMultiplicador) & kMascara16;
}

// XORs each byte with the high byte of the state, then feeds the scrambled byte back into the
// state. Each output byte therefore depends on the bytes before it, and a record must be processed
// from its start. With state 0x1234, the byte 0x41 becomes 0x41 ^ 0x12 = 0x53.
void Embaralhar(const std::uint8_t* entrada, std::uint8_t* saida, std::size_t n) {
  std::uint32_t estado = kSemente;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t c = static_cast<std::uint8_t>(entrada[i] ^ (estado >> 8));
    saida[i] = c;
    estado = ProximoEstado(estado, c);
  }
}

// Mirrors Embaralhar: the state advances on the scrambled byte, which is the input here and the
// output there, so both run through the same states.
void Desembaralhar(const std::uint8_t* entrada, std::uint8_t* saida, std::size_t n) {
  std::uint32_t estado = kSemente;
  for (std::size_t i = 0; i < n; ++i) {
    // Copied before the output is written, because with one buffer for both the next line
    // overwrites it and the state still needs the scrambled value.
    std::uint8_t s = entrada[i];
    saida[i] = static_cast<std::uint8_t>(s ^ (estado >> 8));
    estado = ProximoEstado(estado, s);
  }
}

// The message for the caller, and behind its code in the log.
int Falhar(std::string& msg, const char* codigo, std::string texto, int resultado = -1) {
  // Callers with a system error copy errno before they get here, since closing, formatting and
  // logging may change it.
  msg = std::move(texto);
  GravarLog(3, "%s: %s\n", codigo, msg.c_str());
  return resultado;
}

std::string NomeMensagem(const std::string& nome) {
  return nome.substr(0, kTamMaxNomeCripto);
}

// Widens each byte before shifting: a byte promoted to int could not be shifted by 24 without
// reaching the sign bit. Bytes 78 56 34 12 give 0x12345678, whatever the byte order of the
// machine.
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Escreve32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---- The disk serial, taken once per process ----
std::mutex trava_serie;
ProvedorNumeroSerie provedor_serie;
// Zero means "not taken yet", so a disk whose serial really is 0 is asked again on every call.
std::uint32_t serie_lembrada = 0;

// The provider runs with the mutex held, so it must not call DefinirProvedorNumeroSerie or read or
// write agenda records itself. A failure leaves the remembered serial at 0, and the next call
// tries again.
int ObterSerieDisco(std::uint32_t& serie, std::string& msg) {
  std::lock_guard<std::mutex> trava(trava_serie);
  if (serie_lembrada == 0) {
    std::uint32_t lida = 0;
    if (provedor_serie) {
      if (provedor_serie(lida, msg) != 0) return -1;
    } else {
      char texto[512] = "";
      if (ObterNumeroSerie(&lida, texto, sizeof texto) != 0) {
        msg = texto;
        return -1;
      }
    }
    serie_lembrada = lida;
  }
  serie = serie_lembrada;
  return 0;
}

}  // namespace

// ---- Scrambler ----

int Encripto(const char* entrada, char* saida, int quantidade) {
  GravarLog(9, "Encripto(%x, %x, %d)\n", EnderecoTrace(entrada), EnderecoTrace(saida), quantidade);
  // A count of 0 is accepted and writes nothing, but the pointers must still be non-null.
  if (!entrada || !saida || quantidade < 0) return -1;
  Embaralhar(reinterpret_cast<const std::uint8_t*>(entrada), reinterpret_cast<std::uint8_t*>(saida),
             static_cast<std::size_t>(quantidade));
  return 0;
}

int Decripto(const char* entrada, char* saida, int quantidade) {
  GravarLog(9, "Decripto(%x, %x, %d)\n", EnderecoTrace(entrada), EnderecoTrace(saida), quantidade);
  if (!entrada || !saida || quantidade < 0) return -1;
  Desembaralhar(reinterpret_cast<const std::uint8_t*>(entrada),
                reinterpret_cast<std::uint8_t*>(saida), static_cast<std::size_t>(quantidade));
  return 0;
}

void DefinirProvedorNumeroSerie(ProvedorNumeroSerie provedor) {
  std::lock_guard<std::mutex> trava(trava_serie);
  provedor_serie = std::move(provedor);
  // Without this reset, a serial taken from the earlier provider would go on being used.
  serie_lembrada = 0;
}

// ---- LeitorCripto ----

LeitorCripto::~LeitorCripto() { Fechar(); }

// A failed call leaves fd_ and nome_ as they were, so a reader that is already open keeps its file
// and its position.
int LeitorCripto::Abrir(const std::string& nome, std::string& msg) {
  msg.clear();
  if (Aberto()) {
    return Falhar(msg, "E#C0100", FormatarTexto("Já existe arquivo %s aberto!", nome_.c_str()));
  }
  // O_NONBLOCK: a FIFO must not hold the open; only regular files are taken.
  int fd = open(nome.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Saved at once, before another call can change errno; it is overwritten below if the file opens
  // but is not acceptable.
  int erro = errno;
  if (fd >= 0) {
    erro = ConferirArquivoRegular(fd);
    if (erro != 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    return Falhar(msg, "E#C0101",
                  FormatarTexto("Erro ao tentar abrir o arquivo %s.\n%s", NomeMensagem(nome).c_str(),
                                TextoErroSistema(erro).c_str()));
  }
  fd_ = fd;
  nome_ = NomeMensagem(nome);
  GravarLog(3, "   Abriu arquivo[%d]: %s\n", fd_, nome_.c_str());
  return 0;
}

// Leaves nome_ in place, because the read routines close first and then name the file in their
// message.
void LeitorCripto::Fechar() {
  if (!Aberto()) return;
  GravarLog(3, "   Fechando arquivo[%d]\n", fd_);
  close(fd_);
  fd_ = -1;
}

// A count below n means the file ended. A result of 0 means that it ended exactly between two
// records, which the callers treat as the normal end rather than an error.
long LeitorCripto::LerPedaco(void* destino, std::size_t n) {
  auto* p = static_cast<char*>(destino);
  std::size_t lidos = 0;
  while (lidos < n) {
    ssize_t r = read(fd_, p + lidos, n - lidos);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    lidos += static_cast<std::size_t>(r);
  }
  return static_cast<long>(lidos);
}

// Reads the next record and returns its text with a zero byte added. The failures after a read
// attempt close the reader, so the caller cannot go on from the middle of a damaged file.
int LeitorCripto::Ler(char* buffer, int tamanho, std::string& msg, int& comprimento) {
  msg.clear();
  comprimento = 0;
  if (!Aberto()) return Falhar(msg, "E#C0102", "Arquivo não foi aberto!");
  RegistroCripto reg;
  long k = LerPedaco(&reg, sizeof reg);
  if (k < 0) {
    int erro = errno;
    Fechar();
    return Falhar(msg, "E#C0103", FormatarTexto("Erro de leitura no arquivo %s.\n%s", nome_.c_str(),
                                                TextoErroSistema(erro).c_str()));
  }
  if (k == 0) {
    Fechar();
    return -1;
  }
  const int n = reg.tamanho;
  // A last record cut inside its filler is still accepted. With a length of 10, 11 bytes are
  // enough, and the unread rest of reg is not touched.
  if (static_cast<std::size_t>(k) < sizeof reg && k < 1 + n) {  // cut inside the text
    Fechar();
    return Falhar(msg, "E#C0127", FormatarTexto("Leitura incompleta no arquivo %s.", nome_.c_str()));
  }
  // The zero byte needs room too: a text of 255 characters takes a buffer of 256.
  if (!buffer || n > tamanho - 1) {
    Fechar();
    return Falhar(msg, "E#C0104",
                  FormatarTexto("Não tem espaço para guardar dados do arquivo %s!", nome_.c_str()));
  }
  Desembaralhar(reinterpret_cast<const std::uint8_t*>(reg.texto),
                reinterpret_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(n));
  buffer[n] = '\0';
  comprimento = n;
  return 0;
}

// Unlike Ler, this also recovers the fields stored behind the text. Their position depends on the
// text length, and the CRC covers the fields but not the text.
int LeitorCripto::LerEx(char* buffer, int tamanho, std::string& msg, int& comprimento, char* hexa) {
  msg.clear();
  comprimento = 0;
  if (!Aberto()) return Falhar(msg, "E#C0105", "Arquivo não foi aberto!");
  RegistroCriptoEx reg;
  long k = LerPedaco(&reg, sizeof reg);
  if (k < 0) {
    int erro = errno;
    Fechar();
    return Falhar(msg, "E#C0106", FormatarTexto("Erro de leitura no arquivo %s.\n%s", nome_.c_str(),
                                                TextoErroSistema(erro).c_str()));
  }
  if (k == 0) {
    Fechar();
    return -1;
  }
  // With a length of 5, a short record needs 1 + 5 + 48 = 54 bytes. The limit of 207 also keeps
  // the unscrambling below inside corpo: 207 + 48 = 255.
  const std::size_t n = reg.tamanho;
  // A length that leaves no room for the fields cannot be a whole record.
  if (n > kMaxLenEx ||
      (static_cast<std::size_t>(k) < sizeof reg && static_cast<std::size_t>(k) < 1 + n + kTamCaudaEx)) {
    Fechar();
    return Falhar(msg, "E#C0128", FormatarTexto("Leitura incompleta no arquivo %s.", nome_.c_str()));
  }
  if (!buffer || static_cast<int>(n) > tamanho - 1) {
    Fechar();
    return Falhar(msg, "E#C0107",
                  FormatarTexto("Não tem espaço para guardar dados do arquivo %s!", nome_.c_str()));
  }
  std::uint8_t corpo[sizeof reg.corpo];
  // Text and fields were scrambled in one pass, so they are undone in one pass; starting at the
  // fields would begin with the wrong state.
  Desembaralhar(reg.corpo, corpo, n + kTamCaudaEx);
  std::memcpy(buffer, corpo, n);
  buffer[n] = '\0';
  comprimento = static_cast<int>(n);
  // Without hexa the CRC is not checked, and 0 means plain success rather than a wrong CRC.
  if (!hexa) return 0;
  std::memcpy(hexa, corpo + n, kTamCampoEx);
  hexa[kTamCampoEx] = '\0';
  // For a text of 5 bytes the CRC is taken over corpo[5..48] and compared with the four bytes at
  // corpo[49..52].
  const std::uint32_t crc = AtualizarCrc32(corpo + n, kTamConferidoEx, 0);
  return crc == Le32(corpo + n + kTamConferidoEx) ? 1 : 0;
}

int LeitorCripto::LerAgenda(char* buffer, int tamanho, std::string& msg, int& comprimento) {
  msg.clear();
  comprimento = 0;
  std::uint32_t serie = 0;
  // Taken before the open check and before reading, so a failure here neither consumes a record
  // nor closes the reader.
  if (ObterSerieDisco(serie, msg) != 0) return -1;
  if (!Aberto()) return Falhar(msg, "E#C0108", "Arquivo não foi aberto!");
  RegistroAgenda reg;
  long k = LerPedaco(&reg, sizeof reg);
  if (k < 0) {
    int erro = errno;
    Fechar();
    return Falhar(msg, "E#C0109", FormatarTexto("Erro de leitura no arquivo %s.\n%s", nome_.c_str(),
                                                TextoErroSistema(erro).c_str()));
  }
  if (k == 0) {
    Fechar();
    return -1;
  }
  // The serial is at the very end of the record, so a short last record is refused here, unlike in
  // Ler.
  if (static_cast<std::size_t>(k) != sizeof reg) {
    Fechar();
    return Falhar(msg, "E#C0110", FormatarTexto("Leitura incompleta no arquivo %s.", nome_.c_str()));
  }
  const int n = reg.registro.tamanho;
  if (!buffer || n > tamanho - 1) {
    Fechar();
    return Falhar(msg, "E#C0111",
                  FormatarTexto("Não tem espaço para guardar dados do arquivo %s!", nome_.c_str()));
  }
  Desembaralhar(reinterpret_cast<const std::uint8_t*>(reg.registro.texto),
                reinterpret_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(n));
  buffer[n] = '\0';
  comprimento = n;
  // Checked after the text is delivered: with -2 the buffer and comprimento are already filled and
  // the reader stays open, so the next call reads the following record.
  if (Le32(reg.serie) != serie) {
    return Falhar(msg, "E#C0112", FormatarTexto("Arquivo %s inválido.", nome_.c_str()), -2);
  }
  return 0;
}

// ---- GravadorCripto ----

GravadorCripto::~GravadorCripto() { Abandonar(); }

// Removes the name before closing, while the lock is still held. Closing first would let another
// writer lock the same file and then lose it to this unlink.
void GravadorCripto::Abandonar() {
  if (!Aberto()) return;
  unlink(temporario_.c_str());
  close(fd_);
  fd_ = -1;
  erro_ = 0;
}

// Opens the temporary file and takes it over under an exclusive lock. The members are set only
// once every step has succeeded.
int GravadorCripto::Criar(const std::string& nome, std::string& msg) {
  msg.clear();
  if (Aberto()) {
    return Falhar(msg, "E#C0113", FormatarTexto("Já existe arquivo %s aberto!", nome_.c_str()));
  }
  const std::string temporario = nome + kSufixoTemporario;
  auto falhar = [&](int erro) {
    return Falhar(msg, "E#C0114",
                  FormatarTexto("Erro ao tentar criar o arquivo %s.\n%s", NomeMensagem(nome).c_str(),
                                TextoErroSistema(erro).c_str()));
  };
  if (nome.empty()) return falhar(ENOENT);  // never a bare ".temp" in the current folder
  // Not truncated on opening: another writer may hold this file.
  int fd = open(temporario.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                kModoRegistros);
  if (fd < 0) return falhar(errno);
  // The order matters: lock first, then confirm that the name still leads to the locked file, and
  // only then truncate. Truncating earlier could empty a file that another writer is filling or
  // has just renamed into place. LOCK_NB makes a second writer fail at once instead of waiting.
  int erro = 0;
  struct stat st, st_nome;
  if (fstat(fd, &st) != 0) {
    erro = errno;
  } else if (!S_ISREG(st.st_mode)) {
    erro = EINVAL;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    erro = errno;
  } else if (stat(temporario.c_str(), &st_nome) != 0 || st_nome.st_ino != st.st_ino ||
             st_nome.st_dev != st.st_dev) {
    // The file we locked was put in place by its writer meanwhile.
    erro = EAGAIN;
  } else if (ftruncate(fd, 0) != 0 || fchmod(fd, kModoRegistros) != 0) {
    // The fchmod above is needed because the mode given to open is reduced by the umask and is
    // ignored for a file that already exists.
    erro = errno;
  }
  if (erro != 0) {
    // The temporary file is not unlinked here, as it may belong to another writer.
    close(fd);
    return falhar(erro);
  }
  fd_ = fd;
  erro_ = 0;
  nome_ = NomeMensagem(nome);
  temporario_ = temporario;
  destino_ = nome;
  GravarLog(3, "   Abriu arquivo[%d]: %s\n", fd_, nome_.c_str());
  return 0;
}

// Writes one whole record in a single call, retrying only when a signal interrupted it before
// anything was written. A failure is remembered in erro_, so Fechar will not put the file in place
// even if later writes succeed.
int GravadorCripto::GravarRegistro(const void* registro, std::size_t n, const char* cod_erro,
                                   const char* cod_incompleto, std::string& msg) {
  ssize_t r;
  do {
    r = write(fd_, registro, n);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    int erro = errno;
    if (erro_ == 0) erro_ = erro;
    return Falhar(msg, cod_erro, FormatarTexto("Erro de gravação no arquivo %s.\n%s", nome_.c_str(),
                                               TextoErroSistema(erro).c_str()));
  }
  // A partial record shifts all the records after it, so it counts as a failed write. No errno
  // comes with a short count, hence the ENOSPC set here.
  if (static_cast<std::size_t>(r) < n) {
    if (erro_ == 0) erro_ = ENOSPC;
    return Falhar(msg, cod_incompleto,
                  FormatarTexto("Gravação incompleta no arquivo %s.", nome_.c_str()));
  }
  return 0;
}

// A null text is stored as an empty record. A text that is too long is refused before anything is
// written and does not set erro_, so the writer stays usable.
int GravadorCripto::Gravar(const char* texto, std::string& msg) {
  msg.clear();
  const std::size_t n = texto ? std::strlen(texto) : 0;
  if (n > static_cast<std::size_t>(kMaxTextoCripto)) {
    return Falhar(msg, "E#C0115",
                  FormatarTexto("Linha tem %zu caracteres.\n O máximo permitido é 255 caracteres.", n));
  }
  if (!Aberto()) return Falhar(msg, "E#C0116", "Arquivo não foi aberto!");
  RegistroCripto reg{};
  reg.tamanho = static_cast<std::uint8_t>(n);
  Embaralhar(reinterpret_cast<const std::uint8_t*>(texto ? texto : ""),
             reinterpret_cast<std::uint8_t*>(reg.texto), n);
  return GravarRegistro(&reg, sizeof reg, "E#C0117", "E#C0118", msg);
}

// Builds the body in plain form, puts the CRC behind the two fields, and scrambles it all in one
// pass. The longest text uses 203 + 48 = 251 of the 255 body bytes.
int GravadorCripto::GravarEx(const char* texto, const char* campo, const char* texto12,
                             std::string& msg) {
  msg.clear();
  const std::size_t n = texto ? std::strlen(texto) : 0;
  if (n > static_cast<std::size_t>(kMaxTextoCriptoEx)) {
    return Falhar(msg, "E#C0119",
                  FormatarTexto("Linha tem %zu caracteres.\n O máximo permitido é %d caracteres.", n,
                                kMaxTextoCriptoEx));
  }
  if (!Aberto()) return Falhar(msg, "E#C0120", "Arquivo não foi aberto!");
  // Zero-filled, so a null campo or a short texto12 leaves zeros that the CRC covers as well.
  std::uint8_t corpo[kTamRegistroCripto - 1] = {};
  if (n) std::memcpy(corpo, texto, n);
  if (campo) std::memcpy(corpo + n, campo, kTamCampoEx);
  if (texto12) std::memcpy(corpo + n + kTamCampoEx, texto12, strnlen(texto12, kTamTextoEx));
  Escreve32(corpo + n + kTamConferidoEx, AtualizarCrc32(corpo + n, kTamConferidoEx, 0));
  RegistroCriptoEx reg{};
  reg.tamanho = static_cast<std::uint8_t>(n);
  Embaralhar(corpo, reg.corpo, n + kTamCaudaEx);
  return GravarRegistro(&reg, sizeof reg, "E#C0121", "E#C0122", msg);
}

int GravadorCripto::GravarAgenda(const char* texto, std::string& msg) {
  msg.clear();
  std::uint32_t serie = 0;
  // A failure to get the serial returns before anything is written and leaves erro_ alone.
  if (ObterSerieDisco(serie, msg) != 0) return -1;
  const std::size_t n = texto ? std::strlen(texto) : 0;
  if (n > static_cast<std::size_t>(kMaxTextoCripto)) {
    return Falhar(msg, "E#C0123",
                  FormatarTexto("Linha tem %zu caracteres.\n O máximo permitido é 255 caracteres.", n));
  }
  if (!Aberto()) return Falhar(msg, "E#C0124", "Arquivo não foi aberto!");
  RegistroAgenda reg{};
  reg.registro.tamanho = static_cast<std::uint8_t>(n);
  Embaralhar(reinterpret_cast<const std::uint8_t*>(texto ? texto : ""),
             reinterpret_cast<std::uint8_t*>(reg.registro.texto), n);
  Escreve32(reg.serie, serie);
  return GravarRegistro(&reg, sizeof reg, "E#C0125", "E#C0126", msg);
}

int GravadorCripto::Fechar(std::string& msg) {
  msg.clear();
  if (!Aberto()) return 0;
  // Copied first, because Abandonar resets erro_.
  int erro = erro_;
  if (erro == 0) {
    DescritorArquivo arquivo(fd_);
    // The descriptor now belongs to arquivo; clearing fd_ keeps the destructor from closing it a
    // second time or unlinking the name.
    fd_ = -1;
    const ResultadoGravacao r = ColocarNomeado(arquivo, temporario_, destino_, Colocacao::Substituindo);
    // A folder that could not be flushed still has the file in place.
    if (r.passo == PassoGravacao::Nenhum || r.passo == PassoGravacao::Pasta) return 0;
    erro = r.erro;
    unlink(temporario_.c_str());
  } else {
    Abandonar();
  }
  return Falhar(msg, "E#C0129", FormatarTexto("Erro de gravação no arquivo %s.\n%s", nome_.c_str(),
                                              TextoErroSistema(erro).c_str()));
}
