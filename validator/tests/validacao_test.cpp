// Whole runs in this process: the reading loop, its limits, bad input and the
// verdicts, each report read back with expat.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/processo.h"
#include "validator/abrir_arquivo.h"
#include "validator/tests/ajuda_validador.h"

namespace {

// Digests the file with the system's sha256sum, so the report's hash is compared with one from
// another program. The command prints the hash first, hence the cut at 64 characters. If popen
// fails the result is empty; if nothing is printed, the zeroed buffer gives 64 NUL characters. The
// path goes between single quotes, so it must not contain one itself.
std::string Sha256Sum(const std::string& caminho) {
  const std::string comando = "sha256sum '" + caminho + "'";
  FILE* p = popen(comando.c_str(), "r");
  char buffer[128] = {};
  if (p == nullptr) return {};
  if (std::fgets(buffer, sizeof buffer, p) == nullptr) buffer[0] = '\0';
  pclose(p);
  std::string h(buffer, 64);
  // Upper case, because the report's hash is compared character by character and is written that
  // way. The cast matters: toupper is undefined for a negative char.
  for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return h;
}

// Lines the record order accepts one after another: the opening of a file
// with movement up to its first 1110, then 1115 lines.
const std::string kAteDetalhes = ConstrutorDIMP::Sequencia(kAgoraFixo, 1, {"0000", "0001", "0005", "0100", "0200",
                                                                          "0990", "1001", "1100", "1110"})
                                     .Texto();
// Must equal the number of types listed for kAteDetalhes. The tests subtract it to get a file of
// an exact number of lines and to work out byte offsets, so a type added there and not counted
// here shifts both.
constexpr int kLinhasAteDetalhes = 9;
// vezes 1115 lines of one length, each with its own authorisation and transaction.
std::string Detalhes(int vezes) {
  std::string s;
  char linha[64];
  for (int i = 0; i < vezes; ++i) {
    // The zero-padded numbers keep each line at 48 bytes, CR and LF included, which fits the
    // 64-byte buffer. That holds while i has at most seven digits; the offset tests need lines of
    // equal length.
    std::snprintf(linha, sizeof linha, "|1115||A%07d|T%07d|0|1|123456|1,00|1||||\r\n", i, i);
    s += linha;
  }
  return s;
}
// Measured from a real line instead of written as a number, so the expected offsets follow a
// change to the format string in Detalhes.
const std::size_t kTamanhoDetalhe = Detalhes(1).size();

class Validacao : public TesteValidador {
 protected:
  // The log's name carries the process id, so runs made in one test share the same file. A test
  // that wants the log of one run alone has to reset and delete it in between, as
  // TracosPorLinhaSoNoNivel8 does.
  std::string Log() const { return LerArquivo(pasta_ / ("log_DIMP_" + std::to_string(IdProcesso()) + ".LOG")); }
};

TEST_F(Validacao, ArquivoZeradoValidado) {
  const std::string arquivo = pasta_ / "zerado.txt";
  ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(arquivo);
  const auto r = Validar(arquivo);
  // A return of 1 goes with a written report, whatever its verdict: rejected, incomplete and
  // cancelled runs return 1 as well. The verdict has to be read from the report.
  ASSERT_EQ(r.retorno, 1);
  ASSERT_TRUE(r.lido.lido) << r.lido.erro;
  // Each unexpected finding becomes its own failure with line and text, which says more than a
  // bare count when the builder and the rules drift apart.
  for (const auto& c : r.lido.criticas) ADD_FAILURE() << c.Linha << ": " << c.Erro;
  EXPECT_FALSE(r.lido.tem_criticas);
  EXPECT_EQ(r.lido.SituacaoArquivo(), "Arquivo validado");
  EXPECT_EQ(r.lido.ArquivoValido(), "0");
  // The element is present only when a run ended early, as incomplete or cancelled; here its
  // absence marks a complete run.
  EXPECT_FALSE(r.lido.Tem("Resumo/ParecerFinal/SituacaoValidacao"));
  EXPECT_EQ(r.lido.Valor("DadosArquivo/sha256Arquivo"), Sha256Sum(arquivo));
  EXPECT_EQ(r.lido.Valor("DadosArquivo/NumeroRegistrosInformado"), "19");
  EXPECT_EQ(r.lido.Valor("DadosDLL/VersaoDLL"), "10.0.6");
  EXPECT_EQ(r.relatorio, pasta_ / "zerado.validacao.xml");
  // The report must be left under its final name only, with no partial file beside it.
  EXPECT_NE(access((r.relatorio + ".parcial").c_str(), F_OK), 0);
  struct stat st {};
  ASSERT_EQ(stat(r.relatorio.c_str(), &st), 0);
  // The mask drops the file type bits that stat returns together with the permissions. What
  // remains must be read and write for the owner, read for the group and nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Validacao, ArquivoComMovimentoValidado) {
  const std::string arquivo = pasta_ / "movimento.txt";
  ConstrutorDIMP::ComMovimento(kAgoraFixo, MovimentoDIMP{3, 2, 3, 2, true}).Gravar(arquivo);
  const auto r = Validar(arquivo);
  ASSERT_EQ(r.retorno, 1);
  for (const auto& c : r.lido.criticas) ADD_FAILURE() << c.Linha << ": " << c.Erro;
  EXPECT_EQ(r.lido.SituacaoArquivo(), "Arquivo validado");
  EXPECT_EQ(r.lido.Valor("Resumo/Registros/TR1115/Total"), "18");
  EXPECT_EQ(r.lido.Valor("Resumo/Registros/TR1120/Total"), "18");
}

// One mutation of the zerado file, the finding it must produce.
struct CasoLinha {
  const char* nome;
  std::function<void(ConstrutorDIMP&)> mudar;
  // Matched as a part of the finding's text, as the Utf8 case shows. It must still be specific
  // enough to match exactly one finding, because other findings of the same mutation are ignored.
  const char* mensagem;
  std::int64_t linha;
  int numero;  // field number shown; 0 = no field block
  // Record type the finding carries. It is empty for findings about the raw line, such as its end,
  // its first or last character, or a field too long for the split.
  const char* tr;
};

// Zerado lines: 1 0000, 2 0001, 3 0005, 4 0990, 5 1001, 6 1990, 7 9001, 8-17 9900, 18 9990, 19 9999.
const std::string kNomeFant = "FANT - Nome Fantasia";

// GoogleTest finds this overload by argument lookup and shows the case name. Without it the
// parameter would be printed as raw bytes.
void PrintTo(const CasoLinha& caso, std::ostream* os) { *os << caso.nome; }

class LinhaInvalida : public Validacao, public ::testing::WithParamInterface<CasoLinha> {};

// Builds a valid file, applies the case's single change and looks only at the finding whose text
// matches. One change may cause several findings, so two cases can share a mutation and check
// different messages, as UltimoCaractere and UltimoCampoNaoTomado do.
TEST_P(LinhaInvalida, AchadoNaLinhaECampo) {
  const CasoLinha& caso = GetParam();
  ConstrutorDIMP c = ConstrutorDIMP::Zerado(kAgoraFixo);
  caso.mudar(c);
  const auto r = ValidarTexto(c.Texto());
  ASSERT_EQ(r.retorno, 1);
  ASSERT_TRUE(r.lido.lido) << r.lido.erro;
  const auto achados = r.lido.Com(caso.mensagem);
  ASSERT_EQ(achados.size(), 1u) << caso.mensagem;
  EXPECT_EQ(achados[0].Linha, caso.linha);
  EXPECT_EQ(achados[0].Numero, caso.numero);
  // The field block and the number must agree: a finding without a field has no block at all, not
  // a block with number 0.
  EXPECT_EQ(achados[0].tem_campo, caso.numero != 0);
  EXPECT_EQ(achados[0].TR, caso.tr);
  EXPECT_EQ(achados[0].TipoErro, "Rejeição");
  EXPECT_EQ(r.lido.SituacaoArquivo(), "Arquivo possui registros rejeitados");
  EXPECT_EQ(r.lido.ArquivoValido(), "2");
}

const std::string k256(256, 'A');
const std::string k255(255, 'A');

INSTANTIATE_TEST_SUITE_P(
    Casos, LinhaInvalida,
    ::testing::Values(
        CasoLinha{"SoLF", [](ConstrutorDIMP& c) { c.DefinirFimLinha(1, "\n"); },
                  "Encontrou o caractere LF no final do registro e faltou antes o caractere CR. Cada registro do "
                  "arquivo deve terminar com CR e LF.",
                  2, 0, ""},
        CasoLinha{"SoCRNoFim", [](ConstrutorDIMP& c) { c.DefinirFimLinha(18, "\r"); },
                  "Encontrou o caractere CR no final do registro e faltou o caractere LF. Cada registro do "
                  "arquivo deve termincar com CR e LF.",
                  19, 0, ""},
        CasoLinha{"Vazia", [](ConstrutorDIMP& c) { c.InserirLinha(3, ""); }, "O registro está vazio!", 4, 0, ""},
        CasoLinha{"PrimeiroCaractere", [](ConstrutorDIMP& c) { c.SubstituirLinha(1, "X|0001|1|"); },
                  "O primeiro caractere do registro é 'X' mas deveria ser '|' (pipe).", 2, 0, ""},
        CasoLinha{"UltimoCaractere", [](ConstrutorDIMP& c) { c.SubstituirLinha(1, "|0001|1"); },
                  "O último caractere do registro é '1' mas deveria ser '|' (pipe).", 2, 0, ""},
        CasoLinha{"UltimoCampoNaoTomado", [](ConstrutorDIMP& c) { c.SubstituirLinha(1, "|0001|1"); },
                  "Registro 'Tipo 0001' tem 1 campos mas deveria ter 2.", 2, 2, "0001"},
        CasoLinha{"TipoInvalido", [](ConstrutorDIMP& c) { c.InserirLinha(1, "|XYZ|1|"); },
                  "O registro XYZ é de tipo inválido.", 2, 1, "XYZ"},
        CasoLinha{"CamposDemais", [](ConstrutorDIMP& c) { c.SubstituirLinha(1, "|0001|1|2|"); },
                  "Número de campos excedido no registro.", 2, 3, "0001"},
        CasoLinha{"CamposDeMenos", [](ConstrutorDIMP& c) { c.SubstituirLinha(2, "|0005|Pagamentos|"); },
                  "Registro 'Tipo 0005' tem 2 campos mas deveria ter 9.", 3, 3, "0005"},
        CasoLinha{"Campo256", [](ConstrutorDIMP& c) { c.DefinirCampo("0005", 1, 2, k256); },
                  "Campo com tamanho maior que 255.", 3, 2, ""},
        CasoLinha{"Campo256Tamanho", [](ConstrutorDIMP& c) { c.DefinirCampo("0005", 1, 2, k256); },
                  "Campo 02 - 'FANT - Nome Fantasia' tem tamanho 256 superior ao máximo 255.", 3, 2, "0005"},
        CasoLinha{"NUL", [](ConstrutorDIMP& c) { c.SubstituirLinha(1, std::string("|0001|\0|", 8)); },
                  "Campo 02 - 'IND_MOV - Indicador de movimento' deve ser numérico.", 2, 2, "0001"},
        CasoLinha{"NULDepoisDoFim", [](ConstrutorDIMP& c) { c.SubstituirLinha(1, std::string("|0001|1|\0x", 10)); },
                  "O último caractere do registro é 'x' mas deveria ser '|' (pipe).", 2, 0, ""},
        CasoLinha{"Controle", [](ConstrutorDIMP& c) { c.DefinirCampo("0005", 1, 2, "Pag\x01" "amentos"); },
                  "Campo 02 - 'FANT - Nome Fantasia' contém 1 caractere inválido não representável na codificação "
                  "ASC-II - ISO 8859-1 (Latin-1).",
                  3, 2, "0005"},
        CasoLinha{"Utf8", [](ConstrutorDIMP& c) { c.DefinirCampo("0005", 1, 7, "Jos\xC3\xA9"); },
                  "contém 2 caracteres inválidos não representável", 3, 7, "0005"},
        CasoLinha{"BrancoInicio", [](ConstrutorDIMP& c) { c.DefinirCampo("0005", 1, 2, " Pagamentos"); },
                  "Encontrou espaço em branco no início do campo 02 - 'FANT - Nome Fantasia'.", 3, 2, "0005"},
        CasoLinha{"BrancoFim", [](ConstrutorDIMP& c) { c.DefinirCampo("0005", 1, 2, "Pagamentos "); },
                  "Encontrou espaço em branco no fim do campo 02 - 'FANT - Nome Fantasia'.", 3, 2, "0005"},
        CasoLinha{"BrancoAmbos", [](ConstrutorDIMP& c) { c.DefinirCampo("0005", 1, 2, " Pagamentos "); },
                  "Encontrou espaço em branco no início e no fim do campo 02 - 'FANT - Nome Fantasia'.", 3, 2,
                  "0005"},
        CasoLinha{"RegistroObrigatorioAusente", [](ConstrutorDIMP& c) { c.RemoverLinha(1); },
                  "O registro 0001 é obrigatório mas não foi encontrado no arquivo.", 18, 0, "0001"}),
    [](const ::testing::TestParamInfo<CasoLinha>& info) { return std::string(info.param.nome); });

// The accepted side of the limit that Campo256 crosses: with 255 characters neither the
// separator's finding nor the size finding may appear.
TEST_F(Validacao, CampoDe255SemAchadoDoSeparador) {
  ConstrutorDIMP c = ConstrutorDIMP::Zerado(kAgoraFixo);
  c.DefinirCampo("0005", 1, 2, k255);
  const auto r = ValidarTexto(c.Texto());
  EXPECT_EQ(r.retorno, 1);
  EXPECT_FALSE(r.lido.tem_criticas);
}

TEST_F(Validacao, LinhaComLFAindaEValidada) {
  // Index 2 is the 0005 record, so the bad telephone and the missing CR fall on the same line. The
  // field finding shows that a wrong line end does not stop the field checks.
  ConstrutorDIMP c = ConstrutorDIMP::Zerado(kAgoraFixo);
  c.DefinirCampo("0005", 1, 8, "X");
  c.DefinirFimLinha(2, "\n");
  const auto r = ValidarTexto(c.Texto());
  EXPECT_EQ(r.lido.Com("FONE - Número de telefone para contato' deve ser numérico.").size(), 1u);
  // The line was counted rejected by its first finding (the line end), once.
  EXPECT_EQ(r.lido.Valor("Resumo/Registros/TR0005/QtdErros"), "1");
  EXPECT_EQ(r.lido.Valor("Resumo/Registros/TotalTRs/QtdRejeitados"), "1");
}

TEST_F(Validacao, LinhaMaiorQue9999EmPedacos) {
  ConstrutorDIMP c = ConstrutorDIMP::Zerado(kAgoraFixo);
  // The line is 6 + 12000 + 1 bytes plus CR and LF, 12009 in all. Read in pieces of at most 9999
  // bytes it becomes two records, of 9999 and 2010 bytes, which turns the file's 19 lines into 20.
  c.SubstituirLinha(1, "|0001|" + std::string(12000, '1') + "|");
  const auto r = ValidarTexto(c.Texto());
  ASSERT_EQ(r.retorno, 1);
  ASSERT_TRUE(r.lido.lido) << r.lido.erro;
  // Line 2 is 9999 bytes without an end; the rest is line 3.
  EXPECT_EQ(r.lido.Valor("DadosArquivo/MaiorTamanhoRegistro"), "9999");
  EXPECT_EQ(r.lido.Valor("DadosArquivo/NumeroRegistrosLido"), "20");
  // The piece ends without a '|', the rest begins without one.
  ASSERT_EQ(r.lido.Com("O último caractere do registro é '1'").size(), 1u);
  EXPECT_EQ(r.lido.Com("O último caractere do registro é '1'")[0].Linha, 2);
  ASSERT_EQ(r.lido.Com("O primeiro caractere do registro é '1'").size(), 1u);
  EXPECT_EQ(r.lido.Com("O primeiro caractere do registro é '1'")[0].Linha, 3);
  // The hash must cover the bytes of the file as they stand, unaffected by the cut in the long
  // line.
  EXPECT_EQ(r.lido.Valor("DadosArquivo/sha256Arquivo"), Sha256Sum(pasta_ / "dimp.txt"));
}

TEST_F(Validacao, ArquivoVazioRejeitado) {
  const auto r = ValidarTexto("");
  ASSERT_EQ(r.retorno, 1);
  ASSERT_TRUE(r.lido.lido);
  EXPECT_EQ(r.lido.SituacaoArquivo(), "Arquivo possui registros rejeitados");
  const auto faltas = r.lido.Com("é obrigatório mas não foi encontrado no arquivo.");
  EXPECT_EQ(faltas.size(), 10u);  // the ten mandatory types
  EXPECT_EQ(faltas.at(0).Linha, 0);
  // With no line to reject, the missing records themselves must count as rejected, or an empty
  // file would show a rejected verdict beside a total of 0.
  EXPECT_NE(r.lido.Valor("Resumo/Registros/TotalTRs/QtdRejeitados"), "0");
}

TEST_F(Validacao, CemTiposInvalidos) {
  ConstrutorDIMP c = ConstrutorDIMP::Zerado(kAgoraFixo);
  for (int i = 0; i < 120; ++i) c.InserirLinha(1, "|XYZ|");
  const auto r = ValidarTexto(c.Texto());
  ASSERT_EQ(r.retorno, 1);
  const auto parou = r.lido.Com("Parou a validação porque encontrou 100 tipos de registro inválidos!");
  ASSERT_EQ(parou.size(), 1u);
  EXPECT_EQ(parou[0].Linha, 101);
  EXPECT_EQ(r.lido.Com("é de tipo inválido.").size(), 100u);
  EXPECT_EQ(r.lido.SituacaoValidacao(), "Validação Incompleta");
  EXPECT_EQ(r.lido.Valor("Resumo/Registros/TotalTRs/QtdInvalidos"), "100");
  // Stopping at a limit skips the end checks: records past the stop were never read and cannot be
  // called missing. A cancelled run differs and does make those checks, as
  // CanceladaVerificaOFimDoQueLeu shows.
  EXPECT_TRUE(r.lido.Com("obrigatório mas não foi encontrado").empty());
}

TEST_F(Validacao, TresMilErros) {
  ConstrutorDIMP c = ConstrutorDIMP::Zerado(kAgoraFixo);
  for (int i = 0; i < 3005; ++i) c.InserirLinha(2, "|0001|X|");
  const auto r = ValidarTexto(c.Texto());
  ASSERT_EQ(r.retorno, 1);
  ASSERT_TRUE(r.lido.lido);
  const auto parou = r.lido.Com("Parou a validação porque encontrou muitos erros!");
  ASSERT_EQ(parou.size(), 1u);
  EXPECT_EQ(parou[0].Linha, 3003);
  EXPECT_EQ(r.lido.Valor("Resumo/Registros/TotalTRs/QtdErros"), "3001");
  EXPECT_EQ(r.lido.SituacaoArquivo(), "Arquivo possui registros rejeitados");
  EXPECT_EQ(r.lido.SituacaoValidacao(), "Validação Incompleta");
}

TEST_F(Validacao, Registro9999Antecipado) {
  std::int64_t n = -1;
  const std::string arquivo = pasta_ / "trailer.txt";
  ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(arquivo);
  // Opens the file anew for each call and passes its current size, since the test rewrites the
  // same path with different contents.
  auto ler = [&](const std::string& caminho) {
    DescritorArquivo fd(open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    fstat(fd.Fd(), &st);
    // Cleared before each call, so the 19 of the first read cannot pass for the result of a later
    // one that finds nothing.
    n = 0;
    return LerRegistro9999(fd.Fd(), st.st_size, n);
  };
  EXPECT_EQ(ler(arquivo), 1);
  EXPECT_EQ(n, 19);
  // A trailer more than 1000 bytes before the end is not seen.
  ConstrutorDIMP longe = ConstrutorDIMP::Zerado(kAgoraFixo);
  longe.AcrescentarAposFim(std::string(1200, 'x'));
  longe.Gravar(arquivo);
  EXPECT_EQ(ler(arquivo), 0);
  EXPECT_EQ(n, 0);
  // A trailer cut short, with no count after the type, must be treated as not found.
  GravarArquivo(arquivo, "|9999|");
  EXPECT_EQ(ler(arquivo), 0);
}

// The stop file, the snapshots and the offset cache come every so many
// lines (100000, 100000 and 1000000); the tests show them every 1000 and 100
// lines on files of a few thousand lines.
inline constexpr std::int64_t kLinhasVerificacaoTeste = 1000;
inline constexpr std::int64_t kLinhasPorDeslocamentoTeste = 100;
// Handed to Validar as a hook that adjusts the run's configuration before it starts. Both periods
// are shortened together, so tests that need only one of them get the other too.
void PassosCurtos(ExecucaoValidacao& e) {
  e.Configuracao.LinhasVerificacao = kLinhasVerificacaoTeste;
  e.Configuracao.LinhasPorDeslocamento = kLinhasPorDeslocamentoTeste;
}

TEST_F(Validacao, ArquivoDeParadaCancela) {
  const std::string arquivo = pasta_ / "grande.txt";
  GravarArquivo(arquivo, kAteDetalhes + Detalhes(2500));
  const std::string parada = pasta_ / (".parar_zuvcheck-" + std::to_string(IdProcesso()));
  // The stop file exists before the run starts, yet it is noticed only at the first look. With a
  // look every 1000 lines, exactly 1000 of the 2509 lines are read.
  GravarArquivo(parada, "");
  const auto r = Validar(arquivo, "0", PassosCurtos);
  ASSERT_EQ(r.retorno, 1);
  ASSERT_TRUE(r.lido.lido);
  EXPECT_EQ(r.lido.SituacaoValidacao(), "Validação Cancelada");
  // A digest of only part of the file would be misleading, so a cancelled run leaves the hash
  // empty.
  EXPECT_EQ(r.lido.Valor("DadosArquivo/sha256Arquivo"), "");
  EXPECT_EQ(r.lido.Valor("DadosArquivo/NumeroRegistrosLido"), "1000");
  EXPECT_NE(r.lido.SituacaoArquivo(), "Arquivo validado");
  EXPECT_EQ(r.lido.ArquivoValido(), "2");
  // The run removes the stop file it obeyed; left in place, it would cancel the next run of the
  // same process.
  EXPECT_NE(access(parada.c_str(), F_OK), 0);
}

// Seen at the first line, the stop file ends the run before any line is
// measured: the line sizes stay 0.
TEST_F(Validacao, ArquivoDeParadaNaPrimeiraLinhaSemTamanhos) {
  const std::string arquivo = pasta_ / "grande.txt";
  GravarArquivo(arquivo, kAteDetalhes + Detalhes(20));
  GravarArquivo(pasta_ / (".parar_zuvcheck-" + std::to_string(IdProcesso())), "");
  const auto r = Validar(arquivo, "0", [](ExecucaoValidacao& e) { e.Configuracao.LinhasVerificacao = 1; });
  ASSERT_TRUE(r.lido.lido);
  EXPECT_EQ(r.lido.SituacaoValidacao(), "Validação Cancelada");
  // The line counts as read although it was never measured, so this count and the two sizes below
  // deliberately disagree.
  EXPECT_EQ(r.lido.Valor("DadosArquivo/NumeroRegistrosLido"), "1");
  EXPECT_EQ(r.lido.Valor("DadosArquivo/MenorTamanhoRegistro"), "0");
  EXPECT_EQ(r.lido.Valor("DadosArquivo/MaiorTamanhoRegistro"), "0");
}

TEST_F(Validacao, ArquivoDeParadaVistoDepoisDaPrimeiraProcura) {
  // 1000 lines take 2.5 s: the file is looked for at 1000 lines, not at 2000
  // (only 2.5 s later), again at 3000; it appears after the first look.
  const std::string arquivo = pasta_ / "grande.txt";
  GravarArquivo(arquivo, kAteDetalhes + Detalhes(3500));
  const std::string parada = pasta_ / (".parar_zuvcheck-" + std::to_string(IdProcesso()));
  ExecucaoValidacao* execucao = nullptr;
  bool criada = false;
  DefinirRelogio([&execucao, &criada, parada] {
    // The clock may be read before the hook below has set the pointer; until then no line counts
    // as read.
    const std::int64_t lidas = execucao ? execucao->Contexto.NumeroRegistrosLido : 0;
    if (lidas > 1500 && !criada) {
      GravarArquivo(parada, "");
      criada = true;
    }
    // At 1000 lines this gives 2 whole seconds and 200 * 1000 / 400 = 500 milliseconds, the 2.5 s
    // mentioned above.
    return Instante{kAgoraFixo + lidas / 400, static_cast<int>(lidas % 400) * 1000 / 400};
  });
  const auto r = Validar(arquivo, "0", [&execucao](ExecucaoValidacao& e) {
    execucao = &e;
    PassosCurtos(e);
  });
  ASSERT_EQ(r.retorno, 1);
  EXPECT_EQ(r.lido.SituacaoValidacao(), "Validação Cancelada");
  EXPECT_EQ(r.lido.Valor("DadosArquivo/NumeroRegistrosLido"), "3000");
}

// A cancelled run still judges what it read: the file ended, for the end
// checks, at the line the stop file was seen at; only the hash is left out.
TEST_F(Validacao, CanceladaVerificaOFimDoQueLeu) {
  const std::string arquivo = pasta_ / "fluxo.txt";
  ConstrutorDIMP::GravarFluxo(arquivo, kAgoraFixo, 120000);
  const std::string parada = pasta_ / (".parar_zuvcheck-" + std::to_string(IdProcesso()));
  GravarArquivo(parada, "");
  const auto r = Validar(arquivo);
  ASSERT_EQ(r.retorno, 1);
  ASSERT_TRUE(r.lido.lido) << r.lido.erro;
  EXPECT_EQ(r.lido.Valor("DadosArquivo/NumeroRegistrosLido"), "100000");
  EXPECT_EQ(r.lido.Valor("DadosArquivo/sha256Arquivo"), "");
  EXPECT_EQ(r.lido.SituacaoValidacao(), "Validação Cancelada");
  EXPECT_EQ(r.lido.SituacaoArquivo(), "Arquivo possui registros rejeitados");
  EXPECT_EQ(r.lido.ArquivoValido(), "2");

  // Every type the file had so far, and every mandatory one, lacks its 9900.
  std::vector<std::string> sem_9900;
  for (const auto& c : r.lido.Com("Não encontrou o registro 9900 correspondente ao registro ")) {
    EXPECT_EQ(c.Linha, 100000);
    EXPECT_EQ(c.TR, "9900");
    EXPECT_FALSE(c.tem_campo);
    // The message ends in the four-digit type and a full stop, so the type is the first four of
    // the last five characters.
    sem_9900.push_back(c.Erro.substr(c.Erro.size() - 5, 4));
  }
  EXPECT_EQ(sem_9900, (std::vector<std::string>{"0000", "0001", "0005", "0100", "0200", "0990", "1001", "1100",
                                                "1110", "1115", "1990", "9001", "9900", "9990", "9999"}));
  std::vector<std::string> obrigatorios;
  for (const auto& c : r.lido.Com(" é obrigatório mas não foi encontrado no arquivo.")) {
    EXPECT_EQ(c.Linha, 100000);
    obrigatorios.push_back(c.TR);
  }
  EXPECT_EQ(obrigatorios, (std::vector<std::string>{"1990", "9001", "9900", "9990", "9999"}));
  // Eight clients of 15532 lines each: the eighth one's 1100 lies past the stop.
  const auto sem_referencia = r.lido.Com(" sem referência em nenhum outro registro.");
  // The seventh client starts after about 6 * 15532 = 93192 lines, before the stop, and the eighth
  // after about 108724, beyond it. CLI8 is therefore the only client declared in a 0100 and not
  // yet referred to.
  ASSERT_EQ(sem_referencia.size(), 1u);
  EXPECT_EQ(sem_referencia[0].Erro, "Registro 0100 com COD_CLIENTE 'CLI8' sem referência em nenhum outro registro.");
  EXPECT_EQ(sem_referencia[0].TR, "0100");
  EXPECT_NE(access(parada.c_str(), F_OK), 0);
}

TEST_F(Validacao, DeslocamentosDeArquivoGrande) {
  const std::string arquivo = pasta_ / "linhas.txt";
  {
    std::ofstream f(arquivo, std::ios::binary);
    f << kAteDetalhes << Detalhes(201 - kLinhasAteDetalhes);
  }
  const auto r = Validar(arquivo, "0", PassosCurtos);
  ASSERT_EQ(r.retorno, 1);
  ASSERT_TRUE(r.lido.lido);
  EXPECT_EQ(r.lido.Valor("DadosArquivo/NumeroRegistrosLido"), "201");
  EXPECT_EQ(r.lido.Valor("DadosArquivo/CacheLinhas/LinhasPorDeslocamento"), "100");
  ASSERT_EQ(r.lido.deslocamentos.size(), 2u);
  const auto inicio = static_cast<std::int64_t>(kAteDetalhes.size());
  const auto tamanho = static_cast<std::int64_t>(kTamanhoDetalhe);
  EXPECT_EQ(r.lido.deslocamentos[0], inicio + (99 - kLinhasAteDetalhes) * tamanho);
  EXPECT_EQ(r.lido.deslocamentos[1], inicio + (199 - kLinhasAteDetalhes) * tamanho);
}

TEST_F(Validacao, NoMaximoDezMilDeslocamentos) {
  const std::string arquivo = pasta_ / "linhas.txt";
  GravarArquivo(arquivo, kAteDetalhes + Detalhes(10100 - kLinhasAteDetalhes));
  const auto r = Validar(arquivo, "0", [](ExecucaoValidacao& e) { e.Configuracao.LinhasPorDeslocamento = 1; });
  ASSERT_TRUE(r.lido.lido);
  ASSERT_EQ(r.lido.deslocamentos.size(), kMaxDeslocamentos);
  EXPECT_EQ(r.lido.deslocamentos.back(), static_cast<std::int64_t>(kAteDetalhes.size()) +
                                             (9999 - kLinhasAteDetalhes) * static_cast<std::int64_t>(kTamanhoDetalhe));
}

TEST_F(Validacao, ArquivoGeradoDeAlgunsMegabytes) {
  const std::string arquivo = pasta_ / "fluxo.txt";
  // The generator writes whole structures and returns the real number of lines, so the counts are
  // compared with that and not with the 60000 asked for.
  const std::int64_t linhas = ConstrutorDIMP::GravarFluxo(arquivo, kAgoraFixo, 60000);
  const auto r = Validar(arquivo);
  ASSERT_EQ(r.retorno, 1);
  for (const auto& c : r.lido.criticas) ADD_FAILURE() << c.Linha << ": " << c.Erro;
  EXPECT_EQ(r.lido.SituacaoArquivo(), "Arquivo validado");
  EXPECT_EQ(r.lido.Valor("DadosArquivo/NumeroRegistrosLido"), std::to_string(linhas));
  EXPECT_EQ(r.lido.Valor("DadosArquivo/NumeroRegistrosInformado"), std::to_string(linhas));
}

// With a clock that moves one microsecond a read, each measured span is 1:
// the report's sums then count the lines they stand for, whatever lines
// were sampled, so each sum is the number of lines it covers.
TEST_F(Validacao, TemposAmostradosContamCadaLinhaUmaVez) {
  struct Caso {
    int linhas;
    int trabalhadores;  // 0: the level-7 path, no preparation
  };
  // The sizes sit around the points where sampling changes: each line up to 64 is timed, and the
  // next timed one is 64 + 1024 = 1088. The 12-line case is little more than the 9 opening lines,
  // which set the minimum.
  const Caso casos[] = {{12, 0}, {63, 2}, {64, 0}, {65, 2}, {1088, 0}, {1089, 2}, {3000, 0}, {3000, 2}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(std::to_string(caso.linhas) + " linhas, " + std::to_string(caso.trabalhadores) + " trabalhadores");
    // Shared with the clock function, which stays installed after this round and would otherwise
    // refer to a counter that is gone.
    auto agora = std::make_shared<std::int64_t>(1000000);
    DefinirRelogioMonotonico([agora] { return ++*agora; });
    const std::string arquivo = pasta_ / "linhas.txt";
    GravarArquivo(arquivo, kAteDetalhes + Detalhes(caso.linhas - kLinhasAteDetalhes));
    const auto r = Validar(arquivo, "0", [&](ExecucaoValidacao& e) {
      e.Configuracao.TrabalhadoresPreparacao = caso.trabalhadores;
    });
    ASSERT_TRUE(r.lido.lido);
    const ExecucaoValidacao& e = *r.execucao;
    EXPECT_EQ(e.TempoLeitura, caso.linhas);
    EXPECT_EQ(e.TempoVarredura, caso.linhas);
    std::int64_t registros = 0;
    for (const LeiauteRegistro& t : e.TabelaRegistros) {
      // The sums must hold for each record type as well as for the run: weight given to the wrong
      // type would leave the overall total right.
      EXPECT_EQ(t.TempoTotalProcessamento, t.Total) << t.Codigo;
      registros += t.Total;
    }
    EXPECT_EQ(registros, caso.linhas);
  }
}

// The timed lines (each of the first 64, then one in 1024), the stop file's
// looks and the offsets kept each come every so many lines, on periods that
// fall on the same lines or apart: a run stopped at its first look has
// timed its own lines and kept every offset before it, on both paths.
TEST_F(Validacao, AmostrasParadaEDeslocamentosCadaUmNasSuasLinhas) {
  // A copy of the sampling rule used to work out the expected sums below. It has to change
  // together with the rule in the reading loop.
  constexpr std::int64_t kIniciais = 64, kPorAmostra = 1024;
  struct Caso {
    std::int64_t verificacao, deslocamento;
    int trabalhadores;  // 0: the level-7 path, no preparation
  };
  // Stops fall before, on and just after timed lines: 1088 is timed, 1089 follows it, and 2113
  // follows the timed 2112. The first and last cases have equal periods for stop and offset, so
  // they expect no offset at all.
  const Caso casos[] = {{1, 1, 0},     {2, 1, 2},       {64, 1, 2},     {65, 64, 0},     {1024, 64, 2}, {1025, 7, 0},
                        {1088, 100, 0}, {1089, 1024, 2}, {2113, 333, 0}, {2113, 2113, 2}};
  // 2209 lines, enough to pass the farthest stop at 2113, so each case ends by its stop file and
  // never by the end of the file.
  const std::string texto = kAteDetalhes + Detalhes(2200);
  std::vector<std::int64_t> inicios = {0};  // each line's offset
  // The last byte is left out: the line feed that closes the text starts no further line.
  for (std::size_t i = 0; i + 1 < texto.size(); ++i) {
    if (texto[i] == '\n') inicios.push_back(static_cast<std::int64_t>(i) + 1);
  }
  const std::string arquivo = pasta_ / "linhas.txt";
  GravarArquivo(arquivo, texto);
  const std::string parada = pasta_ / (".parar_zuvcheck-" + std::to_string(IdProcesso()));
  for (const Caso& caso : casos) {
    SCOPED_TRACE(std::to_string(caso.verificacao) + " " + std::to_string(caso.deslocamento) + " " +
                 std::to_string(caso.trabalhadores));
    // Each read moves the clock by the lines read so far: a timed line n
    // measures n, so the sums tell which lines were timed.
    const ExecucaoValidacao* execucao = nullptr;
    auto agora = std::make_shared<std::int64_t>(1000000);
    DefinirRelogioMonotonico([agora, &execucao] {
      return *agora += execucao != nullptr ? execucao->Contexto.NumeroRegistrosLido : 0;
    });
    // Written again in each round, because the run before has removed it.
    GravarArquivo(parada, "");
    const auto r = Validar(arquivo, "0", [&](ExecucaoValidacao& e) {
      execucao = &e;
      e.Configuracao.LinhasVerificacao = caso.verificacao;
      e.Configuracao.LinhasPorDeslocamento = caso.deslocamento;
      e.Configuracao.TrabalhadoresPreparacao = caso.trabalhadores;
    });
    ASSERT_TRUE(r.lido.lido);
    EXPECT_EQ(r.lido.SituacaoValidacao(), "Validação Cancelada");
    EXPECT_EQ(r.lido.Valor("DadosArquivo/NumeroRegistrosLido"), std::to_string(caso.verificacao));
    // The stop line itself keeps no offset: it ends the run first.
    std::vector<std::int64_t> esperados;
    for (std::int64_t n = caso.deslocamento; n < caso.verificacao; n += caso.deslocamento) {
      esperados.push_back(inicios[static_cast<std::size_t>(n - 1)]);
    }
    EXPECT_EQ(r.lido.deslocamentos, esperados);
    // The installed clock refers to this round's execucao variable, so it has to be taken out
    // before the round ends and the variable goes away.
    DefinirRelogioMonotonico(nullptr);
    const ExecucaoValidacao& e = *r.execucao;
    // A timed line stands for the lines since the one before; the stop line,
    // never timed, and those before it since the last timed one take its
    // times.
    std::int64_t esperado = 0, anterior = 0;
    for (std::int64_t n = 1; n < caso.verificacao; n += n < kIniciais ? 1 : kPorAmostra) {
      esperado += n * (n - anterior);
      anterior = n;
    }
    // With the stop at 1025 the last timed line is still 64, so it also stands for the 961 lines
    // after it: 2080 + 64 * 961 = 63584. With the stop at 1 nothing was timed and the sum stays 0.
    esperado += anterior * (caso.verificacao - anterior);
    EXPECT_EQ(e.TempoLeitura, esperado);
    EXPECT_EQ(e.TempoVarredura, esperado);
    std::int64_t registros = 0;
    for (const LeiauteRegistro& t : e.TabelaRegistros) registros += t.Total;
    // The stop line is counted as read but never reaches its record type, so the totals per type
    // are one short of the lines read.
    EXPECT_EQ(registros, caso.verificacao - 1);
  }
}

TEST_F(Validacao, TracosPorLinhaSoNoNivel8) {
  ConstrutorDIMP c = ConstrutorDIMP::Zerado(kAgoraFixo);
  c.DefinirCampo("0001", 1, 2, "X");
  const std::string arquivo = pasta_ / "dimp.txt";
  c.Gravar(arquivo);
  Validar(arquivo, "7");
  std::string log = Log();
  EXPECT_EQ(log.find("LINHA: "), std::string::npos);
  EXPECT_EQ(log.find("AnalisarRegistro("), std::string::npos);
  const std::string offset = std::to_string(c.Texto().find("|0001|"));
  EXPECT_NE(log.find("    SalvarErroArquivo(" + offset + ", 2, "), std::string::npos);
  EXPECT_NE(log.find("  Erros: 1 Total: 1"), std::string::npos);
  // The log is reset and its file deleted so that the checks below see the level 8 run alone. Both
  // runs write to the same name.
  ReiniciarLog();
  unlink((pasta_ / ("log_DIMP_" + std::to_string(IdProcesso()) + ".LOG")).c_str());
  Validar(arquivo, "8");
  log = Log();
  EXPECT_NE(log.find("LINHA: 1 PASSO: AGUARDANDO_REGISTRO_0000  ANTERIOR: vazio TipoRegistro: 0000 Anterior: -001"),
            std::string::npos);
  // The expected text stops at "0x" because what follows is an address that changes from run to
  // run.
  EXPECT_NE(log.find("    AnalisarRegistro(0, 1, 0x"), std::string::npos);
}

// ---- Bad input: result 0 and no report. ----

TEST_F(Validacao, EntradaInexistente) {
  const auto r = Validar(pasta_ / "nao_existe.txt");
  EXPECT_EQ(r.retorno, 0);
  // The run gives the report's path even when it fails, so the caller has to check the return
  // value and not the path.
  EXPECT_NE(access(r.relatorio.c_str(), F_OK), 0);
  EXPECT_NE(Log().find("E#C9102: Erro ao tentar obter informações do arquivo " + (pasta_ / "nao_existe.txt")),
            std::string::npos);
}

TEST_F(Validacao, EntradaQueNaoEArquivoComum) {
  const std::string pasta = pasta_ / "pasta.txt";
  mkdir(pasta.c_str(), 0700);
  const std::string fifo = pasta_ / "fila.txt";
  // Nobody writes to this FIFO, and an ordinary open for reading would wait for a writer forever.
  // The case therefore also shows that the run refuses it without blocking.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string alvo = pasta_ / "alvo.txt";
  ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(alvo);
  // The link points to a file that would validate, so the refusal can only come from its being a
  // symbolic link.
  const std::string elo = pasta_ / "elo.txt";
  ASSERT_EQ(symlink(alvo.c_str(), elo.c_str()), 0);
  for (const std::string& caminho : {pasta, fifo, std::string("/dev/null"), elo}) {
    const auto r = Validar(caminho);
    EXPECT_EQ(r.retorno, 0) << caminho;
  }
  const std::string log = Log();
  EXPECT_NE(log.find("E#C9103: Erro ao tentar abrir o arquivo " + pasta + ": não é um arquivo comum"), std::string::npos);
  EXPECT_NE(log.find("E#C9103: Erro ao tentar abrir o arquivo " + fifo + ": não é um arquivo comum"), std::string::npos);
  EXPECT_NE(log.find("E#C9103: Erro ao tentar abrir o arquivo " + elo + ": "), std::string::npos);
  EXPECT_NE(access((pasta_ / "elo.validacao.xml").c_str(), F_OK), 0);
  EXPECT_NE(access((pasta_ / "fila.validacao.xml").c_str(), F_OK), 0);
}

TEST_F(Validacao, ArgumentosNulosSaoTextosVazios) {
  ExecucaoValidacao e;
  e.Configuracao.PastaCorrente = pasta_.Caminho();
  e.Configuracao.CaminhoModulo = CaminhoBiblioteca();
  const std::string log = pasta_ / "x.log";
  // Calls the entry function directly, since the Validar helper supplies its own paths. The null
  // input path shows in the message as nothing between "arquivo " and the colon, and the message
  // is looked for in the process's usual log, not in x.log.
  EXPECT_EQ(ExecutarValidacao(e, nullptr, nullptr, log.c_str(), nullptr), 0);
  EXPECT_NE(Log().find("E#C9102: Erro ao tentar obter informações do arquivo : "), std::string::npos);
}

struct CasoTabela {
  const char* nome;
  std::function<void(const std::string& pasta)> preparar;
  const char* mensagem;
};

void PrintTo(const CasoTabela& caso, std::ostream* os) { *os << caso.nome; }

class TabelaMunicipiosRuim : public Validacao, public ::testing::WithParamInterface<CasoTabela> {};

// A municipality table that cannot be used ends the run with 0 and no report, even though the
// input file itself is valid.
TEST_P(TabelaMunicipiosRuim, FalhaSemRelatorio) {
  const std::string arquivo = pasta_ / "zerado.txt";
  ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(arquivo);
  // An older report of this input is not left to be read.
  GravarArquivo(pasta_ / "zerado.validacao.xml", "antigo");
  // Runs after the fixture has set up a usable table and spoils it for this case only: by deleting
  // it or by writing a faulty variant over it.
  GetParam().preparar(pasta_.Caminho());
  const auto r = Validar(arquivo);
  EXPECT_EQ(r.retorno, 0);
  EXPECT_NE(access(r.relatorio.c_str(), F_OK), 0);
  EXPECT_NE(Log().find(GetParam().mensagem), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Casos, TabelaMunicipiosRuim,
    ::testing::Values(
        CasoTabela{"Ausente", [](const std::string& p) { unlink((p + "/RELATORIO_DTB_BRASIL_MUNICIPIO.csv").c_str()); },
                   "E#C9101: Erro ao tentar abrir o arquivo "},
        CasoTabela{"CabecalhoUtf8", [](const std::string& p) { GravarTabelaMunicipios(p, VarianteTabelaMunicipios::CabecalhoUtf8); },
                   "não contém a linha de cabeçalho!"},
        CasoTabela{"SemCabecalho", [](const std::string& p) { GravarTabelaMunicipios(p, VarianteTabelaMunicipios::SemCabecalho); },
                   "E#C9111: O arquivo "},
        CasoTabela{"CodigoInvalido", [](const std::string& p) { GravarTabelaMunicipios(p, VarianteTabelaMunicipios::CodigoInvalido); },
                   "contém informação inválida no campo 5 da linha 10!"}),
    [](const ::testing::TestParamInfo<CasoTabela>& info) { return std::string(info.param.nome); });

TEST_F(Validacao, TabelaDeMunicipiosLida) {
  ExecucaoValidacao e;
  e.Configuracao.PastaCorrente = pasta_.Caminho();
  // Reads the table without a validation run; the folder is the only setting given here. The test
  // ends at once on failure, since the checks below need the filled set.
  ASSERT_TRUE(LerCodigosMunicipioIBGE(e));
  EXPECT_EQ(e.DataBaseIBGE, "01/01/2024");
  EXPECT_EQ(e.CodigosMunicipioIBGE.size(), tabela_.codigos.size());
  EXPECT_TRUE(e.CodigosMunicipioIBGE.Contem(tabela_.codigo_excecao));
  EXPECT_FALSE(e.CodigosMunicipioIBGE.Contem(tabela_.codigo_ausente));
}

}  // namespace
