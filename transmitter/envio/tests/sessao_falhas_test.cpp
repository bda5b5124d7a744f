// The ways a package is refused or a transmission fails: bad packages, a
// package already stamped, a DIMP file already sent, the server's refusal,
// and a receipt that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "transmitter/envio/tests/sessao_ajuda.h"

namespace {

using sessao::SessaoTest;

// Runs the examination of a package built by the case and checks the code
// logged and the session message.
TEST_F(SessaoTest, PacotesRecusadosNoExame) {
  struct Caso {
    std::string nome;
    std::function<std::string(SessaoTest&)> pacote;  // the package path
    int codigo;
    std::string mensagem;  // a part of the session message
    sessao::TipoTeste tipo{};
  };
  auto com_inicio = [](const std::string& inicio) {
    return [inicio](SessaoTest& t) { return t.CriarPacote(t.Partes(inicio)); };
  };
  sessao::TipoTeste crc;
  crc.posicao_crc = 82;
  sessao::TipoTeste plano;
  plano.processamento = 1;
  std::vector<Caso> casos = {
      {"inexistente", [](SessaoTest& t) { return t.encriptados_ + "/nada.zip"; }, 6300, "não existe!"},
      {"pasta", [](SessaoTest& t) { return t.encriptados_; }, 6301, "é um diretório!"},
      {"sem 02", com_inicio("01" + sessao::InicioCabecalho().substr(2)), 6302, "tem conteúdo inválido"},
      {"leiaute 01.15.06", com_inicio(sessao::InicioCabecalho("TEF", "011506")), 6319,
       "não tem versão de layout 03"},
      {"tipo desconhecido", com_inicio(sessao::InicioCabecalho("OUTRO")), 6303, "tem conteúdo inválido"},
      {"CRC do cabeçalho", com_inicio(sessao::InicioCabecalho()), 6314, "cabeçalho com CRC inválido", crc},
      {"outra UF", com_inicio(sessao::InicioCabecalho("TEF", "011507", "ZZ")), 6306,
       "se destina a UF ZZ e não JW"},
      {"sem UF", com_inicio(sessao::InicioCabecalho("TEF", "011507", "  ")), 6305, "não tem UF de destino"},
      {"CNPJ de outro",
       [](SessaoTest& t) {
         auto p = t.Partes();
         p.info = sessao::InfoAdicional("99999999000191");
         return t.CriarPacote(p);
       },
       6329, "é diferente do CNPJ 12345678000199 do certificado"},
      {"carimbado",
       [](SessaoTest& t) {
         auto p = t.Partes();
         std::string carimbo(310, ' ');
         carimbo.replace(0, 2, "01");
         carimbo.replace(22, 7, "1234567");
         carimbo.replace(37, 14, "20240102030405");
         carimbo.replace(134, 5, "quem@");
         carimbo.replace(204, 6, "Orgao1");
         carimbo.replace(259, 7, "Estado1");
         p.info.replace(192, 310, carimbo);
         p.info.replace(6, 14, "99999999000191");  // the stamp is looked at before the CNPJ
         return t.CriarPacote(p);
       },
       6335,
       "Este pacote ZIP já foi enviado em 02/01/2024 às 03:04:05 para Orgao1 Estado1 com protocolo número "
       "1234567 pelo remetente quem@."},
      {"cabeçalho de CRC errado (tipo 1)",
       [](SessaoTest& t) {
         auto doc = DocumentoTEF(t.Partes());
         doc[500] = static_cast<char>(doc[500] ^ 0x40);
         const std::string c = t.encriptados_ + "/" + sessao::kPacote;
         EscreverArquivoTeste(c, doc);
         return c;
       },
       6328, "Cabeçalho com erro de CRC", plano},
      {"cabeçalho curto (tipo 1)",
       [](SessaoTest& t) {
         const std::string c = t.encriptados_ + "/" + sessao::kPacote;
         EscreverArquivoTeste(c, sessao::InicioCabecalho() + "\r\n" + std::string(100, 'x'));
         return c;
       },
       6327, "Cabeçalho incompleto", plano},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Reiniciar();
    TabelasTransferencia().Publicar(sessao::TabelasSessaoTeste(c.tipo));
    SessaoTransmissao s = NovaSessao(c.pacote(*this));
    EXPECT_EQ(ExaminarArquivo(s), 0);
    EXPECT_NE(s.mensagem.find(c.mensagem), std::string::npos) << s.mensagem;
    EXPECT_TRUE(log_->Contem("E#C" + std::to_string(c.codigo) + "[JW:")) << log_->Texto();
  }
}

TEST_F(SessaoTest, ArquivoDimpJaEnviadoERecusado) {
  sessao::TipoTeste dimp;
  dimp.tipo = "TEF-DIMP";
  dimp.classe = 'W';
  TabelasTransferencia().Publicar(sessao::TabelasSessaoTeste(dimp));
  const std::string sha(64, 'c');
  auto partes = Partes(sessao::InicioCabecalho("TEF-DIMP", "100006"));
  partes.info = sessao::InfoAdicional(std::string("12345678") + "999999", sha);

  // A validator of another version first.
  SessaoTransmissao outra = NovaSessao(CriarPacote(Partes(sessao::InicioCabecalho("TEF-DIMP", "100005"))));
  EXPECT_EQ(ExaminarArquivo(outra), 0);
  EXPECT_TRUE(log_->Contem("E#C6330[JW:")) << outra.mensagem;

  // Not sent yet: only the first 8 digits of the CNPJ count.
  SessaoTransmissao s = NovaSessao(CriarPacote(partes));
  ASSERT_EQ(ExaminarArquivo(s), 1) << s.mensagem;

  // The receipt of an earlier sending, as the DIMP check reads it.
  const std::string rcb = comprovantes_ + "/JW_W000000777.RCB";
  {
    GravadorCripto g;
    std::string msg;
    ASSERT_EQ(g.Criar(rcb, msg), 0);
    for (const std::string& l : {std::string("COMPROVANTE DE TRANSMISSÃO DE ARQUIVO"),
                                 std::string("  Protocolo ZUV: 000000777    Data:03/04/2025       Hora:11:12:13"),
                                 "SHA256:  " + sha}) {
      ASSERT_EQ(g.Gravar(l.c_str(), msg), 0) << msg;
    }
    ASSERT_EQ(g.Fechar(msg), 0);
  }
  SessaoTransmissao de_novo = NovaSessao(CriarPacote(partes));
  EXPECT_EQ(ExaminarArquivo(de_novo), 0);
  EXPECT_EQ(de_novo.mensagem, "O arquivo DIMP já foi enviado para a VORNA-JW em 03/04/2025 11:12:13 conforme o "
                              "comprovante " + rcb + ".");
  EXPECT_TRUE(log_->Contem("E#C6334[JW:TEF-DIMP]: O arquivo DIMP"));
}

// Prepares a package up to its transfer file.
void Preparar(SessaoTest& t, SessaoTransmissao& s) {
  ASSERT_EQ(ExaminarArquivo(s), 1) << s.mensagem;
  GerarCodigoAleatorio(s);
  ASSERT_EQ(ConstruirEnvelopeGENERICO(s, "usuario", "senha"), 1);
  ASSERT_EQ(EncriptarArquivo(s), 1) << s.mensagem;
  (void)t;
}

TEST_F(SessaoTest, RecusaDoServidorDeixaAMensagemENadaRecebido) {
  struct Caso {
    std::string roteiro;
    int codigo;
    std::string mensagem;
  };
  const std::vector<Caso> casos = {
      {"em anuncio responde \"NAO_PODE_TX\\n\"\n", 26,
       "A VORNA-JW não aceitou a transmissão. Entre em contato com a VORNA-JW."},
      {"em login responde \"NOK_SENHA 19\\n\"\n", 19,
       "Código do Remetente ou Senha inválido. Entre em contato com a VORNA-JW."},
      {"em fim_tx responde \"ERRO_DESENC 51\\n\"\n", 51,
       "O programa de recepção ZUV_SERVER da VORNA-JW não reconheceu o arquivo enviado. Entre em contato "
       "com a VORNA-JW."},
      {"em fim_tx responde \"ERRO_99 Documento fora do prazo\\n\"\n", 99, "Documento fora do prazo"},
      // A receipt whose trailer does not count its bytes: stored, then deleted.
      {"recibo trailer=00099\n", 27, "Não conseguiu criar o arquivo de comprovante."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.roteiro);
    Reiniciar();
    Iniciar(c.roteiro);
    SessaoTransmissao s = NovaSessao(CriarPacote(Partes()));
    Preparar(*this, s);
    EXPECT_FALSE(ComecarTransmissao(s, cliente::kLinha));
    EXPECT_EQ(s.resultado, c.codigo);
    EXPECT_EQ(s.mensagem, c.mensagem);
    EXPECT_EQ(VerificarResultadoTransmissao(s), 0);
    EXPECT_EQ(InfoTransmissao(s), c.codigo);
    EXPECT_EQ(s.arquivo_recebido, "");
    for (const auto& e : std::filesystem::directory_iterator(temporaria_)) {
      EXPECT_EQ(e.path().string().find(".RCB"), std::string::npos) << e.path();
    }
    servidor_.Aguardar();
  }
}

TEST_F(SessaoTest, ServidorQueFechaSemRecibo) {
  Iniciar("em fim_tx fecha\n");
  SessaoTransmissao s = NovaSessao(CriarPacote(Partes()));
  Preparar(*this, s);
  EXPECT_FALSE(ComecarTransmissao(s, cliente::kLinha));
  EXPECT_EQ(s.resultado, kRetornoQueda);
  EXPECT_EQ(s.mensagem, ObterMensagemRetorno(s, kRetornoQueda));
  for (const auto& e : std::filesystem::directory_iterator(temporaria_)) {
    EXPECT_EQ(e.path().string().find(".RCB"), std::string::npos) << e.path();
  }
}

TEST_F(SessaoTest, ComprovanteQueNaoPodeSerGravado) {
  // The receipts folder is gone when the receipt is written: nothing is
  // reported as written, and the document's receipt text is kept.
  auto executar = [this](const std::function<void()>& antes, const std::string& mensagem) {
    Reiniciar();
    Iniciar();
    SessaoTransmissao s = NovaSessao(CriarPacote(Partes()));
    Preparar(*this, s);
    ASSERT_TRUE(ComecarTransmissao(s, cliente::kLinha)) << s.mensagem;
    ASSERT_EQ(LerRecibo(s), 1);
    antes();
    EXPECT_EQ(GravarComprovanteDoArquivo(s), 0);
    EXPECT_NE(s.mensagem.find(mensagem), std::string::npos) << s.mensagem;
    servidor_.Aguardar();
  };
  // An earlier receipt of the same name is never replaced.
  executar(
      [this] { ASSERT_TRUE(EscreverArquivoTeste(comprovantes_ + "/" + sessao::kReciboRCB, "anterior")); },
      "Não conseguiu criar o arquivo de comprovante.");
  EXPECT_EQ(cliente::LerArquivo(comprovantes_ + "/" + sessao::kReciboRCB), "anterior");
  EXPECT_TRUE(cliente::Existe(comprovantes_ + "/JW_TEF_comprovante.dat"));

  // No receipt text to copy.
  executar([this] { std::filesystem::remove(comprovantes_ + "/JW_TEF_comprovante.dat"); }, "");
  EXPECT_FALSE(cliente::Existe(comprovantes_ + "/" + sessao::kReciboRCB));

  // The receipt's temporary name is taken by a folder: the writer cannot
  // create it, and the receipt text stays.
  executar(
      [this] { std::filesystem::create_directories(comprovantes_ + "/" + sessao::kReciboRCB + ".temp"); },
      "");
  EXPECT_FALSE(cliente::Existe(comprovantes_ + "/" + sessao::kReciboRCB));
  EXPECT_TRUE(cliente::Existe(comprovantes_ + "/JW_TEF_comprovante.dat"));
}

}  // namespace
