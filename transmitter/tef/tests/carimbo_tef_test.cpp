/*
 * Checks the stamp in two stages: MontarCarimbo alone, byte by byte, and GravarCarimboTEF on a
 * document that was really packed for sending. Fatos supplies facts that are complete for any
 * acceptable protocol, so each test changes just the one that matters. The fixture's SetUp writes
 * the document, packs it and sets both session flags; a test then breaks one of these conditions
 * or leaves them all in place.
 */
#include "transmitter/tef/carimbo_tef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/documentos/empacotar_transferencia.h"
#include "testing/pasta_temporaria.h"
#include "testing/documento_tef.h"

namespace {

FatosCarimbo Fatos(const std::string& protocolo) {
  FatosCarimbo f;
  f.tipo_processamento = 3;
  // 26 characters for a field of 20: the stamp keeps CHAVE-DE-TRANSMISSAO and drops the rest.
  f.chave_transmissao = "CHAVE-DE-TRANSMISSAO-LONGA";
  f.protocolo = protocolo;
  f.codigo_aleatorio = "40213377";
  f.data_recibo = "25122024";
  f.hora_recibo = "153000";
  f.tamanho_documento = 1234567;
  f.modificacao_documento = 1734017296;  // 2024-12-12 15:28:16 UTC
  f.email = "remetente@empresa.com.br";
  f.nome_orgao = "Secretaria de Estado da Fazenda";
  f.nome_uf = "Estado de Teste";
  f.uf = "JW";
  f.chave_sintegra = "SINT0001";
  return f;
}

// Pads by the full width before cutting, so short and long texts both come out at exactly that
// width.
std::string Campo(const std::string& texto, std::size_t largura) {
  return (texto + std::string(largura, ' ')).substr(0, largura);
}

TEST(MontarCarimbo, CamposNasPosicoes) {
  Carimbo c;
  // The path mixes both separators; only the name behind the last one belongs in the stamp.
  ASSERT_TRUE(MontarCarimbo(Fatos("1234567"), "C:\\ENCRIPTADOS\\pasta/JW_TEF_documento.zip", c));
  // The fields add up to 294 bytes; 14 unused blanks and the two blanks of the high protocol
  // digits, empty in layout 01, complete the 310. The time 152816 is the UTC time of the fact, so
  // the test relies on HoraLocal giving UTC.
  const std::string esperado = "01" + Campo("CHAVE-DE-TRANSMISSAO-LONGA", 20) + "1234567" + "40213377" +
                               "20241225" + "153000" + Campo("JW_TEF_documento.zip", 60) + "  1234567" +
                               "20241212" + "152816" + Campo("remetente@empresa.com.br", 70) +
                               Campo("Secretaria de Estado da Fazenda", 55) + Campo("Estado de Teste", 25) +
                               "JW" + "SINT0001" + std::string(14, ' ') + "  ";
  ASSERT_EQ(esperado.size(), kTamCarimboTEF);
  EXPECT_EQ(std::string(c.begin(), c.end()), esperado);
}

TEST(MontarCarimbo, LeiautePeloProtocolo) {
  struct Caso {
    const char* protocolo;
    const char* leiaute;
    const char* em22;
    const char* em308;
  };
  // Seven characters are the last to take layout 01. The final case shows that length decides and
  // not value: 000000042 is only 42 but has nine characters, so it takes layout 02 with a quotient
  // of 00.
  const Caso casos[] = {
      {"1234567", "01", "1234567", "  "},   {"123", "01", "123    ", "  "},
      {"123456789", "02", "3456789", "12"}, {"12345678", "02", "2345678", "01"},
      {"000000042", "02", "0000042", "00"},
  };
  for (const Caso& caso : casos) {
    Carimbo c;
    ASSERT_TRUE(MontarCarimbo(Fatos(caso.protocolo), "doc.zip", c)) << caso.protocolo;
    const std::string s(c.begin(), c.end());
    EXPECT_EQ(s.substr(0, 2), caso.leiaute) << caso.protocolo;
    EXPECT_EQ(s.substr(22, 7), caso.em22) << caso.protocolo;
    EXPECT_EQ(s.substr(308, 2), caso.em308) << caso.protocolo;
  }
}

TEST(MontarCarimbo, FatosQueNaoFazemCarimbo) {
  Carimbo c;
  EXPECT_FALSE(MontarCarimbo(Fatos(""), "d", c));
  // Nine characters would fit, but the letter at the end rules out layout 02.
  EXPECT_FALSE(MontarCarimbo(Fatos("12345678A"), "d", c));
  EXPECT_FALSE(MontarCarimbo(Fatos("1234567890"), "d", c));  // more than the two fields hold
  FatosCarimbo f = Fatos("1");
  // Seven digits, one short of ddmmyyyy.
  f.data_recibo = "2512202";
  EXPECT_FALSE(MontarCarimbo(f, "d", c));
  f = Fatos("1");
  f.hora_recibo = "15:30";
  EXPECT_FALSE(MontarCarimbo(f, "d", c));
}

class GravarCarimbo : public ::testing::Test {
 protected:
  void SetUp() override {
    PartesDocumentoTEF p;
    partes_ = p;
    sessao_.pacote = pasta_.Caminho() + "/JW_TEF_doc.zip";
    ASSERT_TRUE(EscreverArquivoTeste(sessao_.pacote, DocumentoTEF(p)));
    const std::string envelope(kTamEnvelopeTEF, 'E');
    const std::string transferencia = pasta_.Caminho() + "/saida.ENV";
    char msg[300];
    ASSERT_EQ(Encriptar(kModoTEFGenerico, envelope.data(), static_cast<int>(envelope.size()),
                        sessao_.pacote.c_str(), transferencia.c_str(), msg, sizeof msg),
              0)
        << msg;
    const std::string t = LerArquivoTeste(transferencia);
    // The whole transfer file serves as the first piece here, without a cut at 10000 bytes.
    sessao_.primeiro_pedaco.assign(t.begin(), t.end());
    // The two flags guard different steps: this one is tested by the generic writer, flag_carimbo
    // by GravarCarimboTEF before it builds anything.
    sessao_.arquivo_enviado = 1;
    sessao_.flag_carimbo = 1;
  }

  PastaTemporaria pasta_{"carimbo_tef"};
  PartesDocumentoTEF partes_;
  SessaoTransmissao sessao_;
};

TEST_F(GravarCarimbo, GravaEAvisa) {
  EXPECT_EQ(GravarCarimboTEF(sessao_, Fatos("123456789")), 0);
  EXPECT_EQ(sessao_.mensagem,
            "ATENÇÃO: O comprovante de transmissão foi gravado no arquivo " + sessao_.pacote + ".");
  Carimbo c;
  // Built again from the same facts and path. Size and modification time come from Fatos and not
  // from the file, so both stamps are identical.
  ASSERT_TRUE(MontarCarimbo(Fatos("123456789"), sessao_.pacote, c));
  partes_.info.replace(kPosCarimboNaInfo, kTamCarimboTEF, c.data(), c.size());
  EXPECT_TRUE(LerArquivoTeste(sessao_.pacote) == DocumentoTEF(partes_));
  // The header reader now sees a stamped document.
  char info[kTamInfoAdicionalTEF];
  std::int16_t tem = 0, flag = 0;
  ASSERT_EQ(LerCabecalhoGenericoTEF(&sessao_, "c.dat", pasta_.Caminho().c_str(), &tem, &flag, info), 0);
  // The nine-digit protocol must have produced layout 02, read back here from the document itself.
  EXPECT_EQ(LeiauteCarimboTEF(reinterpret_cast<unsigned char*>(info)), 2);
}

TEST_F(GravarCarimbo, SemCarimboQuandoNaoCabe) {
  const std::string antes = LerArquivoTeste(sessao_.pacote);
  // Values around the two accepted ones, 3 and 4; everything else would allow the stamp.
  for (int tipo : {0, 1, 2, 5}) {
    FatosCarimbo f = Fatos("1");
    f.tipo_processamento = tipo;
    EXPECT_EQ(GravarCarimboTEF(sessao_, f), 1) << tipo;
  }
  sessao_.flag_carimbo = 0;
  EXPECT_EQ(GravarCarimboTEF(sessao_, Fatos("1")), 1);
  sessao_.flag_carimbo = 1;
  EXPECT_EQ(GravarCarimboTEF(sessao_, Fatos("")), 1);
  // None of the refusals wrote a message; the one for the empty protocol goes to the log only.
  EXPECT_EQ(sessao_.mensagem, "");
  EXPECT_EQ(LerArquivoTeste(sessao_.pacote), antes);
  FatosCarimbo quatro = Fatos("1");
  quatro.tipo_processamento = 4;
  // Also shows that the refusals did not use up the sending: arquivo_enviado is still set.
  EXPECT_EQ(GravarCarimboTEF(sessao_, quatro), 0);
  EXPECT_NE(LerArquivoTeste(sessao_.pacote), antes);
}

TEST_F(GravarCarimbo, FalhaAcrescentaOAviso) {
  // Result 1 of the writer: a blank line before the notice.
  sessao_.arquivo_enviado = 0;
  // The result is 0 although nothing was written; the failure shows only in the message.
  EXPECT_EQ(GravarCarimboTEF(sessao_, Fatos("1")), 0);
  EXPECT_EQ(sessao_.mensagem,
            "Não foi enviado arquivo!\n\nNão foi possível gravar o comprovante de transmissão "
            "no arquivo " +
                sessao_.pacote + ".");
  // Result 2: the document cannot be opened for writing.
  sessao_.arquivo_enviado = 1;
  // A directory opens for reading but not for writing, which makes the writer return 2.
  sessao_.pacote = pasta_.Caminho();
  EXPECT_EQ(GravarCarimboTEF(sessao_, Fatos("1")), 0);
  const std::string aviso =
      "\nNão foi possível gravar o comprovante de transmissão no arquivo " + pasta_.Caminho() + ".";
  EXPECT_EQ(sessao_.mensagem.rfind("Erro ao tentar abrir o arquivo " + pasta_.Caminho() + ". ", 0), 0u);
  EXPECT_EQ(sessao_.mensagem.substr(sessao_.mensagem.size() - aviso.size()), aviso);
  // This outcome puts a single line break before the notice, where result 1 puts two.
  EXPECT_EQ(sessao_.mensagem.find("\n\nNão"), std::string::npos) << sessao_.mensagem;
  // Within the 400 bytes of the message.
  sessao_.pacote = pasta_.Caminho() + "/" + std::string(240, 'x');
  // The path appears in the writer's error and again in the notice. Twice 240 characters exceed
  // 399, so the joined text must be cut to exactly that length.
  EXPECT_EQ(GravarCarimboTEF(sessao_, Fatos("1")), 0);
  EXPECT_EQ(sessao_.mensagem.size(), kTamMensagemSessao);
}

}  // namespace
