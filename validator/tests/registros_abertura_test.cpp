// The opening records 0000-0006: a table of header mutations over whole
// files (exact findings), the copies into the context, the header maps, and
// the finalidade bases.
#include "validator/registros_abertura.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "validator/formatos.h"
#include "validator/passo_validacao.h"
#include "validator/tests/ajuda_validador.h"

namespace {

// The findings quote these two field labels in full. The table entries and Campo08Igual build
// their expected messages from them, so a change in the layout text is made once here.
const std::string kNomeDtIni = "DT_INI - Data do início do período referente as informações prestadas";
const std::string kNomeDtFin = "DT_FIN - Data do fim do período referente as informações prestadas";

// Byte offset of the 1-based line in the builder's text.
std::int64_t Deslocamento(const ConstrutorDIMP& c, std::size_t linha) {
  const std::string texto = c.Texto();
  std::size_t pos = 0;
  for (std::size_t i = 1; i < linha; ++i) pos = texto.find("\r\n", pos) + 2;
  return static_cast<std::int64_t>(pos);
}

// Puts an empty function in place of the check registered for VERIFICACAO_0002, so tests that
// insert a 0002 which no other line uses can compare the exact list of findings.
void SemVerificacao0002(ExecucaoValidacao& e) {
  e.Regras.Verificacao(VERIFICACAO_0002) = [](ExecucaoValidacao&, const ChamadaRegra&) {};
}

// Shared path of the tests here: a builder is changed in memory, ValidarConstrutor writes it to
// the test's own folder and runs the whole validator on it, and Achados turns the findings into
// strings that compare in one step.
class Abertura : public TesteValidador {
 protected:
  // Gives each finding as line:field:message, in the order the run recorded it. Field 0 stands for
  // a finding about the whole record, such as a line out of order, as in "2:0:Deveria ter o
  // registro 0001 e não o 0000.".
  std::vector<std::string> Achados(const Resultado& r) {
    std::vector<std::string> v;
    for (const ErroArquivo& e : r.execucao->ListaErros) {
      v.push_back(std::to_string(e.Linha) + ":" + std::to_string(e.Numero) + ":" + e.Erro);
    }
    return v;
  }
  // preparar receives the execution and can replace rules or fill maps before the file's records
  // are judged. Left empty, the validator runs with its own rules.
  Resultado ValidarConstrutor(const ConstrutorDIMP& c, std::function<void(ExecucaoValidacao&)> preparar = {}) {
    c.Gravar(pasta_ / "dimp.txt");
    return Validar(pasta_ / "dimp.txt", "0", std::move(preparar));
  }
};

// One mutation of a valid file. achados is the complete list in order, so an extra finding fails
// the case as surely as a missing one. nome becomes part of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct CasoAbertura {
  const char* nome;
  int finalidade;  // base
  std::function<void(ConstrutorDIMP&)> mudar;
  std::vector<std::string> achados;
};

// Under finalidade 6 this text takes the place of the month mismatch: setting field 7 to 20240401
// draws the Ano/Mês finding on base 4, but this one on base 6.
std::string Campo08Igual(const char* fin) {
  return "1:8:Para finalidade de arquivo '6 - Autorização para Instituição Parceira' o campo 08 - '" + kNomeDtFin +
         "' deve ser igual ao campo 07 - '" + kNomeDtIni + "' e não: " + fin + ".";
}

// Field numbers given to DefinirCampo are the ones the findings show. One bad value may break two
// rules: DT_FIN 20240430 is before 20240501 and also lies in 202404 instead of 202405, so
// DtFinAntesDoInicio expects both findings, the date order first.
const std::vector<CasoAbertura>& CasosAbertura() {
  // A local static is built on the first call and lives until the program ends, so the returned
  // reference stays valid.
  static const std::vector<CasoAbertura> casos = {
      {"VersaoAntiga", 4, [](ConstrutorDIMP& c) { c.DefinirCampo("0000", 1, 2, "09"); },
       {"1:2:No campo 02 - COD_VER a versão de leiaute deve ser 10 e não: 09."}},
      {"VersaoVazia", 4, [](ConstrutorDIMP& c) { c.DefinirCampo("0000", 1, 2, ""); },
       {"1:2:Campo 02 - 'COD_VER - Código da versão do leiaute' é obrigatório."}},
      {"Finalidade7", 1, [](ConstrutorDIMP& c) { c.DefinirCampo("0000", 1, 3, "7"); },
       {"1:3:No campo 03 - COD_FIN a finalidade do arquivo pode ser: 1 a 6 ou 9 e não: 7."}},
      {"Finalidade8Zerado", 4, [](ConstrutorDIMP& c) { c.DefinirCampo("0000", 1, 3, "8"); },
       {"1:3:No campo 03 - COD_FIN a finalidade do arquivo pode ser: 1 a 6 ou 9 e não: 8."}},
      {"DtIniNoDia15", 4, [](ConstrutorDIMP& c) { c.DefinirCampo("0000", 1, 7, "20240515"); },
       {"1:7:Campo 07 - '" + kNomeDtIni + "' contém 20240515 que não é o primeiro dia do mês."}},
      {"DtFinAntesDoInicio", 4,
       [](ConstrutorDIMP& c) { c.DefinirCampo("0000", 1, 8, "20240430"); },
       {"1:8:No campo 08 - DT_FIN a data final deve ser superior a data inicial 20240501 do campo 07 - DT_INI e não: "
        "20240430.",
        "1:8:No campo 08 - DT_FIN o Ano/Mês da data final 202404 está diferente do Ano/Mês da data inicial 202405 do "
        "campo 07 - DT_INI."}},
      {"DtFinOutroMes", 4, [](ConstrutorDIMP& c) { c.DefinirCampo("0000", 1, 7, "20240401"); },
       {"1:8:No campo 08 - DT_FIN o Ano/Mês da data final 202405 está diferente do Ano/Mês da data inicial 202404 do "
        "campo 07 - DT_INI."}},
      {"Autorizacao6OutroMes", 6, [](ConstrutorDIMP& c) { c.DefinirCampo("0000", 1, 7, "20240401"); },
       {Campo08Igual("20240531")}},
      {"TipoAmbiente3", 4, [](ConstrutorDIMP& c) { c.DefinirCampo("0000", 1, 9, "3"); },
       {"1:9:No campo 09 - TP_AMB o tipo de ambiente pode ser: 1 ou 2 e não: 3."}},
      {"Liquidante0002Valores", 4,
       [](ConstrutorDIMP& c) {
         c.InserirRegistro(2, {"0002", CompletarCNPJ("998887770001"), "2", "5"});
       },
       {"3:3:No campo 03 - 'TP_REL - Liquidante pertence ao mesmo grupo comercial ou conglomerado' o valor pode ser: "
        "0 ou 1 e não: 2.",
        "3:4:No campo 04 - 'INFO_SELLER - O CNPJ informado é o real beneficiário do pagamento ' o valor pode ser: 0 "
        "ou 1 e não: 5."}},
      {"Liquidante0002RaizPropria", 4,
       [](ConstrutorDIMP& c) {
         // Both numbers share the informant's root 11222333 and differ only in the branch. Each
         // line draws the finding about the informant and neither is called a repeated root, so a
         // root refused here does not count as already seen.
         c.InserirRegistro(2, {"0002", CompletarCNPJ("112223330002"), "0", "0"});
         c.InserirRegistro(3, {"0002", CompletarCNPJ("112223330003"), "0", "0"});
       },
       {"3:2:No campo 02 - 'LIQ_TERC - CNPJ do liquidante' tem a mesma raiz de CNPJ 11222333 do campo 05 'CNPJ do "
        "informante' do registro 0000.",
        "4:2:No campo 02 - 'LIQ_TERC - CNPJ do liquidante' tem a mesma raiz de CNPJ 11222333 do campo 05 'CNPJ do "
        "informante' do registro 0000."}},
      {"Municipio0005OutraUF", 4, [](ConstrutorDIMP& c) { c.DefinirCampo("0005", 1, 5, CompletarMunicipio("330330")); },
       {"3:5:O campo 05 - 'COD_MUN - Códido IBGE do Município' contém '" + CompletarMunicipio("330330") +
        "' que pertence a UF 'RJ' e não pertence a UF 'SP' informado no campo 06 do registro 0005."}},
      {"Cep0005OutraUF", 4, [](ConstrutorDIMP& c) { c.DefinirCampo("0005", 1, 4, "20040002"); },
       {"3:4:O campo 04 - 'CEP' contém '20040002' que pertence a UF 'RJ' e não pertence a UF 'SP' informado no "
        "campo 06 do registro 0005."}},
      {"Cep0005SegundaFaixa", 4, [](ConstrutorDIMP& c) { c.DefinirCampo("0005", 1, 4, "73000100"); },
       {"3:4:O campo 04 - 'CEP' contém '73000100' que pertence a UF 'DF' e não pertence a UF 'SP' informado no "
        "campo 06 do registro 0005."}},
      {"Cep0005AbaixoDe01000", 4, [](ConstrutorDIMP& c) { c.DefinirCampo("0005", 1, 4, "00999000"); },
       {"3:4:O campo 04 - 'CEP' contém '00999000' que não pertence a nenhuma UF."}},
      // The empty second range of a one-range unit holds no CEP, not even 00000.
      {"Cep0005ZeroNoAcre", 4,
       [](ConstrutorDIMP& c) {
         // The municipality and the UF move to Acre together with the CEP. Otherwise the
         // municipality would disagree with the UF and add a finding of its own.
         c.DefinirCampo("0005", 1, 4, "00000000");
         c.DefinirCampo("0005", 1, 5, "1200401");
         c.DefinirCampo("0005", 1, 6, "AC");
       },
       {"3:4:O campo 04 - 'CEP' contém '00000000' que não pertence a nenhuma UF."}},
      {"Cep0005ZeroEmSaoPaulo", 4, [](ConstrutorDIMP& c) { c.DefinirCampo("0005", 1, 4, "00000000"); },
       {"3:4:O campo 04 - 'CEP' contém '00000000' que não pertence a nenhuma UF."}},
      {"Segundo0000Recusado", 4,
       [](ConstrutorDIMP& c) {
         // The fields differ from those of the first 0000, yet the only finding is about order,
         // with field 0. The 0001 that follows is still accepted, so the refused line does not
         // move the expected order.
         c.InserirRegistro(1, {"0000", "10", "1", "RJ", CompletarCNPJ("998887770001"), "Outra", "20240501",
                               "20240531", "1", "202406"});
       },
       {"2:0:Deveria ter o registro 0001 e não o 0000."}},
  };
  return casos;
}

class TabelaAbertura : public Abertura, public ::testing::WithParamInterface<CasoAbertura> {};

// Runs once for each entry of CasosAbertura, with a fresh folder and a fresh builder, so no
// mutation reaches another case.
TEST_P(TabelaAbertura, AchadosExatos) {
  const CasoAbertura& caso = GetParam();
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, caso.finalidade);
  caso.mudar(c);
  // Must come after the mutation: an inserted record changes the totals carried by the closing
  // lines, and old totals would add findings that the case does not list.
  c.Recontar();
  // Whether a 0002 root is referenced later is the end check's business.
  const auto r = ValidarConstrutor(c, SemVerificacao0002);
  EXPECT_EQ(Achados(r), caso.achados);
  // Even with findings the run must reach the final step, which shows that a bad value or a
  // refused line does not stop the reading.
  EXPECT_EQ(NomePassoValidacao(r.execucao->Passo), std::string("AGUARDANDO_FIM"));
}

// The third argument names each test after its case instead of its index, so a failure shows, for
// example, VersaoAntiga and a single case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Casos, TabelaAbertura, ::testing::ValuesIn(CasosAbertura()),
                         [](const ::testing::TestParamInfo<CasoAbertura>& i) { return std::string(i.param.nome); });

// Every base walks the order machine without a finding.
class Bases : public Abertura, public ::testing::WithParamInterface<int> {};

TEST_P(Bases, PassaSemAchado) {
  const int f = GetParam();
  const auto r = ValidarConstrutor(ConstrutorDIMP::BaseFinalidade(kAgoraFixo, f));
  EXPECT_EQ(r.retorno, 1);
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(Achados(r).empty()) << Achados(r).front();
  // Asserted, not merely expected, because the values read below mean nothing if the report could
  // not be parsed.
  ASSERT_TRUE(r.lido.lido) << r.lido.erro;
  EXPECT_EQ(r.lido.SituacaoArquivo(), "Arquivo validado");
  EXPECT_FALSE(r.lido.tem_criticas);
  EXPECT_EQ(r.lido.Valor("DadosArquivo/FinalidadeArquivo"), TextoFinalidade(f));
  EXPECT_EQ(r.lido.Valor("DadosArquivo/VersaoLayout"), "10");
  EXPECT_EQ(r.execucao->Contexto.Finalidade, f);
  EXPECT_EQ(NomePassoValidacao(r.execucao->Passo), std::string("AGUARDANDO_FIM"));
}

// The finalidades that field 3 accepts. 7 and 8 are refused in the table above, and 0 has its own
// test below.
INSTANTIATE_TEST_SUITE_P(Finalidades, Bases, ::testing::Values(1, 2, 3, 4, 5, 6, 9));

// Follows values from the 0000 and 0005 lines into the context. Dates and codes stay as text,
// while the finalidade and the environment become integers.
TEST_F(Abertura, CopiasParaOContexto) {
  const auto r = ValidarConstrutor(ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 1));
  const ContextoValidacao& ctx = r.execucao->Contexto;
  EXPECT_EQ(ctx.VersaoLayout, "10");
  EXPECT_EQ(ctx.Finalidade, 1);
  EXPECT_EQ(ctx.UF_Fisco, "SP");
  EXPECT_EQ(ctx.CNPJ_Instituicao, CompletarCNPJ("112223330001"));
  EXPECT_EQ(ctx.NomeInstituicao, "Instituição de Pagamento Exemplo");
  EXPECT_EQ(ctx.DataInicial, "20240501");
  EXPECT_EQ(ctx.DataFinal, "20240531");
  EXPECT_EQ(ctx.TipoAmbiente, 2);
  EXPECT_EQ(ctx.UF_Instituicao, "SP");
  EXPECT_EQ(ctx.EnderecoInstituicao, "Avenida Paulista, 1000");
  EXPECT_EQ(ctx.CEP_Instituicao, "01001000");
  EXPECT_EQ(ctx.ContatoInstituicao, "José da Silva");
  EXPECT_EQ(ctx.FoneContato, "11999990000");
  EXPECT_EQ(ctx.EmailContato, "contato@exemplo.com.br");
  // The context keeps the bare number 2; the descriptive text is added for the report.
  EXPECT_EQ(r.lido.Valor("DadosArquivo/TipoAmbiente"), "2 - homologação");
}

// A refused second 0000 or 0005 leaves the facts of the first.
TEST_F(Abertura, SegundasLinhasRecusadasGuardamAsPrimeiras) {
  // The second lines carry different values in each field checked at the end, so a copy made
  // before the order check would show.
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 4);
  c.InserirRegistro(1, {"0000", "10", "1", "RJ", CompletarCNPJ("998887770001"), "Outra", "20240501", "20240531", "1",
                        "202406"});
  c.InserirRegistro(c.IndiceLinha("0005", 1) + 1,
                    {"0005", "Outra", "Rua Outra, 1", "20040002", "3304557", "RJ", "Outro", "21999990000",
                     "outro@exemplo.com.br"});
  c.Recontar();
  const auto r = ValidarConstrutor(c);
  // After the refused 0005 the validator still waits for what follows the first one, 0006 or 0100.
  EXPECT_EQ(Achados(r), (std::vector<std::string>{"2:0:Deveria ter o registro 0001 e não o 0000.",
                                                  "5:0:Deveria ter o registro 0006 ou 0100 e não o 0005."}));
  ASSERT_TRUE(r.lido.lido) << r.lido.erro;
  EXPECT_EQ(r.lido.Valor("DadosArquivo/NomeInstituicao"), "Instituição de Pagamento Exemplo");
  EXPECT_EQ(r.lido.Valor("DadosArquivo/FinalidadeArquivo"), "4 - Remessa de arquivo zerado");
  EXPECT_EQ(r.lido.Valor("DadosArquivo/UF_Fisco"), "SP");
  EXPECT_EQ(r.lido.Valor("DadosArquivo/EnderecoInstituicao"), "Avenida Paulista, 1000");
  EXPECT_EQ(r.lido.Valor("DadosArquivo/UF_Instituicao"), "SP");
}

// COD_FIN 0: the finalidade text is empty, never a crash, and the report has
// no FinalidadeArquivo.
TEST_F(Abertura, FinalidadeZeroSemTexto) {
  ConstrutorDIMP::Sequencia(kAgoraFixo, 0, {"0000", "0001", "0005", "0600", "0990"}).Gravar(pasta_ / "f0.txt");
  const auto r = Validar(pasta_ / "f0.txt");
  const auto v = Achados(r);
  // Guards the two accesses below. Other findings of this short sequence are not fixed by the
  // test.
  ASSERT_GE(v.size(), 2u);
  EXPECT_EQ(v[0], "1:3:No campo 03 - COD_FIN a finalidade do arquivo pode ser: 1 a 6 ou 9 e não: 0.");
  EXPECT_EQ(v[1],
            "4:0:Para finalidade de arquivo '' não pode ter o registro 0600.Esse registro deve ser usado para "
            "finalidade '6 - Autorização para Instituição Parceira'.");
  ASSERT_TRUE(r.lido.lido) << r.lido.erro;
  EXPECT_FALSE(r.lido.Tem("DadosArquivo/FinalidadeArquivo"));
}

// An empty COD_VER draws only its obligation finding and sets no version.
TEST_F(Abertura, VersaoVaziaSemFato) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 4);
  c.DefinirCampo("0000", 1, 2, "");
  const auto r = ValidarConstrutor(c);
  EXPECT_EQ(r.execucao->Contexto.VersaoLayout, "");
  ASSERT_TRUE(r.lido.lido) << r.lido.erro;
  EXPECT_FALSE(r.lido.Tem("DadosArquivo/VersaoLayout"));
  // One empty field does not keep the others of the same record from being copied.
  EXPECT_EQ(r.lido.Valor("DadosArquivo/FinalidadeArquivo"), "4 - Remessa de arquivo zerado");
}

TEST_F(Abertura, Finalidade7NoRelatorio) {
  // Unlike 0, a refused 7 is still stored and gets a fallback text that repeats the number.
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 1);
  c.DefinirCampo("0000", 1, 3, "7");
  const auto r = ValidarConstrutor(c);
  ASSERT_TRUE(r.lido.lido) << r.lido.erro;
  EXPECT_EQ(r.lido.Valor("DadosArquivo/FinalidadeArquivo"), "7 - Finalidade incorreta 7");
  EXPECT_EQ(r.execucao->Contexto.Finalidade, 7);
}

// A repeated root keeps the first entry, whose line and offset the message names.
TEST_F(Abertura, LiquidanteRepetidoGuardaOPrimeiro) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 4);
  // The two numbers differ in the branch, 0001 and 0002, but share the eight digits 99888777 that
  // form the map key. Their indicators are swapped, so an overwritten entry would be noticed.
  c.InserirRegistro(2, {"0002", CompletarCNPJ("998887770001"), "1", "0"});
  c.InserirRegistro(3, {"0002", CompletarCNPJ("998887770002"), "0", "1"});
  c.Recontar();
  const auto r = ValidarConstrutor(c, SemVerificacao0002);
  const std::string pos = FormatarMilhar(Deslocamento(c, 3));
  EXPECT_EQ(Achados(r), (std::vector<std::string>{"4:2:Esse CNPJ raiz de Liquidante '99888777' já foi encontrado na "
                                                  "linha 3 e posição " + pos + " no arquivo."}));
  const auto& mapa = r.execucao->R0002_Liquidantes;
  ASSERT_EQ(mapa.size(), 1u);
  const Liquidante0002& l = mapa.at("99888777");
  EXPECT_EQ(l.linha, 3);
  EXPECT_EQ(l.posicao, Deslocamento(c, 3));
  EXPECT_EQ(l.LIQ_TERC.Valor, CompletarCNPJ("998887770001"));
  // Indice counts from 0, while the finding calls the same field 02. Posicao counts bytes from 1:
  // "|0002|" takes six, so the value starts at 7.
  EXPECT_EQ(l.LIQ_TERC.Indice, 1);
  EXPECT_EQ(l.LIQ_TERC.Posicao, 7);
  EXPECT_EQ(l.LIQ_TERC.Tamanho, 14);
  EXPECT_EQ(l.TP_REL, 1);
  EXPECT_EQ(l.INFO_SELLER, 0);
  EXPECT_EQ(l.Referenciado, 0);
  // The entry points into the execution's own record table, so it is usable only while that
  // execution lives.
  EXPECT_EQ(l.Registro, &r.execucao->TabelaRegistros[static_cast<std::size_t>(IndiceRegistro("0002"))]);
}

// TP_REL and INFO_SELLER not filled are -1 in the entry.
TEST_F(Abertura, LiquidanteSemIndicadores) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 4);
  // An invalid value and an empty one must both end as -1, which keeps them apart from a real 0.
  c.InserirRegistro(2, {"0002", CompletarCNPJ("998887770001"), "x", ""});
  c.Recontar();
  // The end check stays active here because only the stored entry is compared, not the findings.
  const auto r = ValidarConstrutor(c);
  const Liquidante0002& l = r.execucao->R0002_Liquidantes.at("99888777");
  EXPECT_EQ(l.TP_REL, -1);
  EXPECT_EQ(l.INFO_SELLER, -1);
}

// A repeated NOME_TEC names the first line, its offset with '.' groups.
TEST_F(Abertura, TecnicoRepetido) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 1);
  const std::size_t primeiro = c.IndiceLinha("0006", 1);
  for (int i = 0; i < 40; ++i) {
    // Every insertion uses the same index and pushes the original technician down, making it the
    // 41st 0006. The names differ, so they do not clash, and 40 lines of over 50 bytes each carry
    // its offset past 1000.
    c.InserirRegistro(primeiro, {"0006", "Técnico " + std::to_string(i), "11999998888", "suporte@exemplo.com.br"});
  }
  // Phone and e-mail differ from the first entry, so the name alone decides that it is a repeat.
  c.InserirRegistro(c.IndiceLinha("0006", 41) + 1, {"0006", "Maria Técnica", "1133334444", "maria@exemplo.com.br"});
  c.Recontar();
  // Adding 1 turns the index from 0 into a line number. It is taken after all insertions, since
  // each one moved the line.
  const std::size_t linha = c.IndiceLinha("0006", 41) + 1;
  const auto r = ValidarConstrutor(c);
  const std::string pos = FormatarMilhar(Deslocamento(c, linha));
  // Without this the test could pass on an offset below 1000, where no separator is written.
  ASSERT_NE(pos.find('.'), std::string::npos);
  EXPECT_EQ(Achados(r),
            (std::vector<std::string>{std::to_string(linha + 1) +
                                      ":2:O conteúdo 'Maria Técnica' do campo 02 - 'NOME_TEC - Nome do responsável "
                                      "técnico para contato' já foi encontrado no registro 0006 na linha " +
                                      std::to_string(linha) + " e posição " + pos + " no arquivo."}));
  const Tecnico0006& t = r.execucao->R0006_Tecnicos.at("Maria Técnica");
  EXPECT_EQ(t.linha, static_cast<std::int64_t>(linha));
  EXPECT_EQ(t.NOME_TEC.Valor, "Maria Técnica");
  // 40 inserted names plus the original; the repeated line adds none.
  EXPECT_EQ(r.execucao->R0006_Tecnicos.size(), 41u);
}

// The partner rule cannot fire in an accepted order (0300 comes later); with
// the map filled by hand, the message and its 0x97 dash reach the report,
// which expat still reads.
TEST_F(Abertura, LiquidanteComRaizDeParceira) {
  ConstrutorDIMP c = ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 4);
  c.InserirRegistro(2, {"0002", CompletarCNPJ("556667770001"), "0", "0"});
  c.Recontar();
  // The partner's number ends in branch 0009 and the liquidator's in 0001, so only a comparison by
  // root, 55666777, can match them.
  const auto r = ValidarConstrutor(c, [](ExecucaoValidacao& e) {
    SemVerificacao0002(e);
    Parceira0300 p;
    p.CNPJ = CompletarCNPJ("556667770009");
    e.R0300_Parceiras.emplace("PAR1", p);
  });
  // The space after \x97 ends the escape; a hexadecimal digit there would be taken as part of it.
  const std::string texto =
      "No campo 02 - 'LIQ_TERC - CNPJ do liquidante' tem a mesma raiz de CNPJ 55666777 de um registro 0300 \x97 o "
      "liquidante não é diverso.";
  EXPECT_EQ(Achados(r), (std::vector<std::string>{"3:2:" + texto}));
  ASSERT_TRUE(r.lido.lido) << r.lido.erro;
  ASSERT_EQ(r.lido.criticas.size(), 1u);
  // Compared again after the report was parsed, so the byte must survive both the writing and the
  // reading of the XML.
  EXPECT_EQ(r.lido.criticas[0].Erro, texto);
  // A liquidator refused for its root is not kept in the map.
  EXPECT_TRUE(r.execucao->R0002_Liquidantes.empty());
}

// The rule sets trace at level 5 with their code, the caller's line and the
// previous record.
TEST_F(Abertura, TracoNivel5) {
  ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 4).Gravar(pasta_ / "z.txt");
  // Level "5" turns on the trace; the other tests here run at "0".
  Validar(pasta_ / "z.txt", "5");
  std::string log;
  for (const auto& entrada : std::filesystem::directory_iterator(pasta_.Caminho())) {
    // Matches by prefix and joins whatever log files are found, so the rest of the name does not
    // matter.
    if (entrada.path().filename().string().rfind("log_DIMP_", 0) == 0) log += LerArquivo(entrada.path().string());
  }
  EXPECT_NE(log.find("  ValidarRegistro_0000(0, 1, 0x"), std::string::npos) << log;
  // -1 marks that no record came before.
  EXPECT_NE(log.find(") Registro anterior: -1 Linha fonte: "), std::string::npos);
  EXPECT_NE(log.find("  ValidarRegistro_0005("), std::string::npos);
  EXPECT_NE(log.find(") Registro anterior: 1 Linha fonte: "), std::string::npos);
}

TEST(AcharUF, MunicipioECep) {
  // Stops the test on null, before the next line reads through the pointer.
  ASSERT_NE(AcharUFDoMunicipio("3550308"), nullptr);
  EXPECT_STREQ(AcharUFDoMunicipio("3550308")->Sigla, "SP");
  EXPECT_STREQ(AcharUFDoMunicipio("3304557")->Sigla, "RJ");
  EXPECT_STREQ(AcharUFDoMunicipio("1200401")->Sigla, "AC");
  EXPECT_EQ(AcharUFDoMunicipio("9900000"), nullptr);
  // A code too short to name a unit gives null instead of a partial match.
  EXPECT_EQ(AcharUFDoMunicipio("3"), nullptr);
  EXPECT_STREQ(AcharUFDoCEP("69900000")->Sigla, "AC");
  EXPECT_STREQ(AcharUFDoCEP("69400000")->Sigla, "AM");  // second range
  // Compare 73000100 in the table above, which belongs to DF: the same two leading digits can fall
  // in different units.
  EXPECT_STREQ(AcharUFDoCEP("73700000")->Sigla, "GO");
  EXPECT_STREQ(AcharUFDoCEP("01000000")->Sigla, "SP");
  EXPECT_EQ(AcharUFDoCEP("00000000"), nullptr);
  // The last value below the first range: 01000000 is already SP, 00999999 belongs to no unit.
  EXPECT_EQ(AcharUFDoCEP("00999999"), nullptr);
  EXPECT_EQ(AcharUFDoCEP("0100"), nullptr);
  // A wrong length or a letter gives null; the digits before the letter are not used on their own.
  EXPECT_EQ(AcharUFDoCEP("0100a000"), nullptr);
}

}  // namespace
