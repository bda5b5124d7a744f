// Whole transmissions of a package against the server double: examination,
// envelope and transfer file, the exchange, the server's receipt and the
// ".RCB" receipt read back with the record reader; and the pieces the
// receipt and the envelope are made of.
#include <gtest/gtest.h>
#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

#include "support/documentos/empacotar_transferencia.h"
#include "support/md5.h"
#include "transmitter/envio/tests/sessao_ajuda.h"

namespace {

using sessao::SessaoTest;

// Takes packages through a whole transmission and checks what is left at both ends, then tests the
// smaller pieces alone. A SessaoTransmissao carries the state from step to step, so the order is
// fixed: examine, draw the random code, build the envelope, encrypt, transmit, check the result,
// read the receipt and write the ".RCB" file. Tests that change the document type publish their
// tables before they make the session. The SessaoPecas tests need neither the fixture nor the
// server double.
TEST_F(SessaoTest, TransmiteOPacoteEGravaOComprovanteRCB) {
  Iniciar();
  sessao::TipoTeste tipo;
  tipo.posicao_crc = 82;  // the line's last 8 characters
  TabelasTransferencia().Publicar(sessao::TabelasSessaoTeste(tipo));
  const std::string pacote = CriarPacote(Partes(sessao::InicioCabecalho("TEF", "011507", "JW", &tipo)));
  SessaoTransmissao s = NovaSessao(pacote);

  ASSERT_EQ(ExaminarArquivo(s), 1) << s.mensagem;
  EXPECT_EQ(s.documento, "TEF");
  EXPECT_EQ(s.texto_documento, sessao::kCNPJ);
  EXPECT_EQ(s.flag_formato, 1);
  EXPECT_EQ(s.tem_comprovante, 1);
  // The examination leaves the document's own receipt text in this file;
  // GravarComprovanteDoArquivo uses it up, as the last check of the test shows.
  EXPECT_TRUE(cliente::Existe(comprovantes_ + "/JW_TEF_comprovante.dat"));

  // The code must be drawn before the envelope is built, because the envelope carries it and the
  // printed receipt repeats it as "Chave".
  GerarCodigoAleatorio(s);
  ASSERT_EQ(s.codigo_aleatorio.size(), 8u);
  EXPECT_EQ(s.codigo_aleatorio.find_first_not_of("0123456789"), std::string::npos);
  ASSERT_EQ(ConstruirEnvelopeGENERICO(s, "12345678000199", "Certificado Digital e-CNPJ"), 1);
  ASSERT_EQ(EncriptarArquivo(s), 1) << s.mensagem;
  EXPECT_EQ(s.arquivo_transferencia, temporaria_ + "/JW_TEF_0001.zip__SAIDA.ENV");
  EXPECT_TRUE(cliente::Existe(s.arquivo_transferencia + ".ass"));

  ASSERT_TRUE(ComecarTransmissao(s, cliente::kLinha)) << s.mensagem;
  ASSERT_EQ(VerificarResultadoTransmissao(s), 1);
  ASSERT_EQ(LerRecibo(s), 1);
  EXPECT_EQ(s.protocolo, "2025000123456");
  EXPECT_EQ(s.data_recibo, "01022025");
  EXPECT_EQ(s.hora_recibo, "103000");
  // LerRecibo removes the received file once it is read, so from here on the session's fields are
  // the only copy of the receipt.
  EXPECT_FALSE(cliente::Existe(s.arquivo_recebido));
  ASSERT_EQ(GravarComprovanteDoArquivo(s), 1) << s.mensagem;
  EXPECT_EQ(servidor_.Aguardar().status, 0);

  // What the double received is the transfer file, whose header block holds
  // the envelope and the header as sent.
  const std::string enviado = cliente::LerArquivo(pasta_servidor_ + "/recebido-1.bin");
  EXPECT_EQ(enviado, cliente::LerArquivo(s.arquivo_transferencia));
  std::vector<unsigned char> plano;
  // The block is read from the bytes the double received, not from the session, so the offsets
  // below describe what really went over the line.
  ASSERT_EQ(LerBlocoCabecalhoDocumento(enviado.data(), enviado.size(), kTamCabecalhoDocumento, 2000, plano), 0);
  // The envelope takes the first 675 bytes, which leaves 897 for what follows it.
  ASSERT_EQ(plano.size(), 1572u);
  const std::string envelope(plano.begin(), plano.begin() + 675);
  EXPECT_EQ(envelope.substr(0, 2), "01");
  // Fields have a fixed width and are filled up with blanks: "ZUV" takes 12 characters, and a
  // version such as "4.5.6" takes 9. A field that changed its width would move those after it.
  EXPECT_EQ(envelope.substr(46, 12), "ZUV         ");
  // The letter P and the 8 digits of the code fill 9 characters, offsets 58 to 66.
  EXPECT_EQ(envelope.substr(58, 9), "P" + s.codigo_aleatorio);
  EXPECT_EQ(envelope.substr(81, 1), "T");
  EXPECT_EQ(envelope.substr(142, 15), "JW_TEF_0001.zip");
  DigestoMD5 d;
  const std::string ident = "Certificado Digital e-CNPJ";
  CalcularMD5(ident.data(), ident.size(), d);
  // The identification is present as its MD5 in 32 hexadecimal digits, offsets 202 to 233; the
  // last check on the envelope makes sure that the plain text is nowhere in it.
  EXPECT_EQ(envelope.substr(202, 32), DigestoHexa(d));
  EXPECT_EQ(envelope.substr(234, 23), "remetente@empresa.teste");
  EXPECT_EQ(envelope.substr(415, 9), "4.5.6    ");
  EXPECT_EQ(envelope.substr(513, 9), "1.2.3    ");
  EXPECT_EQ(envelope.find(ident), std::string::npos);

  const std::vector<std::string> linhas = sessao::LinhasCripto(comprovantes_ + "/" + sessao::kReciboRCB);
  // Titles are centred in 70 columns, rounding down: 30 characters leave 40, so 20 blanks go in
  // front, and 15 characters leave 55, so 27 do. The date and time of the receipt gain their
  // separators here, "01022025" becoming 01/02/2025 and "103000" becoming 10:30:00. The last two
  // lines are the document's own receipt text.
  const std::vector<std::string> esperadas = {
      std::string(16, ' ') + "COMPROVANTE DE TRANSMISSÃO DE ARQUIVO",
      std::string(20, ' ') + "Secretaria da Fazenda de Teste",
      std::string(27, ' ') + "Estado de Teste",
      "",
      "  Protocolo ZUV: 2025000123456    Data:01/02/2025       Hora:10:30:00",
      "  Documento:12345678000199    Chave:" + s.codigo_aleatorio,
      "",
      "  E-Mail: remetente@empresa.teste",
      "  Remetente: 12345678000199",
      "",
      "  INFORMAÇÕES SOBRE O ARQUIVO:",
      "    Nome:    JW_TEF_0001.zip",
      "    Tamanho: " + FormatarTamanhoComprovante(s.tamanho_pacote) + " bytes",
      "    Criação: 05/03/2024  06:07:08",
      "RECIBO DO DOCUMENTO",
      "linha dois do recibo",
  };
  EXPECT_EQ(linhas, esperadas);
  EXPECT_FALSE(cliente::Existe(comprovantes_ + "/JW_TEF_comprovante.dat"));
}

// A plain package (processing type 1): packed without the generic header,
// its class letter kept whatever the server's receipt says.
TEST_F(SessaoTest, PacoteSemCabecalhoGenerico) {
  Iniciar();
  sessao::TipoTeste tipo;
  tipo.processamento = 1;
  TabelasTransferencia().Publicar(sessao::TabelasSessaoTeste(tipo));
  SessaoTransmissao s = NovaSessao(CriarPacote(Partes()));
  ASSERT_EQ(ExaminarArquivo(s), 1) << s.mensagem;
  // Without a generic header there is no document number to show, so a fixed text takes its place
  // and no receipt text is found.
  EXPECT_EQ(s.texto_documento, "Transferencia ");
  EXPECT_EQ(s.comprovante_texto, "");
  GerarCodigoAleatorio(s);
  ASSERT_EQ(ConstruirEnvelopeGENERICO(s, "usuario", "senha"), 1);
  ASSERT_EQ(EncriptarArquivo(s), 1) << s.mensagem;
  // The character before SAIDA is the class letter T here, where the package with the generic
  // header got an underscore.
  EXPECT_EQ(s.arquivo_transferencia, temporaria_ + "/JW_TEF_0001.zip_TSAIDA.ENV");
  ASSERT_TRUE(ComecarTransmissao(s, cliente::kLinha)) << s.mensagem;
  ASSERT_EQ(VerificarResultadoTransmissao(s), 1);
  ASSERT_EQ(LerRecibo(s), 1);
  EXPECT_EQ(s.classe_documento, 'T');
  EXPECT_EQ(servidor_.Aguardar().status, 0);
  const std::string enviado = servidor_.Recebido(1);
  std::vector<unsigned char> plano;
  ASSERT_EQ(LerBlocoCabecalhoDocumento(enviado.data(), enviado.size(), kTamCabecalhoDocumento, 2000, plano), 0);
  EXPECT_EQ(plano.size(), 677u);  // the envelope and CR LF
}

// The server decides the class of a processing type 3 document; the other
// types keep their entry's letter.
TEST_F(SessaoTest, LerReciboPorConteudo) {
  struct Caso {
    std::string conteudo;
    int resultado;
    std::string protocolo, data, hora;
  };
  // A receipt is a protocol of 7 to 13 digits, the date, the time, one capital letter and a
  // five-digit count of the characters before it: 7 + 8 + 6 + 1 gives 00022, and 13 + 8 + 6 + 1
  // gives 00028. The refused rows have a protocol of 6 or of 14 digits with a matching count, a
  // small letter, a count of four digits, and nothing at all.
  const std::vector<Caso> casos = {
      {"1234567" "25122024" "153000" "W" "00022", 1, "1234567", "25122024", "153000"},
      {"2025000123456" "01022025" "103000" "A" "00028", 1, "2025000123456", "01022025", "103000"},
      {"123456" "25122024" "153000" "W" "00021", 0, "", "", ""},
      {"1234567" "25122024" "153000" "w" "00022", 0, "", "", ""},
      {"12345678901234" "25122024" "153000" "W" "00029", 0, "", "", ""},
      {"1234567" "25122024" "153000" "W" "0022", 0, "", "", ""},
      {"", 0, "", "", ""},
  };
  for (const auto& c : casos) {
    SessaoTransmissao s = NovaSessao("");
    // ExaminarArquivo does not run here, so the document's table entry is chosen by hand.
    s.indice_doc = 0;
    s.arquivo_recebido = temporaria_ + "/JW_recibo.RCB";
    // The file is written anew for each row because LerRecibo deletes it after a refusal as well
    // as after a success.
    ASSERT_TRUE(EscreverArquivoTeste(s.arquivo_recebido, c.conteudo));
    EXPECT_EQ(LerRecibo(s), c.resultado) << c.conteudo;
    EXPECT_EQ(s.protocolo, c.protocolo);
    EXPECT_EQ(s.data_recibo, c.data);
    EXPECT_EQ(s.hora_recibo, c.hora);
    if (c.resultado == 1) {
      // The letter stands just before the five count digits: in the first row, of 27 characters,
      // that is index 21.
      EXPECT_EQ(s.classe_documento, c.conteudo[c.conteudo.size() - 6]);
    } else {
      EXPECT_TRUE(log_->Contem("E#C6324[JW:]"));
    }
    EXPECT_FALSE(cliente::Existe(s.arquivo_recebido));
  }
}

TEST_F(SessaoTest, EnvelopeDivideORemetenteEEmbaralhaAIdentificacao) {
  SessaoTransmissao s = NovaSessao(encriptados_ + "/" + sessao::kPacote);
  GerarCodigoAleatorio(s);
  // The sender field at offset 2 holds 20 characters, so A to T go there and the remaining five, U
  // to Y, go to a second field at offset 548, followed by a blank.
  const std::string remetente = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25 characters
  ASSERT_EQ(ConstruirEnvelopeGENERICO(s, remetente.c_str(), "senha-secreta"), 1);
  const std::string e(s.envelope.data(), s.envelope.size());
  EXPECT_EQ(s.tamanho_envelope, 675);
  EXPECT_EQ(e.substr(2, 20), remetente.substr(0, 20));
  EXPECT_EQ(e.substr(548, 6), "UVWXY ");
  // The package's folder, cut to the field's 60 characters.
  const std::size_t pasta = std::min<std::size_t>(encriptados_.size(), 60);
  EXPECT_EQ(e.substr(82, pasta), encriptados_.substr(0, pasta));
  // The password may appear neither in the envelope nor in the log, which is why both are searched
  // for it.
  EXPECT_EQ(e.find("senha-secreta"), std::string::npos);
  EXPECT_EQ(log_->Texto().find("senha-secreta"), std::string::npos);

  // The scrambled text: 61 bytes, none of them zero, the lead byte last.
  unsigned char a[kTamEmbaralhado], b[kTamEmbaralhado];
  // An empty text is told apart by the result 0; any other text used here fills the whole 61
  // bytes.
  EXPECT_EQ(EmbaralharTexto("", a), 0);
  ASSERT_EQ(EmbaralharTexto("senha-secreta", a), 61);
  ASSERT_EQ(EmbaralharTexto("senha-secreta", b), 61);
  EXPECT_EQ(a[60], b[60]);
  for (unsigned char c : a) EXPECT_NE(c, 0);
  // Equal texts give different bytes (the random pairs), same substitution.
  EXPECT_NE(std::string(a, a + 61), std::string(b, b + 61));
  // The text has 13 characters, and its substituted bytes lie two apart, going back from the end:
  // i = 0 looks at byte 58 and i = 12 at byte 34.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(a[59 - 2 * i - 1], b[59 - 2 * i - 1]) << i;
}

TEST_F(SessaoTest, VersaoDoProgramaComparada) {
  // The result is the program's place relative to the argument, with 4.5.6 as the program's
  // version: -1 when the program is older, 1 when it is newer. In 4.4.99 the second part decides
  // before the 99 is looked at.
  EXPECT_EQ(CompararVersaoPrograma("4.5.7"), -1);
  EXPECT_EQ(CompararVersaoPrograma("5.0.0"), -1);
  EXPECT_EQ(CompararVersaoPrograma("4.5.6"), 0);
  EXPECT_EQ(CompararVersaoPrograma("4.4.99"), 1);
}

TEST(SessaoPecas, LinhasETamanhosDoComprovante) {
  EXPECT_EQ(FormatarTamanhoComprovante(1234567), "1.234.567");
  EXPECT_EQ(FormatarTamanhoComprovante(999), "999");
  EXPECT_EQ(FormatarTamanhoComprovante(1000), "1.000");
  // One more than a signed 32-bit number can hold, so the size has to travel in 64 bits.
  EXPECT_EQ(FormatarTamanhoComprovante(2147483648LL), "2.147.483.648");
  // Both kinds of slash end a folder part, and only what follows the last one is kept. A name that
  // is just ".." or holds a line feed gives an empty text, which callers must take as no usable
  // name.
  EXPECT_EQ(NomeArquivoSimples("../../etc/passwd"), "passwd");
  EXPECT_EQ(NomeArquivoSimples("a\\..\\b.RCB"), "b.RCB");
  EXPECT_EQ(NomeArquivoSimples(".."), "");
  EXPECT_EQ(NomeArquivoSimples("x\ny"), "");

  PastaTemporaria pasta("linha_comprovante");
  GravadorCripto g;
  std::string msg;
  ASSERT_EQ(g.Criar(pasta.Caminho() + "/c.RCB", msg), 0);
  SessaoTransmissao s;
  const std::string trinta_e_sete(37, 'x');
  // Centring is asked for by the last argument: 37 characters leave 33 of the 70 columns, half of
  // which is 16. The same text without it starts in the first column.
  ASSERT_EQ(GravarLinhaComprovante(s, g, trinta_e_sete, true), 1);
  ASSERT_EQ(GravarLinhaComprovante(s, g, trinta_e_sete, false), 1);
  // Wider than the 70 columns, so it gets no blanks in front and is not cut either.
  ASSERT_EQ(GravarLinhaComprovante(s, g, std::string(80, 'y'), true), 1);
  // The file is closed before it is read back, so that the last lines are in it.
  ASSERT_EQ(g.Fechar(msg), 0);
  EXPECT_EQ(sessao::LinhasCripto(pasta.Caminho() + "/c.RCB"),
            (std::vector<std::string>{std::string(16, ' ') + trinta_e_sete, trinta_e_sete, std::string(80, 'y')}));
}

TEST(SessaoPecas, MensagensDeRetornoLevamAUF) {
  auto t = sessao::TabelasSessaoTeste();
  SessaoTransmissao s;
  s.uf = "JW";
  // Only the authority, the document's index and the tables are set; the messages are built from
  // these without any connection.
  s.indice_doc_vorn = 0;
  s.tabelas = t;
  EXPECT_EQ(ObterMensagemRetorno(s, 0), "");
  EXPECT_EQ(ObterMensagemRetorno(s, 16),
            "Conexão recusada na VORNA-JW. Repita a operação. Se o problema persistir entre em contato com "
            "a VORNA-JW.");
  EXPECT_EQ(ObterMensagemRetorno(s, 19), "Código do Remetente ou Senha inválido. Entre em contato com a VORNA-JW.");
  EXPECT_EQ(ObterMensagemRetorno(s, 77), "Erro desconhecido.");
  // The change is made on a copy, so t still serves the index checks below as it was.
  auto certificado = std::make_shared<TabelasParametros>(*t);
  certificado->InfoDocVorn[0].DeveAutenticar = 1;
  certificado->InfoDocVorn[0].TipoAutenticacao = 0x21;
  s.tabelas = certificado;
  // The same code 19 now gives another text: the entry asks for authentication, and the wording
  // about a password gives way to one about the sender's registration.
  EXPECT_EQ(ObterMensagemRetorno(s, 19),
            "O remetente não está cadastrado na VORNA-JW. Entre em contato com a VORNA-JW.");
  EXPECT_LE(ObterMensagemRetorno(s, 15).size(), kTamMensagemRetorno);

  EXPECT_EQ(ObterIndiceDocumentoOrgao(*t, "JW", "TEF"), 0);
  // Authority and document must both match: a known authority with another document gives -1, and
  // so does a known document under another authority.
  EXPECT_EQ(ObterIndiceDocumentoOrgao(*t, "JW", "RCAD"), -1);
  EXPECT_EQ(ObterIndiceDocumentoOrgao(*t, "XX", "TEF"), -1);
}

}  // namespace
