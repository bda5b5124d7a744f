/*
 * Checks the fixed-length records of a TEF file by reading only the first three and the last, plus
 * the file's size. VerificarRegistrosTEF stops at the first failed check with its text in v.causa,
 * so the order of the checks decides which cause is reported. Each record's size is confirmed
 * before its fields are read and before the next fixed offset is used. Reads are positional, so
 * the descriptor's own offset neither matters nor moves.
 */
#include "transmitter/validacao/registros_tef.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/partes_caminho.h"
#include "transmitter/validacao/causa_validacao.h"

namespace {

// Width of a record count in the type 90 record: a count starting at position 61 ends at 72.
constexpr int kDigitosContagem = 12;

// One record from offset: the bytes up to and including the first line feed,
// at most kTamRegistroTEF. Empty at the end of the file or on a read error.
std::string LerRegistro(int fd, std::uint64_t offset) {
  // pread may return less than asked, so the loop continues until the record is full or the file
  // ends. What is missing stays missing, and the shorter size is what ConferirTamanho reports.
  std::string registro(kTamRegistroTEF, '\0');
  std::size_t lidos = 0;
  while (lidos < registro.size()) {
    const ssize_t n = pread(fd, registro.data() + lidos, registro.size() - lidos, static_cast<off_t>(offset + lidos));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lidos += static_cast<std::size_t>(n);
  }
  registro.resize(lidos);
  // Cutting after the line feed shows a short record's real length: a line feed as its 100th byte
  // gives 100 bytes, not 128 with part of the next record.
  const std::size_t lf = registro.find('\n');
  if (lf != std::string::npos) registro.resize(lf + 1);
  return registro;
}

// Positions de..ate, counted from 1.
std::string Campo(const std::string& registro, std::size_t de, std::size_t ate) {
  // substr throws when it starts beyond the end, so a field outside a short record comes back
  // empty. Positions 64 to 65 become substr(63, 2).
  if (registro.size() < de) return {};
  return registro.substr(de - 1, ate - de + 1);
}

bool TemFimLinha(const std::string& r) {
  // The size is compared first, which keeps the two indexes in range; indexes 126 and 127 are
  // positions 127 and 128.
  return r.size() == kTamRegistroTEF && r[kTamRegistroTEF - 2] == '\r' && r[kTamRegistroTEF - 1] == '\n';
}

// Size and line end of the n-th record (its ordinal word in the texts).
bool ConferirTamanho(const std::string& r, const char* ordinal, VerificacaoTEF& v) {
  // A line ended by a line feed alone, without its carriage return, is 127 bytes long and is
  // reported here as a wrong size, not as a wrong line end.
  if (r.size() != kTamRegistroTEF) {
    v.causa = FormatarCausa("O %s registro do arquivo tem %d bytes mas deveria ter %d bytes!", ordinal,
                       static_cast<int>(r.size()), kTamRegistroTEF);
    return false;
  }
  if (!TemFimLinha(r)) {
    v.causa = FormatarCausa("O %s registro do arquivo não tem os caracteres CR/LF nas posições 127 e 128!", ordinal);
    return false;
  }
  return true;
}

bool ConferirTipo(const std::string& r, const char* tipo, const char* ordinal, VerificacaoTEF& v) {
  const std::string lido = Campo(r, 1, 2);
  if (lido == tipo) return true;
  v.causa =
      FormatarCausa("No campo 01 (Tipo do Registro), posições 01 e 02, do %s registro do arquivo tem %s mas deveria ter %s!",
               ordinal, lido.c_str(), tipo);
  return false;
}

// The UF against the file name's first two characters, case-insensitive.
bool ConferirNome(const std::string& caminho, const std::string& uf, VerificacaoTEF& v) {
  // Both sides must have exactly two characters: "sp001.txt" matches "SP", but a one-letter name
  // or a longer uf never does.
  const std::string inicio(NomeBase(caminho).substr(0, 2));
  if (inicio.size() == 2 && strncasecmp(inicio.c_str(), uf.c_str(), 2) == 0 && uf.size() == 2) return true;
  v.causa =
      FormatarCausa("Nas duas primeiras posições do nome do arquivo tem %s mas deveria ter %s!", inicio.c_str(), uf.c_str());
  return false;
}

std::uint64_t Contagem(const std::string& r, std::size_t de) {
  // "000000000128" gives 128, and a blank field gives 0, which cannot equal the count of a file
  // that already showed three records. Twelve digits fit 64 bits without overflow.
  const std::string texto = Campo(r, de, de + kDigitosContagem - 1);
  return std::strtoull(texto.c_str(), nullptr, 10);
}

}  // namespace

int VerificarRegistrosTEF(const std::string& uf, const std::string& tipo, const std::string& caminho, int fd,
                          std::uint64_t tamanho, VerificacaoTEF& v) {
  // Clears what an earlier call left in v, so that an old cause or CNPJ cannot be taken for this
  // file's.
  v = VerificacaoTEF{};
  v.uf = uf;
  const bool qualquer_uf = uf == "UF";
  const bool eh_tef = tipo == "TEF";

  const std::string primeiro = LerRegistro(fd, 0);
  if (!ConferirTamanho(primeiro, "primeiro", v)) return 1;
  if (!ConferirTipo(primeiro, "10", "primeiro", v)) return 1;
  const std::string versao = Campo(primeiro, 64, 65);
  if (versao != "03") {
    v.causa = FormatarCausa(
        "No campo 05 (Versão do Layout), posições 64 e 65, do primeiro registro do arquivo tem %s mas deveria ter 03!",
        versao.c_str());
    return 1;
  }
  // Positions 3 to 16 hold up to 14 characters, kept without blanks. The CNPJ is set before the
  // later checks, so it may be filled even when the result is 1.
  for (char c : Campo(primeiro, 3, 16)) {
    if (c != ' ') v.cnpj += c;
  }

  const std::string segundo = LerRegistro(fd, kTamRegistroTEF);
  if (!ConferirTamanho(segundo, "segundo", v)) return 1;
  if (!ConferirTipo(segundo, "11", "segundo", v)) return 1;

  const std::string terceiro = LerRegistro(fd, 2 * kTamRegistroTEF);
  if (!ConferirTamanho(terceiro, "terceiro", v)) return 1;
  const std::string tipo_terceiro = Campo(terceiro, 1, 2);
  // The third record is either a type 65, which carries the UF, or already the closing type 90,
  // which is not read for one; the file's name is then checked instead.
  if (tipo_terceiro == "65") {
    const std::string uf_registro = Campo(terceiro, 104, 105);
    // When any UF is accepted, the record's own becomes v.uf. The comparison is for tipo "TEF"
    // only, so the extract of a TEF-PDF is not refused here for its UF.
    if (qualquer_uf) {
      v.uf = uf_registro;
    } else if (eh_tef && uf_registro != uf) {
      v.causa =
          FormatarCausa("No campo 14 (UF), posições 104 e 105, do terceiro registro do arquivo tem %s mas deveria ter %s!",
                   uf_registro.c_str(), uf.c_str());
      return 1;
    }
  } else if (tipo_terceiro == "90") {
    if (eh_tef && !qualquer_uf && !ConferirNome(caminho, uf, v)) return 1;
  } else {
    v.causa = FormatarCausa(
        "No campo 01 (Tipo do Registro), posições 01 e 02, do terceiro registro do arquivo tem %s mas deveria ter 65 "
        "ou 90!",
        tipo_terceiro.c_str());
    return 1;
  }

  if (tamanho % kTamRegistroTEF != 0) {
    // The next multiple above the size: 1000 bytes hold 7 whole records, so the text asks for 8 *
    // 128 = 1024.
    const std::uint64_t proximo = (tamanho / kTamRegistroTEF + 1) * kTamRegistroTEF;
    v.causa =
        FormatarCausa("Arquivo tem %llu bytes mas deveria ter %llu bytes, múltiplo do tamanho do registro de 128 bytes!",
                 static_cast<unsigned long long>(tamanho), static_cast<unsigned long long>(proximo));
    return 1;
  }

  // The last record: the final 128 bytes, from after a line feed inside them.
  std::string ultimo(kTamRegistroTEF, '\0');
  // An empty file has already failed at the first record, and a size below one record at the
  // multiple test, so the subtraction does not go below zero.
  const ssize_t n = pread(fd, ultimo.data(), ultimo.size(), static_cast<off_t>(tamanho - kTamRegistroTEF));
  ultimo.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  // The search starts one byte before the end to skip the record's own line feed. One found
  // earlier means a shorter last record: at index 27 it leaves 128 - 28 = 100 bytes, which the
  // size test refuses.
  const std::size_t lf = ultimo.size() >= 2 ? ultimo.rfind('\n', ultimo.size() - 2) : std::string::npos;
  if (lf != std::string::npos) ultimo.erase(0, lf + 1);
  if (ultimo.size() != kTamRegistroTEF) {
    v.causa = FormatarCausa("O último registro do arquivo tem %d bytes mas deveria ter %d bytes!",
                       static_cast<int>(ultimo.size()), kTamRegistroTEF);
    return 1;
  }
  if (!ConferirTipo(ultimo, "90", "último", v)) return 1;
  // The total covers every record, the closing one included, so a file of 1024 bytes must declare
  // 8.
  const std::uint64_t registros = tamanho / kTamRegistroTEF;
  // The first two counts (positions 33-44 and 47-58) are not compared.
  const std::uint64_t informados = Contagem(ultimo, 61);
  if (informados != registros) {
    v.causa = FormatarCausa(
        "Arquivo tem %llu registros mas no último registro do arquivo (tipo 90) informa que deveria ter %llu "
        "registro%s!",
        static_cast<unsigned long long>(registros), static_cast<unsigned long long>(informados),
        informados != 1 ? "s" : "");
    return 1;
  }
  return 0;
}
