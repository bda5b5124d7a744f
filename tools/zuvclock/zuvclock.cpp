/*
 * Turns one command into one conversion and prints the result on saida, or prints a message on
 * erros and returns 1. "localtime" reads a single number and prints six fields; "mktime" and
 * "mktimegm" share the reading of six fields and part only at the conversion. The GMT path takes
 * whatever timegm gives, while the local path accepts a result only if it reads back as the same
 * date and time.
 */
#include "tools/zuvclock/zuvclock.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/codigos_erro.h"
#include "platform/texto_erro.h"
#include "support/opcoes.h"

namespace {

inline constexpr int kQtdCampos = 6;  // seg min hora dia mes ano

// The message for each count of the six numbers given (0 to 5).
constexpr const char* kFaltaCampos[kQtdCampos] = {
    "Faltou informar os segundos, minutos, hora, dia, mês e ano!\n",
    "Faltou informar os minutos, hora, dia, mês e ano!\n",
    "Faltou informar a hora, dia, mês e ano!\n",
    "Faltou informar o dia, mês e ano!\n",
    "Faltou informar o mês e ano!\n",
    "Faltou informar o ano!\n",
};

// The usage after its first line, which is printed apart because it holds the program's name.
constexpr const char* kUso[] = {
    "     [localtime <segundos>] \\\n",
    "     [mktimegm seg min hora dia mes ano] \\\n",
    "     [mktime   seg min hora dia mes ano]\n",
    "  Onde:\n",
    " -v                                - Opcao de verbosidade\n",
    " localtime <segundos>              - Obter a data e hora local\n",
    " mktimegm seg min hora dia mes ano - Obter o tempo em segs. de data e hora GMT\n",
    " mktime   seg min hora dia mes ano - Obter o tempo em segs. de data e hora local\n",
};

int Sintaxe(std::FILE* erros, const char* programa) {
  std::fprintf(erros, "Sintaxe: %s [-v] \\\n", programa != nullptr ? programa : "zuvclock");
  for (const char* linha : kUso) std::fputs(linha, erros);
  return 1;
}

// Returns the failure status so that a caller can print and leave in one statement.
int Mensagem(std::FILE* erros, const char* texto) {
  std::fputs(texto, erros);
  return 1;
}

// The number is the error-text table's, the one its text describes.
int ErroHoraLocal(std::FILE* erros, int erro) {
  std::fprintf(erros, "Não conseguiu obter a data e hora local! Deu erro: %d - %s\n", Errno2CodigoErro(erro),
               TextoErroSistema(erro).c_str());
  return 1;
}

// Base 10 throughout: "010" is 10, and "0x10" stops at the x and gives 0.
long long LerComLimite(const char* texto) {
  if (texto == nullptr) return 0;
  return std::strtoll(texto, nullptr, 10);  // LLONG_MIN/MAX past the range
}

// The six numbers from argv[inicio..]: the count given when fewer than six.
int LerCampos(int argc, char* argv[], int inicio, std::tm& tm) {
  // Gathered here first, so tm is left untouched unless all six are present.
  int campos[kQtdCampos] = {};
  for (int i = 0; i < kQtdCampos; ++i) {
    // The count is also the index of the message: after "mktime 0 0" it is 2, the text that begins
    // with the hour.
    if (inicio + i >= argc || argv[inicio + i] == nullptr) return i;
    campos[i] = LerInteiro(argv[inicio + i]);
  }
  // Clears the members not read from the command line, the daylight-saving flag among them.
  tm = std::tm{};
  tm.tm_sec = campos[0];
  tm.tm_min = campos[1];
  tm.tm_hour = campos[2];
  tm.tm_mday = campos[3];
  tm.tm_mon = campos[4];
  tm.tm_year = campos[5];
  return kQtdCampos;
}

int HoraLocal(std::FILE* saida, std::FILE* erros, const char* texto) {
  const std::time_t segundos = static_cast<std::time_t>(LerInteiro64(texto));
  std::tm tm{};
  // localtime_r reports failure by a null result; clearing errno first makes sure that a value
  // found afterwards isn't left from an earlier call.
  errno = 0;
  if (localtime_r(&segundos, &tm) == nullptr) return ErroHoraLocal(erros, errno != 0 ? errno : EOVERFLOW);
  std::fprintf(saida, "%d %d %d %d %d %d\n", tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year);
  return 0;
}

}  // namespace

int LerInteiro(const char* texto) {
  const long long valor = LerComLimite(texto);
  // Clamped before the cast, which would otherwise turn 99999999999 into an unrelated int.
  if (valor > INT_MAX) return INT_MAX;
  if (valor < INT_MIN) return INT_MIN;
  return static_cast<int>(valor);
}

std::int64_t LerInteiro64(const char* texto) { return static_cast<std::int64_t>(LerComLimite(texto)); }

std::string FormatarDataHora(const std::tm& tm) {
  // Six numbers of at most 11 characters, five separators, the newline and the terminator need 73
  // bytes.
  char texto[128];
  // Wide sums: the fields come unchecked from the command line.
  std::snprintf(texto, sizeof texto, "%02d/%02lld/%04lld %02d:%02d:%02d\n", tm.tm_mday,
                static_cast<long long>(tm.tm_mon) + 1, static_cast<long long>(tm.tm_year) + 1900, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return texto;
}

// Compares input and result as text, so a date that mktime had to normalise is rejected. For 12:00
// on 1 July 2024 in Berlin, flag 0 means winter time and reads back as 13:00; flag 1 then gives
// 1719828000 and matches. If neither matches, achou stays false and erro 0.
ConversaoLocal ConverterHoraLocal(const std::tm& entrada) {
  const std::string esperado = FormatarDataHora(entrada);
  ConversaoLocal resultado;
  // The order matters: in an hour that occurs twice, flag 0 matches first and standard time is
  // chosen.
  for (const int horario_verao : {0, 1}) {
    std::tm tm = entrada;  // mktime normalises its argument
    tm.tm_isdst = horario_verao;
    const std::time_t segundos = std::mktime(&tm);
    // Set before the check, so after a failed match it still holds the last attempt. Callers must
    // look at erro and achou first.
    resultado.segundos = static_cast<std::int64_t>(segundos);
    std::tm volta{};
    errno = 0;
    if (localtime_r(&segundos, &volta) == nullptr) {
      resultado.erro = errno != 0 ? errno : EOVERFLOW;
      return resultado;
    }
    // Also sorts out mktime's -1, which is both its failure value and a real time: it passes only
    // if the input is the second before 1970 began.
    if (FormatarDataHora(volta) == esperado) {
      resultado.achou = true;
      return resultado;
    }
  }
  return resultado;
}

int ExecutarZuvClock(int argc, char* argv[], std::FILE* saida, std::FILE* erros) {
  // localtime_r isn't required to read TZ by itself, so the zone is loaded once before any
  // conversion.
  tzset();
  EstadoOpcao estado;
  for (;;) {
    const int opcao = ObterOpcao(estado, argc, argv, "v?");
    if (opcao == -1) break;
    if (opcao == 'v') {
      for (int i = 0; i < argc; ++i) std::fprintf(erros, "argv[%d]: %s\n", i, argv[i]);
    } else if (opcao == '?') {
      return Sintaxe(erros, argc > 0 ? argv[0] : nullptr);
    }
    // Any other letter: ObterOpcao has printed its line; the run goes on.
  }
  const int indice = estado.IndiceArgumento;
  if (indice >= argc || argv[indice] == nullptr) return Mensagem(erros, "Faltou argumentos!\n");
  const char* comando = argv[indice];

  if (std::strcmp(comando, "localtime") == 0) {
    if (indice + 1 >= argc || argv[indice + 1] == nullptr) return Mensagem(erros, "Faltou informar os segundos!\n");
    const int r = HoraLocal(saida, erros, argv[indice + 1]);
    std::fflush(saida);
    return r;
  }
  const bool gmt = std::strcmp(comando, "mktimegm") == 0;
  if (!gmt && std::strcmp(comando, "mktime") != 0) {
    std::fprintf(erros, "Argumento inválido! %s\n", comando);
    return 1;
  }
  std::tm tm{};
  const int dados = LerCampos(argc, argv, indice + 1, tm);
  if (dados < kQtdCampos) return Mensagem(erros, kFaltaCampos[dados]);

  std::int64_t segundos = -1;
  if (gmt) {
    tm.tm_isdst = 0;
    // Out-of-range fields are carried over, so 32 January counts as 1 February.
    segundos = static_cast<std::int64_t>(timegm(&tm));  // -1 when it fails
  } else {
    const ConversaoLocal local = ConverterHoraLocal(tm);
    // Tested before achou, which is false in this case too; the other order would lose the error
    // number.
    if (local.erro != 0) return ErroHoraLocal(erros, local.erro);
    if (!local.achou) return Mensagem(erros, "Não conseguiu obter a data e hora local!\n");
    segundos = local.segundos;
  }
  std::fprintf(saida, "%" PRId64 "\n", segundos);
  std::fflush(saida);
  return 0;
}
