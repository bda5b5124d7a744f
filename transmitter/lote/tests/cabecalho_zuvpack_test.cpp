// The built packer library writes the generic TEF header in front of the zip
// body: read back with the transmitter's own header reader
// (LerCabecalhoGenericoTEF: CRC, block A, receipt and body digests), the first
// line's fields checked as the package examination reads them, and the body
// opened with 7-Zip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/arquivo_cripto.h"
#include "support/crc32.h"
#include "testing/executar_processo.h"
#include "testing/linhas_cripto.h"
#include "testing/pasta_temporaria.h"
#include "transmitter/lote/zuvpack_lote.h"
#include "transmitter/tef/cabecalho_tef.h"

namespace {

namespace fs = std::filesystem;

// Loads the packer library before each test and unloads it afterwards; a failed load ends SetUp,
// and the test body does not run.
class CabecalhoZuvPack : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string erro, versao;
    ASSERT_EQ(CarregarZuvPackLote(ZUV_PASTA_PROGRAMA, versao, erro), 0) << erro;
    docs_ = pasta_.Caminho() + "/docs";
    fs::create_directory(docs_);
  }

  std::string Arquivo(const std::string& nome, const std::string& conteudo) {
    const std::string caminho = docs_ + "/" + nome;
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // a string.
    EXPECT_TRUE(EscreverArquivoTeste(caminho, conteudo));
    return caminho;
  }

  void TearDown() override { DescarregarZuvPackLote(); }

  PedidoLote Pedido(const std::string& comprovante) {
    PedidoLote p;
    std::string documento;
    // Each line is 2 + 124 + 2 = 128 bytes, so the document has 384000 bytes, its filler letter
    // going round the alphabet.
    for (int i = 0; i < 3000; ++i) documento += "10" + std::string(124, static_cast<char>('A' + i % 26)) + "\r\n";
    p.lista_arquivos = Arquivo("JW_TEF.txt", documento) + ",txt,1;" + Arquivo("JW_TEF.p7b", "assinatura") + ",p7b,1;";
    p.pacote = pasta_.Caminho() + "/JW_TEF_20260102-030405-00000-00001-00001.temp";
    // An empty text leaves the path empty and writes no file: that is the request without a
    // receipt.
    p.comprovante = comprovante.empty() ? std::string() : Arquivo("comprovante.txt", comprovante);
    p.tipo_documento = "TEF";
    p.descricao_documento = "Transferencia Eletronica";
    p.chave_seguranca = "chave-de-teste";
    p.versao_validador = {"1", "16", "0"};
    p.uf = "JW";
    // 6 + 14 + 492 = 512 characters. The first test compares the whole field with a buffer of
    // kTamInfoAdicionalTEF bytes, so the two lengths must agree.
    p.info_adicional = std::string(6, ' ') + "12345678000199" + std::string(492, ' ');
    p.tipo_pacote = "TEF";
    return p;
  }

  PastaTemporaria pasta_{"zuvcabecalho"};
  std::string docs_;
};

TEST_F(CabecalhoZuvPack, OCabecalhoVerificaEOComprovanteSaiDele) {
  const std::string recibo = "COMPROVANTE DO PACOTE\r\nsegunda linha\r\n";
  const PedidoLote p = Pedido(recibo);
  std::string mensagem;
  ASSERT_EQ(EmpacotarLote(p, mensagem), 0) << mensagem;

  SessaoTransmissao s;
  s.uf = "JW";
  s.documento = "TEF";
  s.pacote = p.pacote;
  // Sized beforehand, since the reader fills it through a bare pointer.
  std::string info(kTamInfoAdicionalTEF, '\0');
  ASSERT_EQ(LerCabecalhoGenericoTEF(&s, "JW_TEF_comprovante.dat", pasta_.Caminho().c_str(), &s.tem_comprovante,
                                    &s.flag_carimbo, info.data()),
            0)
      << s.mensagem;
  EXPECT_EQ(s.tem_comprovante, 1);
  EXPECT_EQ(s.flag_carimbo, 1);
  EXPECT_EQ(info, p.info_adicional);

  // The receipt, one scrambled record per line.
  std::string erro;
  const std::vector<std::string> linhas = LinhasCripto(pasta_.Caminho() + "/JW_TEF_comprovante.dat", erro);
  ASSERT_EQ(erro, "");
  // Two lines ended by CR LF give exactly two records, with no empty third one after the last line
  // end.
  EXPECT_THAT(linhas, ::testing::ElementsAre("COMPROVANTE DO PACOTE", "segunda linha"));

  // The first line as the package examination reads it.
  const std::string pacote = LerArquivoTeste(p.pacote);
  // These 89 characters are 81 of fields and 8 of CRC. The single characters at 28, 43 and 50,
  // between the fields, are left unchecked.
  const std::string inicio = pacote.substr(0, 89);
  EXPECT_EQ(inicio.substr(0, 2), "02");
  EXPECT_EQ(inicio.substr(2, 13), "CL_PADRAO    ");
  EXPECT_EQ(inicio.substr(15, 12), "TEF         ");
  EXPECT_EQ(inicio[27], '1');
  // The description is cut to its field: 14 characters of "Transferencia Eletronica", the space
  // included.
  EXPECT_EQ(inicio.substr(29, 14), "Transferencia ");
  // The version parts 1, 16 and 0 as two digits each; block A has the same version as "1.16.0".
  EXPECT_EQ(inicio.substr(44, 6), "011600");
  EXPECT_EQ(inicio.substr(51, 2), "JW");
  EXPECT_EQ(pacote.substr(89, 2), "\r\n");
  char crc[9];
  const std::string texto = inicio.substr(0, 81);
  CrcCabecalho(texto.c_str(), p.chave_seguranca.data(), static_cast<int>(p.chave_seguranca.size()), crc);
  EXPECT_EQ(inicio.substr(81, 8), std::string(crc, 8));
  // The key takes part in the CRC above but must not itself appear in the package.
  EXPECT_EQ(pacote.find(p.chave_seguranca), std::string::npos);
}

TEST_F(CabecalhoZuvPack, SemComprovanteEOCorpoEhOZip) {
  const PedidoLote p = Pedido("");
  std::string mensagem;
  ASSERT_EQ(EmpacotarLote(p, mensagem), 0) << mensagem;
  SessaoTransmissao s;
  s.pacote = p.pacote;
  ASSERT_EQ(LerCabecalhoGenericoTEF(&s, "c.dat", pasta_.Caminho().c_str(), &s.tem_comprovante, &s.flag_carimbo,
                                    nullptr),
            0)
      << s.mensagem;
  EXPECT_EQ(s.tem_comprovante, 0);

  // The body behind header and block A is the zip itself.
  const std::string pacote = LerArquivoTeste(p.pacote);
  // A copy, because Decripto is given the same place as source and target, while pacote must stay
  // as written for the cuts that follow. The bytes before kPosEmbaralhadoTEF are left as they are.
  std::string cabecalho = pacote.substr(0, kTamCabecalhoTEF);
  Decripto(cabecalho.data() + kPosEmbaralhadoTEF, cabecalho.data() + kPosEmbaralhadoTEF,
           static_cast<int>(kTamCabecalhoTEF - kPosEmbaralhadoTEF));
  // The nine characters are a decimal length. The block expected below has 26 characters, so the
  // zip must start 26 bytes after the header; a wrong length would break both checks.
  const std::size_t bloco_a = static_cast<std::size_t>(std::stoi(cabecalho.substr(kPosTamanhoBlocoATEF, 9)));
  EXPECT_EQ(pacote.substr(kTamCabecalhoTEF, bloco_a), "CL_PADRAO;TEF;11;1.16.0;JW");
  const std::string zip = pasta_.Caminho() + "/corpo.zip";
  ASSERT_TRUE(EscreverArquivoTeste(zip, pacote.substr(kTamCabecalhoTEF + bloco_a)));
  PedidoProcesso pedido;
  pedido.programa = "/usr/bin/7zz";
  // "t" tests the archive by reading it all without extracting, and the password follows "-p" with
  // no space, as 7-Zip wants it.
  pedido.argumentos = {"t", std::string("-p") + SenhaPacoteLote("TEF"), zip};
  const ResultadoProcesso r = ExecutarProcesso(pedido);
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_THAT(r.saida, ::testing::HasSubstr("Everything is Ok"));
}

}  // namespace
