/*
 * Turns raw values into the pieces a receipt text is built from: grouped numbers, aligned counts,
 * dates, CNPJ numbers and the descriptions that follow a code. Dates and CNPJs are cut with
 * Pedaco, which tolerates short text, and then pass through TextoDado, so control characters in a
 * document cannot break the receipt's lines. Counts arrive as text, are read by LerInteiro and
 * laid out by Acrescentar. Acrescentar and ColocarInfo write into the caller's storage; the other
 * functions return their result.
 */
#include "transmitter/recibos/formatos_comprovante.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr std::int64_t kMil = 1000;
constexpr std::int64_t kMilhao = kMil * kMil;
constexpr std::int64_t kBilhao = kMilhao * kMil;

// The unsigned parameter matters: as signed char, bytes from 0x80 up would be negative and all
// fall below 0x20.
bool Controle(unsigned char c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// As atoll: leading blanks, a sign, then digits; saturates instead of wrapping.
std::int64_t LerInteiro(std::string_view texto) {
  std::size_t i = 0;
  while (i < texto.size() && (texto[i] == ' ' || texto[i] == '\t')) ++i;
  bool negativo = false;
  if (i < texto.size() && (texto[i] == '-' || texto[i] == '+')) negativo = texto[i++] == '-';
  std::int64_t valor = 0;
  // valor is below this limit before each multiplication, so valor * 10 + 9 still fits in int64_t.
  constexpr std::int64_t kLimite = INT64_MAX / 10 - 1;
  for (; i < texto.size() && texto[i] >= '0' && texto[i] <= '9'; ++i) {
    if (valor >= kLimite) break;
    valor = valor * 10 + (texto[i] - '0');
  }
  return negativo ? -valor : valor;
}

}  // namespace

void Acrescentar(std::string& destino, const char* formato, ...) {
  va_list args;
  va_start(args, formato);
  va_list copia;
  // The measuring pass uses up the list it is given, so it gets a copy and args stays fresh for
  // the writing pass.
  va_copy(copia, args);
  const int n = std::vsnprintf(nullptr, 0, formato, copia);
  va_end(copia);
  if (n > 0) {
    const std::size_t antes = destino.size();
    // vsnprintf also writes a terminating zero; the extra byte makes room for it and the second
    // resize drops it.
    destino.resize(antes + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(destino.data() + antes, static_cast<std::size_t>(n) + 1, formato, args);
    destino.resize(antes + static_cast<std::size_t>(n));
  }
  va_end(args);
}

std::string FormatarNumero(std::uint64_t numero) {
  std::string digitos = std::to_string(numero);
  std::string saida;
  for (std::size_t i = 0; i < digitos.size(); ++i) {
    // A dot goes in where the digits left are a multiple of three: in 1234567, before index 1 (6
    // left) and index 4 (3 left).
    if (i > 0 && (digitos.size() - i) % 3 == 0) saida += '.';
    saida += digitos[i];
  }
  return saida;
}

std::string FormatarContagem(std::string_view texto) {
  const long long n = LerInteiro(texto);
  std::string saida;
  if (n < kMil) {
    Acrescentar(saida, "          %3lld", n);
  } else if (n < kMilhao) {
    Acrescentar(saida, "      %3lld.%03lld", n / kMil, n % kMil);
  } else if (n < kBilhao) {
    // 1234567 splits into 1, 1234 % 1000 = 234 and 567; %03lld keeps the zeros inside a group, as
    // in 1.000.005.
    Acrescentar(saida, "  %3lld.%03lld.%03lld", n / kMilhao, n / kMil % kMil, n % kMil);
  } else {
    Acrescentar(saida, "%lld.%03lld.%03lld.%03lld", n / kBilhao, n / kMilhao % kMil, n / kMil % kMil, n % kMil);
  }
  return saida;
}

std::string FormatarContagem(const TextoRelatorio& texto) {
  return FormatarContagem(texto ? std::string_view(*texto) : std::string_view());
}

std::string TextoDado(std::string_view texto) {
  std::string saida(texto);
  for (char& c : saida) {
    if (Controle(static_cast<unsigned char>(c))) c = ' ';
  }
  return saida;
}

std::string TextoCampo(const TextoRelatorio& texto) { return texto ? TextoDado(*texto) : std::string{}; }

std::string_view Pedaco(std::string_view texto, std::size_t inicio, std::size_t tamanho) {
  // substr throws when the start lies past the end, so short text has to be caught first.
  if (inicio >= texto.size()) return {};
  return texto.substr(inicio, tamanho);
}

std::string DataDMA(std::string_view d) {
  std::string saida;
  // 20240201 gives 01/02/2024; the slashes stay when pieces are missing, so empty text gives "//".
  saida.append(Pedaco(d, 6, 2)).append("/").append(Pedaco(d, 4, 2)).append("/").append(Pedaco(d, 0, 4));
  return TextoDado(saida);
}

std::string CNPJFormatado(std::string_view c) {
  std::string saida;
  saida.append(Pedaco(c, 0, 2)).append(".").append(Pedaco(c, 2, 3)).append(".").append(Pedaco(c, 5, 3));
  saida.append("/").append(Pedaco(c, 8, 4)).append("-").append(Pedaco(c, 12, 2));
  return TextoDado(saida);
}

std::string DataHoraLocal(std::int64_t segundos) {
  const std::time_t t = static_cast<std::time_t>(segundos);
  std::tm tm{};
  // A time that cannot be converted prints from a zeroed tm, as 00/01/1900 and midnight.
  if (localtime_r(&t, &tm) == nullptr) tm = std::tm{};
  std::string saida;
  Acrescentar(saida, "%02d/%02d/%04d  %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
              tm.tm_min, tm.tm_sec);
  return saida;
}

const char* TextoNatureza(char natureza) {
  switch (natureza) {
    case '4':
      return " - Com autorização das empresas";
    case '5':
      return " - Sob intimação do fisco";
    default:
      return "";
  }
}

const char* TextoFinalidade(char finalidade, TabelaFinalidade tabela) {
  // TEF has its own texts for 1 to 3 and must return here; the other two tables share 1 to 6 and
  // differ only in 7 to 9.
  if (tabela == TabelaFinalidade::TEF) {
    switch (finalidade) {
      case '1':
        return " - Normal";
      case '2':
        return " - Retificação total";
      case '3':
        return " - Retificação aditiva";
      default:
        return "";
    }
  }
  switch (finalidade) {
    case '1':
      return " - Remessa de arquivo normal";
    case '2':
      return " - Remessa de arquivo retificador";
    case '3':
      return " - Remessa de arquivo para atender intimação";
    case '4':
      return " - Remessa de arquivo zerado";
    case '5':
      return " - Remessa de arquivo de encerramento de atividades";
    case '6':
      return " - Autorização para Instituição Parceira";
    default:
      break;
  }
  if (tabela == TabelaFinalidade::DIMP && finalidade == '9') return " - Apenas transações White-Label";
  if (tabela == TabelaFinalidade::RCAD) {
    if (finalidade == '7') return " - Operações dispensadas do envio da DIMP";
    if (finalidade == '8') return " - Não realiza operações na UF de destino";
  }
  return "";
}

std::string PrimeiroCaractere(std::string_view texto) { return TextoDado(texto.substr(0, 1)); }

void ColocarInfo(InfoAdicionalTEF& info, std::size_t posicao, std::size_t tamanho, std::string_view texto) {
  if (posicao >= info.size()) return;
  // After the check above the subtraction cannot wrap, and TextoDado keeps the length, so the copy
  // ends inside info.
  const std::string valor = TextoDado(texto.substr(0, std::min(tamanho, info.size() - posicao)));
  std::memcpy(info.data() + posicao, valor.data(), valor.size());
}
