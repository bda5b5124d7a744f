// zuvclock as a real program under fixed TZ values (tzdata zones and a POSIX
// rule): the three conversions, daylight-saving changes, and every message.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"
#include "tools/zuvclock/zuvclock.h"

namespace {

// Also the argv[0] that the expected messages must show, since the program is started by this full
// path.
const std::string kZuvclock = std::string(ZUV_PASTA_PROGRAMA) + "/zuvclock";

// One run of the program: the time zone and arguments going in, then the exit status and the exact
// text of both streams coming out. The name becomes the test's suffix, so it must be unique within
// its suite and hold only letters, digits or underscores.
struct Caso {
  const char* nome;
  std::string tz;
  std::vector<std::string> argumentos;
  int status;
  std::string saida;
  std::string erros;
};

// Each run gets its own temporary folder for logs and temporary files, which lives until the
// result has been returned. The zone travels in the request, so cases with different zones don't
// depend on their order.
ResultadoProcesso Executar(const std::string& tz, const std::vector<std::string>& argumentos) {
  PastaTemporaria pasta("zuvclock");
  PedidoProcesso p;
  p.programa = kZuvclock;
  p.argumentos = argumentos;
  p.dirlog = pasta.Caminho();
  p.tmpdir = pasta.Caminho();
  p.tz = tz;
  return ExecutarProcesso(p);
}

class Programa : public ::testing::TestWithParam<Caso> {};

TEST_P(Programa, SaidaEMensagens) {
  const Caso& c = GetParam();
  const ResultadoProcesso r = Executar(c.tz, c.argumentos);
  // Stops here when the process didn't start, as the comparisons below would then say nothing
  // about the program.
  ASSERT_EQ(r.erro_partida, 0);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.saida, c.saida);
  EXPECT_EQ(r.erros, c.erros);
}

// One hour ahead of UTC in winter and two in summer, which gives the cases a skipped hour in March
// and a repeated one in October.
const std::string kBerlim = "Europe/Berlin";
const std::string kSaoPaulo = "America/Sao_Paulo";  // UTC-3 in 1970
// The form without an error number: both conversions ran, but neither read back as the input.
const std::string kNaoConseguiu = "Não conseguiu obter a data e hora local!\n";

// Fields run second, minute, hour, day, month from 0, year from 1900. At UTC-3, 86400 is 21:00 on
// 1 January 1970, hence "0 0 21 1 0 70". In Berlin 02:30 on 27 October 2024 happens twice and the
// winter reading, 1729992600, wins; 02:30 on 31 March 2024 doesn't exist and fails. mktime refuses
// second 60 because it reads back as the next minute, while mktimegm accepts 32 January as 1
// February, 31 * 86400 = 2678400. A GMT date past the range prints -1 with status 0.
INSTANTIATE_TEST_SUITE_P(
    Conversoes, Programa,
    ::testing::Values(
        Caso{"LocalSaoPaulo", kSaoPaulo, {"localtime", "86400"}, 0, "0 0 21 1 0 70\n", ""},
        Caso{"LocalRegraPosix", "<-03>3", {"localtime", "86400"}, 0, "0 0 21 1 0 70\n", ""},
        Caso{"LocalUtc", "UTC", {"localtime", "0"}, 0, "0 0 0 1 0 70\n", ""},
        Caso{"LocalAntesDe1970", "UTC", {"localtime", "-1"}, 0, "59 59 23 31 11 69\n", ""},
        Caso{"LocalDepoisDe2038", "UTC", {"localtime", "4102444800"}, 0, "0 0 0 1 0 200\n", ""},
        Caso{"LocalVerao", kBerlim, {"localtime", "1719828000"}, 0, "0 0 12 1 6 124\n", ""},
        Caso{"LocalDigitosIniciais", "UTC", {"localtime", "12abc"}, 0, "12 0 0 1 0 70\n", ""},
        Caso{"GmtZero", kSaoPaulo, {"mktimegm", "0", "0", "0", "1", "0", "70"}, 0, "0\n", ""},
        Caso{"Gmt2038", kBerlim, {"mktimegm", "0", "0", "0", "1", "0", "138"}, 0, "2145916800\n", ""},
        Caso{"GmtNormaliza", "UTC", {"mktimegm", "0", "0", "0", "32", "0", "70"}, 0, "2678400\n", ""},
        Caso{"LocalParaSegundos", kSaoPaulo, {"mktime", "0", "0", "21", "1", "0", "70"}, 0, "86400\n", ""},
        Caso{"LocalInverno", kBerlim, {"mktime", "0", "0", "12", "1", "0", "124"}, 0, "1704106800\n", ""},
        Caso{"LocalVeraoSegundaTentativa", kBerlim, {"mktime", "0", "0", "12", "1", "6", "124"}, 0,
             "1719828000\n", ""},
        Caso{"HoraAmbiguaSemVerao", kBerlim, {"mktime", "0", "30", "2", "27", "9", "124"}, 0, "1729992600\n", ""},
        Caso{"HoraPuladaFalha", kBerlim, {"mktime", "0", "30", "2", "31", "2", "124"}, 1, "", kNaoConseguiu},
        Caso{"ForaDoIntervaloFalha", "UTC", {"mktime", "60", "0", "0", "1", "0", "124"}, 1, "", kNaoConseguiu},
        Caso{"ForaDoTempoFalha", "UTC", {"mktime", "0", "0", "0", "1", "99999999999", "99999999999"}, 1, "",
             kNaoConseguiu},
        Caso{"GmtForaDoTempoMenosUm", "UTC", {"mktimegm", "0", "0", "0", "1", "99999999999", "99999999999"}, 0,
             "-1\n", ""}),
    [](const auto& info) { return info.param.nome; });

// The lines -v writes to the error stream. They list the whole command line, options included, and
// args[0] appears as argv[1] because the program's path comes first.
std::string Verboso(const std::vector<std::string>& args) {
  std::string texto = "argv[0]: " + kZuvclock + "\n";
  for (std::size_t i = 0; i < args.size(); ++i) texto += "argv[" + std::to_string(i + 1) + "]: " + args[i] + "\n";
  return texto;
}

// Spelled out here instead of shared with the program, so a change to the usage text must be made
// in both places.
std::string Uso() {
  return "Sintaxe: " + kZuvclock +
         " [-v] \\\n"
         "     [localtime <segundos>] \\\n"
         "     [mktimegm seg min hora dia mes ano] \\\n"
         "     [mktime   seg min hora dia mes ano]\n"
         "  Onde:\n"
         " -v                                - Opcao de verbosidade\n"
         " localtime <segundos>              - Obter a data e hora local\n"
         " mktimegm seg min hora dia mes ano - Obter o tempo em segs. de data e hora GMT\n"
         " mktime   seg min hora dia mes ano - Obter o tempo em segs. de data e hora local\n";
}

// The cases "Zero" to "Cinco" give that many of the six numbers and walk the whole table of
// missing-field messages, alternating the two commands that share it. Options act in order: "-v
// -?" prints the arguments and then the usage, and an unknown letter costs one line but still ends
// with status 0. The largest 64-bit second count falls in a year that tm_year can't hold, so
// localtime_r fails and the message carries a number.
INSTANTIATE_TEST_SUITE_P(
    Mensagens, Programa,
    ::testing::Values(
        Caso{"SemComando", "UTC", {}, 1, "", "Faltou argumentos!\n"},
        Caso{"OutraPalavra", "UTC", {"hora", "1"}, 1, "", "Argumento inválido! hora\n"},
        Caso{"MaiusculasSaoOutraPalavra", "UTC", {"LOCALTIME", "1"}, 1, "", "Argumento inválido! LOCALTIME\n"},
        Caso{"LocalSemSegundos", "UTC", {"localtime"}, 1, "", "Faltou informar os segundos!\n"},
        Caso{"Zero", "UTC", {"mktime"}, 1, "", "Faltou informar os segundos, minutos, hora, dia, mês e ano!\n"},
        Caso{"Um", "UTC", {"mktimegm", "0"}, 1, "", "Faltou informar os minutos, hora, dia, mês e ano!\n"},
        Caso{"Dois", "UTC", {"mktime", "0", "0"}, 1, "", "Faltou informar a hora, dia, mês e ano!\n"},
        Caso{"Tres", "UTC", {"mktimegm", "0", "0", "0"}, 1, "", "Faltou informar o dia, mês e ano!\n"},
        Caso{"Quatro", "UTC", {"mktime", "0", "0", "0", "1"}, 1, "", "Faltou informar o mês e ano!\n"},
        Caso{"Cinco", "UTC", {"mktime", "0", "0", "0", "1", "0"}, 1, "", "Faltou informar o ano!\n"},
        Caso{"Uso", "UTC", {"-?", "localtime", "0"}, 1, "", Uso()},
        Caso{"UsoDepoisDeV", "UTC", {"-v", "-?"}, 1, "", Verboso({"-v", "-?"}) + Uso()},
        Caso{"Verboso", "UTC", {"-v", "localtime", "0"}, 0, "0 0 0 1 0 70\n", Verboso({"-v", "localtime", "0"})},
        Caso{"LetraForaSegue", "UTC", {"-x", "localtime", "0"}, 0, "0 0 0 1 0 70\n",
             kZuvclock + ": illegal option -- x\n"},
        Caso{"LocalSemConversao", "UTC", {"localtime", "9223372036854775807"}, 1, "",
             "Não conseguiu obter a data e hora local! Deu erro: 1075 - Erro 1075 - desconhecido!\n"}),
    [](const auto& info) { return info.param.nome; });

// 99999999999 fits in 64 bits, so the int version must do its own clamping; the value of twenty
// nines is past 64 bits and is already clamped by strtoll. -4102444800 lies below INT_MIN and must
// come through the 64-bit version whole.
TEST(LerInteiro, DigitosIniciaisComLimites) {
  EXPECT_EQ(LerInteiro("42"), 42);
  EXPECT_EQ(LerInteiro("  -7x"), -7);
  EXPECT_EQ(LerInteiro("+3"), 3);
  EXPECT_EQ(LerInteiro("x1"), 0);
  EXPECT_EQ(LerInteiro(""), 0);
  EXPECT_EQ(LerInteiro("99999999999"), INT_MAX);
  EXPECT_EQ(LerInteiro("-99999999999"), INT_MIN);
  EXPECT_EQ(LerInteiro64("-4102444800"), INT64_C(-4102444800));
  EXPECT_EQ(LerInteiro64("99999999999999999999"), INT64_MAX);
}

// Month 6 prints as 07 and year 124 as 2024. With INT_MAX the month becomes 2147483648, one more
// than an int holds, and the field widths are minimums, so the long numbers aren't cut.
TEST(FormatarDataHora, DiaMesAnoEHora) {
  std::tm tm{};
  tm.tm_mday = 1;
  tm.tm_mon = 6;
  tm.tm_year = 124;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 3;
  EXPECT_EQ(FormatarDataHora(tm), "01/07/2024 09:05:03\n");
  tm.tm_year = INT_MAX;  // no overflow
  tm.tm_mon = INT_MAX;
  EXPECT_EQ(FormatarDataHora(tm), "01/" + std::to_string(INT64_C(2147483648)) + "/" +
                                      std::to_string(INT64_C(2147483647) + 1900) + " 09:05:03\n");
}

}  // namespace
