// The RCAD receipt from summaries written here: the whole text for a layout
// that lists A to H and one that lists A to J, lines counted once however
// long, the additional information, and a missing summary.
#include <gtest/gtest.h>

#include <string>

#include "transmitter/recibos/comprovante.h"
#include "transmitter/recibos/tests/comprovante_ajuda.h"

namespace {

using recibos_teste::ComCRLF;
using ComprovanteRCAD = recibos_teste::ComprovanteTeste;

// 64 hex digits, the length of a SHA-256. The tests only expect it to be carried from the summary
// to the receipt, so it need not be the hash of anything.
const std::string kSha = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// A summary of the given layout, finalidade and environment: one A, two B
// (one of 1500 bytes), C, D, F, H, I, two J and Z; no E or G.
std::string Resumo(const std::string& leiaute, const std::string& finalidade, const std::string& ambiente) {
  // The values Cabeca expects in the first two sections come from this line, except the size,
  // which is an argument of the call. SP and RJ stand in different fields, so swapping the two UFs
  // would show in the receipt.
  std::string r = "|A|" + leiaute + "|008|" + finalidade + "|SP|98765432000198|PAGAMENTOS EXEMPLO LTDA|20240201|" +
                  "20240229|" + ambiente + "|202403|RJ|MARIA DA SILVA|11999999999|maria@x.com|0|0|1|0|" + kSha + "|\r\n";
  r += "|B|11111111000191||20230101|0|1000|1|0|\r\n";
  // The expected totals still hold 2 B lines and 11 lines in all, so a line this long has to count
  // as one.
  r += "|B|" + std::string(1500, '9') + "|\r\n";
  r += "|C|22222222000191|VAN|3||\r\n";
  r += "|D|1|0|MARCA|-1|33333333000191|4|\r\n";
  r += "|F|44444444|500|\r\n";
  r += "|H|1|55555555000191|1|20240101|20241231|\r\n";
  r += "|I|1|2|3|4|5|6|7|8|9|10|0|\r\n";
  r += "|J|66666666000191|1|2|3|4|5|6|7|8|9|\r\n";
  r += "|J|77777777000191|1|2|3|4|5|6|7|8|9|\r\n";
  // The nine counts follow the letters B to J and agree with the lines above: 2 B, 1 C, 1 D, no E,
  // 1 F, no G, 1 H, 1 I, 2 J. Keep them in step when a line is added or removed.
  r += "|Z|2|1|1|0|1|0|1|1|2|";  // the last line without its line end
  return r;
}

// The expected text up to the H count, which is the same for both layouts. The record counts are
// fixed to what Resumo writes: 1 A + 2 B + 1 C + 1 D + 1 F + 1 H + 1 I + 2 J + 1 Z = 11, so a
// change there needs one here. Lines end in a bare LF; ComCRLF turns the text into what the file
// holds.
std::string Cabeca(const std::string& leiaute, const std::string& finalidade, const std::string& ambiente,
                   const std::string& tamanho) {
  return "\n\n1. Identificação do Contribuinte:\n"
         "   PAGAMENTOS EXEMPLO LTDA\n"
         "   RJ\n"
         "   CNPJ:    98.765.432/0001-98\n"
         "   Contato: MARIA DA SILVA\n"
         "\n\n2. Documento Fiscal RCAD apresentado:\n"
         "   Versão do leiaute do RCAD: " + leiaute + "\n"
         "   Versão do leiaute da DIMP: 008\n"
         "   Período:           01/02/2024 a 29/02/2024\n"
         "   Finalidade:        " + finalidade + "\n"
         "   UF do Fisco:       SP\n"
         "   Tipo de Ambiente:  " + ambiente + "\n"
         "   Mês da Validação:  03/2024\n"
         "   Tamanho:           " + tamanho + " bytes\n"
         "   SHA256 da DIMP:    " + kSha + "\n"
         "\n\n3. Resumo do arquivo RCAD:\n"
         "   Total de Registros no Arquivo:                                                11\n"
         "   Total de Registros A - Mestre:                                                 1\n"
         "   Total de Registros B - Beneficiários de Pagamento:                             2\n"
         "   Total de Registros C - VAN:                                                    1\n"
         "   Total de Registros D - Meio de Captura:                                        1\n"
         "   Total de Registros E - IP Parceira:                                            0\n"
         "   Total de Registros F - Adquirência:                                            1\n"
         "   Total de Registros G - UF Destinatário da Mercadoria/Serviço:                  0\n"
         "   Total de Registros H - Autorização para Instituição Parceira:                  1\n";
}

// The versions are those SetUp puts in ambiente_; the zuvcheckfile version set there has no place
// in this line.
const std::string kRodape = "\n\n        (zuvcheck 10.0.6 - ZuvPack 5.9.0.0 - ZUVSEND 3.1.4)\n";

// Layout 06 goes from the H count straight to Z, so the general total is 1 A + 2 B + 1 C + 1 D + 1
// F + 1 H + 1 Z = 8, while the file's total stays 11. The size 1234567 is simply passed in and is
// not the length of the summary.
TEST_F(ComprovanteRCAD, LeiauteComLetrasAteH) {
  const std::string resumo = Documento("SP_DIMP.rcad.txt", Resumo("06", "1", "1"));
  std::string caminho;
  InfoAdicionalTEF info{};
  ASSERT_EQ(CriarArquivoComprovanteRCAD("SP", resumo, 1234567, caminho, info, ambiente_), 0) << Log();
  EXPECT_EQ(caminho, Receita("SP", "RCAD"));
  // I and J count in the file's total, not in the total of the lines listed.
  const std::string esperado = Cabeca("06", "1 - Remessa de arquivo normal", "1 - produção", "1.234.567") +
                               "   Total de Registros Z - Contador de Registro:                                   1\n"
                               "   Total Geral:                                                                   8\n" +
                               kRodape;
  EXPECT_EQ(LerArquivoTeste(caminho), ComCRLF(esperado));
  EXPECT_NE(Log().find("  CriarArquivoComprovanteRCAD(SP, " + resumo + ", 1234567, "), std::string::npos);

  // Only three values are expected in the block, as bare digits without punctuation: the CNPJ at 6
  // to 19, the start of the period at 20 to 27 and its end at 28 to 35. Everything else must be
  // blank.
  std::string bloco(info.data(), info.size());
  std::string esperado_bloco(kTamInfoAdicionalTEF, ' ');
  esperado_bloco.replace(6, 14, "98765432000198");
  esperado_bloco.replace(20, 8, "20240201");
  esperado_bloco.replace(28, 8, "20240229");
  EXPECT_EQ(bloco, esperado_bloco);
}

TEST_F(ComprovanteRCAD, Leiaute03ListaAteJ) {
  const std::string resumo = Documento("SP_DIMP.rcad.txt", Resumo("03", "8", "3"));
  std::string caminho;
  InfoAdicionalTEF info{};
  ASSERT_EQ(CriarArquivoComprovanteRCAD("RJ", resumo, 999, caminho, info, ambiente_), 0) << Log();
  EXPECT_EQ(caminho, Receita("RJ", "RCAD"));
  const std::string esperado =
      Cabeca("03", "8 - Não realiza operações na UF de destino", "ESTRANHO!", "999") +
      "   Total de Registros I - Totalização de Valores por Autor de Arquivo:            1\n"
      "   Total de Registros J - Totalização de Valores por Parceira:                    2\n"
      "   Total de Registros Z - Contador de Registro:                                   1\n"
      "   Total Geral:                                                                  11\n" +
      kRodape;
  EXPECT_EQ(LerArquivoTeste(caminho), ComCRLF(esperado));
}

TEST_F(ComprovanteRCAD, FinalidadesEAmbientes) {
  struct Caso {
    const char* finalidade;
    const char* ambiente;
    const char* texto_finalidade;
    const char* texto_ambiente;
  };
  // The empty finalidade must leave its line with nothing after the label, not even a zero byte,
  // and an empty environment is treated like an unknown one.
  const Caso casos[] = {
      {"7", "2", "7 - Operações dispensadas do envio da DIMP", "2 - homologação"},
      {"9", "", "9", "ESTRANHO!"},  // the DIMP-only finalidade has no RCAD text
      {"6", "1", "6 - Autorização para Instituição Parceira", "1 - produção"},
      {"", "1", "", "1 - produção"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.finalidade);
    // Each round uses the same UF, type and process id and therefore the same receipt path, so
    // from the second round on the call also has to replace the receipt of the round before.
    const std::string resumo = Documento("r.rcad.txt", Resumo("06", caso.finalidade, caso.ambiente));
    std::string caminho;
    InfoAdicionalTEF info{};
    ASSERT_EQ(CriarArquivoComprovanteRCAD("SP", resumo, 1, caminho, info, ambiente_), 0);
    const std::string texto = LerArquivoTeste(caminho);
    // The line end is part of the search, so a code without a description, such as 9, fails if
    // anything follows it.
    EXPECT_NE(texto.find(ComCRLF(std::string("   Finalidade:        ") + caso.texto_finalidade + "\n")),
              std::string::npos)
        << texto;
    EXPECT_NE(texto.find(ComCRLF(std::string("   Tipo de Ambiente:  ") + caso.texto_ambiente + "\n")),
              std::string::npos);
  }
}

// A summary that cannot be opened is not a failure to the caller: the result is 0, the path is set
// and an empty receipt exists. Only the log tells of it.
TEST_F(ComprovanteRCAD, ResumoAusenteDaComprovanteVazio) {
  std::string caminho;
  InfoAdicionalTEF info{};
  // The filler shows that the call itself blanks the whole block, even when there is no summary to
  // take values from.
  info.fill('#');
  const std::string resumo = raiz_.Caminho() + "/docs/nao_existe.rcad.txt";
  ASSERT_EQ(CriarArquivoComprovanteRCAD("SP", resumo, 10, caminho, info, ambiente_), 0);
  EXPECT_EQ(caminho, Receita("SP", "RCAD"));
  EXPECT_EQ(LerArquivoTeste(caminho), "");
  EXPECT_NE(Log().find("E#C7805: Não conseguiu abrir " + resumo + ": "), std::string::npos) << Log();
  EXPECT_EQ(std::string(info.data(), info.size()), std::string(kTamInfoAdicionalTEF, ' '));
}

// The link points to a complete, valid summary, so the empty receipt can only come from the link
// not being followed.
TEST_F(ComprovanteRCAD, ResumoQueNaoEArquivoRegularNaoELido) {
  const std::string alvo = Documento("alvo.rcad.txt", Resumo("06", "1", "1"));
  const std::string ligacao = raiz_.Caminho() + "/docs/ligacao.rcad.txt";
  ASSERT_EQ(::symlink(alvo.c_str(), ligacao.c_str()), 0);
  std::string caminho;
  InfoAdicionalTEF info{};
  ASSERT_EQ(CriarArquivoComprovanteRCAD("SP", ligacao, 10, caminho, info, ambiente_), 0);
  EXPECT_EQ(LerArquivoTeste(caminho), "");
  EXPECT_NE(Log().find("E#C7805: Não conseguiu abrir " + ligacao), std::string::npos);
}

TEST_F(ComprovanteRCAD, PastaQueNaoPodeSerCriada) {
  // An ordinary file takes the name of the receipt folder. mkdir then reports EEXIST, which
  // GravarTextoComprovante accepts, and it is opening the temporary file below that name that
  // fails. This works whatever the user's permissions, even for root.
  ASSERT_TRUE(EscreverArquivoTeste(Pasta(), "ocupado"));
  std::string caminho = "intocado";
  InfoAdicionalTEF info{};
  EXPECT_EQ(CriarArquivoComprovanteRCAD("SP", Documento("r.rcad.txt", Resumo("06", "1", "1")), 1, caminho, info,
                                        ambiente_),
            1);
  // On failure the caller's path must stay as it was, so that it never names a receipt that does
  // not exist.
  EXPECT_EQ(caminho, "intocado");
  EXPECT_NE(Log().find("E#C7807: Não conseguiu criar " + Receita("SP", "RCAD") + ": "), std::string::npos) << Log();
  EXPECT_NE(Log().find("  retorno CriarArquivoComprovanteRCAD: 1"), std::string::npos);
}

}  // namespace
