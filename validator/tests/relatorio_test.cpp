// The validation report: the golden zerado report, verdicts, escaping,
// snapshots, versions and publishing.
#include "validator/relatorio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/processo.h"
#include "validator/tests/ajuda_validador.h"

namespace {

// Fixture and tests for how validation results become an XML file on disk. Some tests fill an
// ExecucaoValidacao by hand, record findings in it and call GerarArquivoValidacao directly; others
// run Validar or ValidarTexto on an input and check the return value, the report and sometimes the
// log. In the direct tests Preparar has to run before any fact is overridden, because it sets the
// paths and sizes, and Final then writes the body before the end and parses the result. Snapshots
// go to the ".parcial" work file instead, and the tests at the end put directories and links in
// the way of the work file and the report.
class Relatorio : public TesteValidador {
 protected:
  // A run with its facts set by hand, as the reading loop would leave them.
  void Preparar(ExecucaoValidacao& e, const std::string& entrada) {
    e.Configuracao.PastaCorrente = pasta_.Caminho();
    // A real library is needed here: with a module whose version can't be obtained, the report
    // fails with -1, as ModuloSemVersaoFalha shows.
    e.Configuracao.CaminhoModulo = CaminhoBiblioteca();
    e.Configuracao.PastaZuvSend = pasta_.Caminho();
    e.Contexto.NomeArquivo = entrada;
    e.Contexto.TamanhoArquivo = 100;
    // Equal to the size, so the hand-made run looks like one that read its whole input.
    e.Contexto.BytesLidos = 100;
    e.NomeRelatorio = pasta_ / "r.validacao.xml";
    e.NomeParcial = e.NomeRelatorio + ".parcial";
  }
  // Writes the body and then the end, even if the body failed, and reads back whatever is at the
  // report path. The optional retorno gets the body's code if that is non-zero, otherwise the
  // end's, so the earliest failure is the one seen.
  RelatorioLido Final(ExecucaoValidacao& e, int* retorno = nullptr) {
    const int corpo = GerarArquivoValidacao(e, e.NomeRelatorio, kModoCorpo);
    const int fim = GerarArquivoValidacao(e, e.NomeRelatorio, kModoFim);
    if (retorno) *retorno = corpo != 0 ? corpo : fim;
    return LerRelatorio(e.NomeRelatorio);
  }
};

TEST_F(Relatorio, ZeradoIgualAoModelo) {
  const std::string arquivo = pasta_ / "zerado.txt";
  // The fixed time keeps generated dates stable, which a byte-for-byte comparison with the stored
  // model needs.
  ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(arquivo);
  const auto r = Validar(arquivo);
  ASSERT_EQ(r.retorno, 1);
  std::string esperado = LerArquivo(std::string(ZUV_PASTA_FONTES) + "/validator/tests/dados/relatorio_zerado.xml");
  // The input path changes with the test folder, so the model holds a marker, 9 characters long,
  // in its place. If the marker were missing from the model, find would give npos and replace
  // would throw.
  esperado.replace(esperado.find("@ARQUIVO@"), 9, arquivo);
  EXPECT_EQ(LerArquivo(r.relatorio), esperado);
}

TEST_F(Relatorio, SoAdvertenciasValida) {
  ExecucaoValidacao e;
  Preparar(e, "x.txt");
  LeiauteRegistro& r = e.TabelaRegistros[IndiceRegistro("0100")];
  SalvarErroArquivo(e, 5, 2, &r, 7, &r.Campos[7], ERRO_ADVERTENCIA, "ATENÇÃO: aviso");
  const auto lido = Final(e);
  ASSERT_TRUE(lido.lido) << lido.erro;
  // "0" is the code for a valid file: a warning is listed and counted under its record type but
  // does not change the verdict.
  EXPECT_EQ(lido.ArquivoValido(), "0");
  EXPECT_EQ(lido.SituacaoArquivo(), "Arquivo validado");
  ASSERT_EQ(lido.criticas.size(), 1u);
  EXPECT_EQ(lido.criticas[0].TipoErro, "Advertência");
  EXPECT_EQ(lido.criticas[0].Erro, "ATENÇÃO: aviso");
  EXPECT_EQ(lido.Valor("Resumo/Registros/TR0100/QtdAdvertencias"), "1");
}

TEST_F(Relatorio, EscapaConteudoEMensagem) {
  ExecucaoValidacao e;
  Preparar(e, "a&b<c>.txt");
  LeiauteRegistro& r = e.TabelaRegistros[IndiceRegistro("0005")];
  // The explicit length of 8 keeps the final NUL: six printable characters, \x01 and \0. Built
  // from the literal alone, the string would stop before the NUL.
  r.Campos[1].Valor = std::string("A&B<C>\x01\0", 8);
  r.Campos[1].Posicao = 7;
  SalvarErroCampo(e, 0, 3, r, r.Campos[1], "valor 'A&B<C>' \x02");
  const auto lido = Final(e);
  ASSERT_TRUE(lido.lido) << lido.erro;
  EXPECT_EQ(lido.Valor("DadosArquivo/NomeArquivo"), "a&b<c>.txt");
  ASSERT_EQ(lido.criticas.size(), 1u);
  // Control bytes come back as visible text such as \x01, while Tamanho below still counts the 8
  // raw bytes, not the longer escaped form.
  EXPECT_EQ(lido.criticas[0].Conteudo, "A&B<C>\\x01\\x00");
  EXPECT_EQ(lido.criticas[0].Erro, "valor 'A&B<C>' \\x02");
  EXPECT_EQ(lido.criticas[0].Denominacao, "02-FANT - Nome Fantasia");
  EXPECT_EQ(lido.criticas[0].PosicaoNoRegistro, 7);
  EXPECT_EQ(lido.criticas[0].Tamanho, 8);
}

TEST_F(Relatorio, BytesAltosPassamComoLatin1) {
  ExecucaoValidacao e;
  Preparar(e, "x.txt");
  LeiauteRegistro& r = e.TabelaRegistros[IndiceRegistro("0005")];
  // From 0x7F upwards bytes are kept as they are, unlike the low control bytes of the previous
  // test.
  r.Campos[1].Valor = "a\x7F\x85\xA0é";
  SalvarErroCampo(e, 0, 3, r, r.Campos[1], "m");
  const auto lido = Final(e);
  ASSERT_TRUE(lido.lido) << lido.erro;
  EXPECT_EQ(lido.criticas.at(0).Conteudo, "a\x7F\x85\xA0é");
}

TEST_F(Relatorio, EloNoLugarDoRelatorioNaoEhSeguido) {
  const std::string arquivo = pasta_ / "zerado.txt";
  ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(arquivo);
  const std::string vitima = pasta_ / "vitima";
  GravarArquivo(vitima, "intacto");
  ASSERT_EQ(symlink(vitima.c_str(), (pasta_ / "zerado.validacao.xml").c_str()), 0);
  const auto r = Validar(arquivo);
  EXPECT_EQ(r.retorno, 1);
  EXPECT_EQ(LerArquivo(vitima), "intacto");
  struct stat st {};
  // lstat looks at the path itself; stat would follow a link and could report a regular file even
  // if the link were still there.
  ASSERT_EQ(lstat(r.relatorio.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(r.lido.SituacaoArquivo(), "Arquivo validado");
}

TEST_F(Relatorio, SemConteudoQuandoNaoRepresentavel) {
  ExecucaoValidacao e;
  Preparar(e, "x.txt");
  LeiauteRegistro& r = e.TabelaRegistros[IndiceRegistro("0005")];
  SalvarErroCampo(e, 0, 3, r, r.Campos[1],
                  "Campo 02 - 'FANT - Nome Fantasia' contém 1 caractere inválido não representável na codificação "
                  "ASC-II - ISO 8859-1 (Latin-1).");
  const auto lido = Final(e);
  ASSERT_EQ(lido.criticas.size(), 1u);
  EXPECT_TRUE(lido.criticas[0].tem_campo);
  // The field is still identified, only its content is left out. The flag is checked because an
  // empty string would not tell a missing element from an empty one.
  EXPECT_FALSE(lido.criticas[0].tem_conteudo);
}

TEST_F(Relatorio, TipoInvalidoComDenominacaoVazia) {
  ConstrutorDIMP c = ConstrutorDIMP::Zerado(kAgoraFixo);
  c.InserirLinha(1, "|X&Y|1|");
  const auto r = ValidarTexto(c.Texto());
  ASSERT_TRUE(r.lido.lido) << r.lido.erro;
  const auto achados = r.lido.Com("é de tipo inválido.");
  ASSERT_EQ(achados.size(), 1u);
  EXPECT_EQ(achados[0].Erro, "O registro X&Y é de tipo inválido.");
  EXPECT_TRUE(achados[0].tem_campo);
  EXPECT_EQ(achados[0].Denominacao, "");
  EXPECT_EQ(achados[0].Numero, 1);
  EXPECT_EQ(achados[0].Conteudo, "X&Y");
  // Positions count from 1 and the leading '|' takes the first, so the record type starts at 2.
  EXPECT_EQ(achados[0].PosicaoNoRegistro, 2);
  EXPECT_EQ(achados[0].TR, "X&Y");
  // The parsed values above are already unescaped, so only the raw text shows that the ampersand
  // was written as an entity.
  EXPECT_NE(LerArquivo(r.relatorio).find("<TR>X&amp;Y</TR>"), std::string::npos);
}

TEST_F(Relatorio, CabecalhoQuandoPreenchido) {
  ExecucaoValidacao e;
  Preparar(e, "x.txt");
  e.Contexto.Finalidade = 4;
  e.Contexto.TipoAmbiente = 2;
  e.Contexto.NomeInstituicao = "Instituição & Cia";
  e.Contexto.Deslocamento = {100, 200};
  const auto lido = Final(e);
  ASSERT_TRUE(lido.lido) << lido.erro;
  EXPECT_EQ(lido.Valor("DadosArquivo/FinalidadeArquivo"), "4 - Remessa de arquivo zerado");
  EXPECT_EQ(lido.Valor("DadosArquivo/TipoAmbiente"), "2 - homologação");
  EXPECT_EQ(lido.Valor("DadosArquivo/NomeInstituicao"), "Instituição & Cia");
  // The state was never filled in, and an unfilled header value gives no element at all instead of
  // an empty one.
  EXPECT_FALSE(lido.Tem("DadosArquivo/UF_Fisco"));
  EXPECT_EQ(lido.deslocamentos, (std::vector<std::int64_t>{100, 200}));
}

TEST_F(Relatorio, InstantaneoDeProgresso) {
  ExecucaoValidacao e;
  Preparar(e, "x.txt");
  e.Contexto.TamanhoArquivo = 1000;
  e.Contexto.BytesLidos = 453;
  e.Contexto.InicioLeitura = kAgoraFixo - 9;  // 10 s with the +1: 45 bytes/s
  e.InicioMicrossegundos = 1000000 - 4000000;  // 4 s of the monotonic clock
  e.QtTotal = 5000;
  ASSERT_EQ(GerarArquivoValidacao(e, e.NomeRelatorio, kModoInstantaneo), 0);
  const auto lido = LerRelatorio(e.NomeParcial);
  ASSERT_TRUE(lido.lido) << lido.erro;
  EXPECT_EQ(lido.ArquivoValido(), "2");
  EXPECT_FALSE(lido.Tem("Resumo/ParecerFinal/SituacaoArquivo"));
  // 453 of 1000 bytes is 45,3%; 5000 records in 4 s is 1.250 per second; the 547 bytes left at 45
  // bytes/s take 12 s, with the fraction dropped.
  EXPECT_EQ(lido.SituacaoValidacao(), "45,3% do arquivo a 1.250 reg/s terminando em 12s.");
  EXPECT_EQ(lido.Valor("Resumo/ParecerFinal/PID"), std::to_string(IdProcesso()));
  EXPECT_FALSE(lido.Tem("Resumo/TotalTempos/GravacaoValidacao"));
  // A snapshot touches only the work file, so nobody finds an unfinished report under the final
  // name.
  EXPECT_NE(access(e.NomeRelatorio.c_str(), F_OK), 0);
  // Within 5 s nothing is written.
  unlink(e.NomeParcial.c_str());
  // A skipped snapshot also returns 0, so only the presence of the file, removed just above, tells
  // whether one was written. The limit is inclusive: 4 s after the first is skipped, 5 s writes
  // again.
  FixarRelogio(kAgoraFixo + 4);
  EXPECT_EQ(GerarArquivoValidacao(e, e.NomeRelatorio, kModoInstantaneo), 0);
  EXPECT_NE(access(e.NomeParcial.c_str(), F_OK), 0);
  FixarRelogio(kAgoraFixo + 5);
  EXPECT_EQ(GerarArquivoValidacao(e, e.NomeRelatorio, kModoInstantaneo), 0);
  EXPECT_EQ(access(e.NomeParcial.c_str(), F_OK), 0);
}

TEST_F(Relatorio, InstantaneoDeArquivoQueCresceu) {
  ExecucaoValidacao e;
  Preparar(e, "x.txt");
  // A size of zero with 500 bytes read covers both a division by zero and a share above 100%; the
  // result has to stay at 100,0% with no time left.
  e.Contexto.TamanhoArquivo = 0;
  e.Contexto.BytesLidos = 500;
  ASSERT_EQ(GerarArquivoValidacao(e, e.NomeRelatorio, kModoInstantaneo), 0);
  EXPECT_EQ(LerRelatorio(e.NomeParcial).SituacaoValidacao(), "100,0% do arquivo a 0 reg/s terminando em 0s.");
}

TEST_F(Relatorio, VersaoDoTransmissor) {
  ExecucaoValidacao e;
  Preparar(e, "x.txt");
  const std::string com = pasta_ / "com";
  mkdir(com.c_str(), 0700);
  std::filesystem::copy_file(std::string(ZUV_PASTA_PROGRAMA) + "/zuvsend", com + "/zuvsend");
  e.Configuracao.PastaZuvSend = com;
  auto lido = Final(e);
  const std::string versao = ZUV_VERSAO_ZUVSEND;
  EXPECT_EQ(lido.Valor("DadosDLL/VersaoZuvSend"), versao.substr(0, versao.rfind('.')));
  EXPECT_EQ(lido.Valor("DadosDLL/VersaoDLL"), "10.0.6");
  // The second run must look in its own folder and not reuse a version remembered from the first.
  // The old report is removed too, so that it can't be read as the new one.
  EsquecerVersoes();
  unlink(e.NomeRelatorio.c_str());
  ExecucaoValidacao sem;
  Preparar(sem, "x.txt");
  const std::string vazia = pasta_ / "vazia";
  mkdir(vazia.c_str(), 0700);
  sem.Configuracao.PastaZuvSend = vazia;
  lido = Final(sem);
  EXPECT_TRUE(lido.lido);
  // A missing transmitter only leaves its element out; the report is still written.
  EXPECT_FALSE(lido.Tem("DadosDLL/VersaoZuvSend"));
}

TEST_F(Relatorio, ModuloSemVersaoFalha) {
  ExecucaoValidacao e;
  Preparar(e, "x.txt");
  e.Configuracao.CaminhoModulo = pasta_ / "nada.so";
  int retorno = 0;
  Final(e, &retorno);
  EXPECT_EQ(retorno, -1);
  // Unlike a missing transmitter, a module without a version stops publication, so no report may
  // appear.
  EXPECT_NE(access(e.NomeRelatorio.c_str(), F_OK), 0);
}

// ---- Publishing: CI runs as root, so only directories and links block it. ----

TEST_F(Relatorio, PastaNoLugarDoParcial) {
  const std::string arquivo = pasta_ / "zerado.txt";
  ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(arquivo);
  mkdir((pasta_ / "zerado.validacao.xml.parcial").c_str(), 0700);
  const auto r = Validar(arquivo);
  EXPECT_EQ(r.retorno, 0);
  EXPECT_NE(access(r.relatorio.c_str(), F_OK), 0);
  // The log is named after this process because the validation runs inside it. The match ends
  // before the system's reason, which is left unchecked.
  EXPECT_NE(LerArquivo(pasta_ / ("log_DIMP_" + std::to_string(IdProcesso()) + ".LOG"))
                .find("E#C9104: Erro ao tentar criar o arquivo " + r.relatorio + ".parcial após 10 tentativas: "),
            std::string::npos);
}

TEST_F(Relatorio, EloNoLugarDoParcialNaoEhSeguido) {
  const std::string arquivo = pasta_ / "zerado.txt";
  ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(arquivo);
  const std::string vitima = pasta_ / "vitima";
  GravarArquivo(vitima, "intacto");
  ASSERT_EQ(symlink(vitima.c_str(), (pasta_ / "zerado.validacao.xml.parcial").c_str()), 0);
  const auto r = Validar(arquivo);
  // A link at the work path makes the run fail, whereas a link at the final path is replaced and
  // the run succeeds.
  EXPECT_EQ(r.retorno, 0);
  EXPECT_EQ(LerArquivo(vitima), "intacto");
  EXPECT_NE(access(r.relatorio.c_str(), F_OK), 0);
}

TEST_F(Relatorio, PastaNoLugarDoRelatorio) {
  const std::string arquivo = pasta_ / "zerado.txt";
  ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(arquivo);
  mkdir((pasta_ / "zerado.validacao.xml").c_str(), 0700);
  const auto r = Validar(arquivo);
  // The return value reflects publication as well as the verdict: the work file says the input was
  // validated, yet the run returns 0.
  EXPECT_EQ(r.retorno, 0);
  // The complete work file stays; nothing is replaced.
  const auto parcial = LerRelatorio(r.relatorio + ".parcial");
  EXPECT_TRUE(parcial.lido) << parcial.erro;
  EXPECT_EQ(parcial.SituacaoArquivo(), "Arquivo validado");
  EXPECT_NE(LerArquivo(pasta_ / ("log_DIMP_" + std::to_string(IdProcesso()) + ".LOG"))
                .find("E#C9106: Não conseguiu copiar o arquivo " + r.relatorio + ".parcial para " + r.relatorio),
            std::string::npos);
}

TEST_F(Relatorio, RelatorioAntigoSubstituidoPelaNovaExecucao) {
  const std::string arquivo = pasta_ / "zerado.txt";
  ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(arquivo);
  GravarArquivo(pasta_ / "zerado.validacao.xml", "antigo");
  const auto r = Validar(arquivo);
  EXPECT_EQ(r.retorno, 1);
  // The old text was not XML, so a verdict read here can only come from the new run.
  EXPECT_EQ(r.lido.SituacaoArquivo(), "Arquivo validado");
}

TEST_F(Relatorio, PontoNaPastaNaoCortaONome) {
  // The extension must be looked for in the file name alone. Cutting at the last dot of the whole
  // path would turn lote.2024/DIMP_SEM_EXTENSAO into lote.validacao.xml, outside the folder.
  const std::string pasta = pasta_ / "lote.2024";
  mkdir(pasta.c_str(), 0700);
  const std::string arquivo = pasta + "/DIMP_SEM_EXTENSAO";
  ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(arquivo);
  const auto r = Validar(arquivo);
  EXPECT_EQ(r.retorno, 1);
  EXPECT_EQ(r.relatorio, arquivo + ".validacao.xml");
  EXPECT_TRUE(r.lido.lido);
}

TEST_F(Relatorio, NomeLongoDemaisRecusado) {
  // The input path has PATH_MAX - 5 characters, but replacing ".txt" with ".validacao.xml" adds
  // 10, so the report path passes the limit by 5 even before ".parcial" is appended.
  const std::string arquivo = "/" + std::string(PATH_MAX - 10, 'a') + ".txt";
  const auto r = Validar(arquivo);
  EXPECT_EQ(r.retorno, 0);
  EXPECT_NE(LerArquivo(pasta_ / ("log_DIMP_" + std::to_string(IdProcesso()) + ".LOG")).find("E#C9104: "),
            std::string::npos);
}

}  // namespace
