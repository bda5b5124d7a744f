/*
 * Exercises reading, rewriting and stamping of generic TEF documents on real files in a temporary
 * folder. Preparar writes a document and makes it the session's package; Ler runs the reader on
 * it. For the stamp, Enviar must follow Preparar, since it packs the current package and keeps the
 * start of the result as the piece the stamp writer compares with. Most tests end by checking the
 * document's bytes and the folder's names, so a stray temporary file or receipt shows up.
 */
#include "transmitter/tef/cabecalho_tef.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/documentos/empacotar_transferencia.h"
#include "support/log.h"
#include "testing/pasta_temporaria.h"
#include "testing/documento_tef.h"
#include "testing/linhas_cripto.h"

namespace {

class CabecalhoTEF : public ::testing::Test {
 protected:
  std::string Caminho(const std::string& nome) const { return pasta_.Caminho() + "/" + nome; }

  // The document in the folder as the session's package.
  void Preparar(const std::string& conteudo) {
    // Kept so a test can compare the file with it afterwards. The ASSERT below leaves only this
    // helper: after a failed write the test itself goes on.
    documento_ = conteudo;
    ASSERT_TRUE(EscreverArquivoTeste(Caminho("pacote.zip"), conteudo));
    sessao_.pacote = Caminho("pacote.zip");
  }

  // The outputs start with values the reader does not produce here (7 and '#'), so a 0 found after
  // a failure was written by the reader and is not left over from before the call.
  int Ler(const char* nome = "JW_TEF_comprovante.dat") {
    info_.assign(kTamInfoAdicionalTEF, '#');
    tem_comprovante_ = 7;
    flag_carimbo_ = 7;
    return LerCabecalhoGenericoTEF(&sessao_, nome, pasta_.Caminho().c_str(), &tem_comprovante_,
                                   &flag_carimbo_, info_.data());
  }

  // Sorted because a directory iterator gives no order. Comparing with the single name pacote.zip
  // shows that nothing else was left in the folder.
  std::vector<std::string> Nomes() const {
    std::vector<std::string> nomes;
    for (const auto& e : std::filesystem::directory_iterator(pasta_.Caminho())) {
      nomes.push_back(e.path().filename().string());
    }
    std::sort(nomes.begin(), nomes.end());
    return nomes;
  }

  // The lines of a scrambled record file.
  std::vector<std::string> LinhasCripto(const std::string& caminho) {
    std::string erro;
    // The leading :: picks the free function; without it the name would find this one-argument
    // member and not compile.
    std::vector<std::string> linhas = ::LinhasCripto(caminho, erro);
    EXPECT_EQ(erro, "");
    return linhas;
  }

  // The transfer file's first piece, packed as the session packs it.
  void Enviar() {
    // Exactly the envelope's length, so the document's header starts at byte 675 of the unpacked
    // block, where the stamp writer expects it.
    const std::string envelope(kTamEnvelopeTEF, 'E');
    char msg[300];
    ASSERT_EQ(Encriptar(kModoTEFGenerico, envelope.data(), static_cast<int>(envelope.size()),
                        sessao_.pacote.c_str(), Caminho("pacote_SAIDA.ENV").c_str(), msg, sizeof msg),
              0)
        << msg;
    const std::string transferencia = LerArquivoTeste(Caminho("pacote_SAIDA.ENV"));
    // Removed so that Nomes() lists only what the code under test leaves behind.
    std::filesystem::remove(Caminho("pacote_SAIDA.ENV"));
    // At most the first 10000 bytes stand for the first piece; a shorter transfer file is kept
    // whole.
    const std::size_t n = std::min<std::size_t>(transferencia.size(), 10000);
    sessao_.primeiro_pedaco.assign(transferencia.begin(), transferencia.begin() + n);
    // The stamp writer refuses a session without this flag and clears it after a successful stamp.
    sessao_.arquivo_enviado = 1;
  }

  PastaTemporaria pasta_{"cabecalho_tef"};
  SessaoTransmissao sessao_;
  std::string documento_;
  std::string info_;
  std::int16_t tem_comprovante_ = 0;
  std::int16_t flag_carimbo_ = 0;
};

// ---- Reading ----

TEST_F(CabecalhoTEF, LerVerificaEExtraiOComprovante) {
  PartesDocumentoTEF p;
  // 192 + 310 + 10 = 512 bytes. Three different letters make a shifted or partial copy visible in
  // the comparison below.
  p.info = std::string(192, 'a') + std::string(310, 'c') + std::string(10, 'z');
  Preparar(DocumentoTEF(p));
  EXPECT_EQ(Ler(), 0) << sessao_.mensagem;
  EXPECT_EQ(sessao_.mensagem, "");
  EXPECT_EQ(tem_comprovante_, 1);
  EXPECT_EQ(flag_carimbo_, 1);
  EXPECT_EQ(info_, p.info);
  // The last line has no line end and still comes out as a record of its own.
  EXPECT_EQ(LinhasCripto(Caminho("JW_TEF_comprovante.dat")),
            (std::vector<std::string>{"COMPROVANTE", "linha dois", "ultima sem fim"}));
  EXPECT_EQ(LerArquivoTeste(sessao_.pacote), documento_);  // read only
}

TEST_F(CabecalhoTEF, SemComprovanteESemPedidoDeCarimbo) {
  PartesDocumentoTEF p;
  p.comprovante.clear();
  p.flag_carimbo = '0';
  Preparar(DocumentoTEF(p));
  EXPECT_EQ(Ler(), 0) << sessao_.mensagem;
  EXPECT_EQ(tem_comprovante_, 0);
  EXPECT_EQ(flag_carimbo_, 0);
  // A receipt name was passed all the same; without a receipt no file is created for it.
  EXPECT_EQ(Nomes(), std::vector<std::string>{"pacote.zip"});
}

TEST_F(CabecalhoTEF, LinhaDoComprovanteAte255) {
  PartesDocumentoTEF p;
  // The first line sits on the limit and passes, the second is one character over. The line end
  // does not count towards the length.
  p.comprovante = std::string(255, 'x') + "\r\n" + std::string(256, 'y') + "\n";
  Preparar(DocumentoTEF(p));
  EXPECT_EQ(Ler(), -1);
  EXPECT_EQ(sessao_.mensagem, "Linha tem 256 caracteres.\n O máximo permitido é 255 caracteres.");
  // The document does carry a receipt, yet the flag reads 0 after the failure, and the good first
  // line leaves no partial file behind.
  EXPECT_EQ(tem_comprovante_, 0);
  EXPECT_EQ(Nomes(), std::vector<std::string>{"pacote.zip"});

  p.comprovante = std::string(255, 'x') + "\r\n";
  Preparar(DocumentoTEF(p));
  EXPECT_EQ(Ler(), 0) << sessao_.mensagem;
  EXPECT_EQ(LinhasCripto(Caminho("JW_TEF_comprovante.dat")), std::vector<std::string>{std::string(255, 'x')});
}

TEST_F(CabecalhoTEF, NomeDoComprovanteSoNomeSimples) {
  Preparar(DocumentoTEF({}));
  // Both separators are refused, the backslash too, although it is an ordinary character in a
  // POSIX file name. A name of only dots and an empty one fail in the same way.
  for (const char* nome : {"../fora.dat", "sub/x.dat", "a\\b", "..", ""}) {
    EXPECT_EQ(Ler(nome), 1) << nome;
    // rfind with position 0 is a prefix test; the rest of the message is left open.
    EXPECT_EQ(sessao_.mensagem.rfind("Erro ao tentar criar o arquivo ", 0), 0u) << sessao_.mensagem;
  }
  EXPECT_EQ(Nomes(), std::vector<std::string>{"pacote.zip"});
}

// Each fault is found at its step, with its text and each operation's code
// (in the log at level 0); the document is untouched and no receipt appears.
TEST_F(CabecalhoTEF, CadaFalhaComSeuTextoECodigo) {
  PartesDocumentoTEF p;
  const std::string bom = DocumentoTEF(p);
  // The parts follow one another as header, block A, receipt and body. The receipt's plain length
  // serves for its scrambled form too, which takes the same number of bytes.
  const std::size_t inicio_comprovante = kTamCabecalhoTEF + p.bloco_a.size();
  const std::size_t inicio_corpo = inicio_comprovante + p.comprovante.size();
  struct Caso {
    const char* nome;
    std::function<std::string()> documento;
    const char* texto;
    const char* codigos[3];  // reading, rewriting, stamping
  };
  auto alterado = [&](std::size_t pos) {
    // pos is captured by value because the lambda runs after the outer call has returned; bom
    // outlives the whole table and can be a reference. Flipping the lowest bit guarantees a
    // different byte.
    return [&bom, pos] {
      std::string d = bom;
      d[pos] = static_cast<char>(d[pos] ^ 0x01);
      return d;
    };
  };
  const char* kCrc = "Cabeçalho com erro de CRC no arquivo %s";
  // Each row names a fault, builds the damaged document, and gives the shared text and the three
  // codes. A part cut short is reported as incomplete before its digest matters. A body has no
  // such case: an extra byte at the end shows as a wrong signature, with the same codes as an
  // altered one.
  const Caso casos[] = {
      {"byte 500", alterado(500), kCrc, {"E#C2104", "E#C2122", "E#C2143"}},
      {"byte 10", alterado(10), kCrc, {"E#C2104", "E#C2122", "E#C2143"}},
      {"CRC", alterado(kPosCrcTEF), kCrc, {"E#C2104", "E#C2122", "E#C2143"}},
      {"cabeçalho curto",
       [&] { return bom.substr(0, 500); },
       "Cabeçalho incompleto no arquivo %s",
       {"E#C2103", "E#C2121", "E#C2142"}},
      {"bloco A",
       alterado(kTamCabecalhoTEF + 3),
       "Assinatura do cabeçalho no arquivo %s está incorreta!",
       {"E#C2107", "E#C2125", "E#C2146"}},
      {"bloco A curto",
       [&] { return bom.substr(0, kTamCabecalhoTEF + 4); },
       "Cabeçalho incompleto no arquivo %s",
       {"E#C2106", "E#C2124", "E#C2145"}},
      {"comprovante",
       alterado(inicio_comprovante + 2),
       "Assinatura do comprovante no arquivo %s está incorreta!",
       {"E#C2110", "E#C2128", "E#C2149"}},
      {"comprovante curto",
       [&] { return bom.substr(0, inicio_comprovante + 5); },
       "Comprovante incompleto no arquivo %s",
       {"E#C2109", "E#C2127", "E#C2148"}},
      {"corpo",
       alterado(inicio_corpo + 1),
       "Erro na assinatura do arquivo %s",
       {"E#C2117", "E#C2131", "E#C2152"}},
      {"corpo a mais",
       [&] { return bom + "x"; },
       "Erro na assinatura do arquivo %s",
       {"E#C2117", "E#C2131", "E#C2152"}},
  };
  // The log has a folder of its own, otherwise Nomes() would list it beside the package.
  PastaTemporaria pasta_log("cabecalho_tef_log");
  DefinirNomeArquivoLog(pasta_log.Caminho() + "/log");
  NivelLog = 3;
  const std::string log = pasta_log.Caminho() + "/log.LOG";
  const std::string nova(kTamInfoAdicionalTEF, 'N');
  const std::string carimbo(kTamCarimboTEF, 'S');
  for (const Caso& caso : casos) {
    for (int operacao = 0; operacao < 3; ++operacao) {
      Preparar(bom);
      // The good document is sent first and the damaged one put in its place afterwards. The sent
      // piece is therefore valid, and the failure can come only from the document on disk.
      if (operacao == 2) Enviar();
      const std::string documento = caso.documento();
      Preparar(documento);
      // The log grows over all the cases; remembering its size limits the search below to the
      // lines of this call.
      const std::size_t antes = LerArquivoTeste(log).size();
      const int r = operacao == 0   ? Ler()
                    : operacao == 1 ? GravarCabecalhoGenericoTEF(&sessao_, nova.data())
                                    : GravarCarimboGenericoTEF(&sessao_, carimbo.data());
      EXPECT_EQ(r, 1) << caso.nome << " " << operacao;
      std::string esperado = caso.texto;
      esperado.replace(esperado.find("%s"), 2, sessao_.pacote);
      EXPECT_EQ(sessao_.mensagem, esperado) << caso.nome << " " << operacao;
      const std::string novas = LerArquivoTeste(log).substr(antes);
      // The code, the full message and CR LF must stand together, so a code logged with another
      // text does not pass.
      EXPECT_NE(novas.find(std::string(caso.codigos[operacao]) + ": " + esperado + "\r\n"), std::string::npos)
          << caso.nome << " " << operacao << ":\n"
          << novas;
      EXPECT_EQ(LerArquivoTeste(sessao_.pacote), documento) << caso.nome << " " << operacao;
      EXPECT_EQ(Nomes(), std::vector<std::string>{"pacote.zip"}) << caso.nome << " " << operacao;
    }
    // Only the reading round sets this member. Ler presets it to 7, so the 0 comes from the failed
    // read.
    EXPECT_EQ(tem_comprovante_, 0) << caso.nome;
  }
  ReiniciarLog();
}

TEST_F(CabecalhoTEF, TamanhosImpossiveis) {
  PartesDocumentoTEF p;
  std::string plano = CabecalhoPlanoTEF(p);
  // Builds a document whose header claims the given sizes while the parts keep their real ones.
  // Both texts must fill their nine-character fields.
  auto com_tamanhos = [&](const char* a, const char* comprovante) {
    std::string c = plano;
    Escrever(c, kPosTamanhoBlocoATEF, a);
    Escrever(c, kPosTamanhoComprovanteTEF, comprovante);
    // Written after the sizes because the CRC covers them. With a stale CRC the reader would stop
    // there and never reach the size checks.
    Escrever(c, kPosCrcTEF,
             std::string(CrcCabecalhoTEF(reinterpret_cast<const unsigned char*>(c.data())).data(), 8));
    return CabecalhoGravadoTEF(c) + p.bloco_a + Embaralhado(p.comprovante) + p.corpo;
  };
  // The field is read as a signed number, so -00000005 appears in the message as -5.
  Preparar(com_tamanhos("-00000005", "        0"));
  EXPECT_EQ(Ler(), 1);
  EXPECT_EQ(sessao_.mensagem, "Não conseguiu alocar -5 bytes!");
  // A huge positive size gets a different text from a negative one: the file ends long before that
  // many bytes, so the header counts as incomplete.
  Preparar(com_tamanhos("999999999", "        0"));
  EXPECT_EQ(Ler(), 1);
  EXPECT_EQ(sessao_.mensagem, "Cabeçalho incompleto no arquivo " + sessao_.pacote);
  char a[16];
  // Block A gets its true size here, which lets the reader move on to the receipt. There a size
  // too large and a negative one give the same text.
  std::snprintf(a, sizeof a, "%09zu", p.bloco_a.size());
  for (const char* comprovante : {"999999999", "       -3"}) {
    Preparar(com_tamanhos(a, comprovante));
    EXPECT_EQ(Ler(), 1) << comprovante;
    EXPECT_EQ(sessao_.mensagem, "Comprovante incompleto no arquivo " + sessao_.pacote) << comprovante;
  }
}

TEST_F(CabecalhoTEF, ArquivoAusenteOuQueNaoEArquivo) {
  sessao_.pacote = Caminho("ausente.zip");
  EXPECT_EQ(Ler(), 1);
  EXPECT_EQ(sessao_.mensagem, "Não consegue abrir arquivo " + sessao_.pacote + "!\n");
  // A directory exists but is not a regular file, and gets a different text from the absent path
  // above.
  sessao_.pacote = pasta_.Caminho();
  EXPECT_EQ(Ler(), 1);
  EXPECT_EQ(sessao_.mensagem.rfind("Erro ao tentar abrir o arquivo " + sessao_.pacote + ". ", 0), 0u);
  Preparar(DocumentoTEF({}));
  // The link points to a good document that would verify under its own name; the refusal is for
  // the link itself.
  ASSERT_EQ(symlink(Caminho("pacote.zip").c_str(), Caminho("elo.zip").c_str()), 0);
  sessao_.pacote = Caminho("elo.zip");
  EXPECT_EQ(Ler(), 1);
  EXPECT_EQ(sessao_.mensagem.rfind("Erro ao tentar abrir o arquivo ", 0), 0u) << sessao_.mensagem;
}

// ---- Rewriting the additional information ----

TEST_F(CabecalhoTEF, GravarTrocaSoAInformacaoAdicional) {
  PartesDocumentoTEF p;
  Preparar(DocumentoTEF(p));
  // An unusual mode, set on purpose: the rewrite puts a new file under the old name, and the
  // permissions must be carried over to it.
  ASSERT_EQ(chmod(sessao_.pacote.c_str(), 0640), 0);
  const std::string nova(kTamInfoAdicionalTEF, 'N');
  EXPECT_EQ(GravarCabecalhoGenericoTEF(&sessao_, nova.data()), 0) << sessao_.mensagem;
  EXPECT_EQ(sessao_.mensagem, "");
  const std::string depois = LerArquivoTeste(sessao_.pacote);
  // The expected document is built anew from the same parts with only the information changed, so
  // the comparison covers every byte, the recomputed CRC included.
  p.info = nova;
  EXPECT_TRUE(depois == DocumentoTEF(p));  // the CRC recomputed, the rest as it was
  struct stat st {};
  ASSERT_EQ(stat(sessao_.pacote.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Nomes(), std::vector<std::string>{"pacote.zip"});
  // A second read shows that the rewritten header passes its own checks.
  EXPECT_EQ(Ler(), 0) << sessao_.mensagem;
  EXPECT_EQ(info_, nova);
}

TEST_F(CabecalhoTEF, GravarRecusaDocumentoComFalha) {
  std::string d = DocumentoTEF({});
  // The last byte belongs to the body. The rewrite would touch only the header, yet the whole
  // document must verify first.
  d.back() = static_cast<char>(d.back() ^ 0x20);
  Preparar(d);
  const std::string nova(kTamInfoAdicionalTEF, 'N');
  EXPECT_EQ(GravarCabecalhoGenericoTEF(&sessao_, nova.data()), 1);
  EXPECT_EQ(sessao_.mensagem, "Erro na assinatura do arquivo " + sessao_.pacote);
  EXPECT_EQ(LerArquivoTeste(sessao_.pacote), d);
}

// ---- The stamp ----

TEST_F(CabecalhoTEF, CarimboNoDocumentoEnviado) {
  PartesDocumentoTEF p;
  p.corpo = std::string(30000, 'z');  // a first piece shorter than the file
  Preparar(DocumentoTEF(p));
  Enviar();
  const std::string carimbo(kTamCarimboTEF, 'S');
  EXPECT_EQ(GravarCarimboGenericoTEF(&sessao_, carimbo.data()), 0) << sessao_.mensagem;
  EXPECT_EQ(sessao_.arquivo_enviado, 0);
  // Only the stamp's 310 bytes change within the information; what stands before and after them
  // must survive.
  p.info.replace(kPosCarimboNaInfo, kTamCarimboTEF, carimbo);
  EXPECT_TRUE(LerArquivoTeste(sessao_.pacote) == DocumentoTEF(p));
  EXPECT_EQ(Nomes(), std::vector<std::string>{"pacote.zip"});
  // Once per sending.
  EXPECT_EQ(GravarCarimboGenericoTEF(&sessao_, carimbo.data()), 1);
  EXPECT_EQ(sessao_.mensagem, "Não foi enviado arquivo!");
}

TEST_F(CabecalhoTEF, CarimboAceitaSoOFimDeLinhaDiferente) {
  PartesDocumentoTEF p;
  Preparar(DocumentoTEF(p));
  Enviar();
  // The header as it travelled differs from the document in bytes 89 and 90
  // only (the packer blanks the line end).
  std::vector<unsigned char> bloco;
  ASSERT_EQ(LerBlocoCabecalhoDocumento(sessao_.primeiro_pedaco.data(), sessao_.primeiro_pedaco.size(),
                                       kTamCabecalhoDocumento, kLimiteBlocoEnviadoTEF, bloco),
            0);
  // 675 of envelope, 895 of header and 2 of line end make 1572.
  ASSERT_EQ(bloco.size(), kTamBlocoEnviadoTEF);
  // Skips the envelope and leaves out the closing CR LF, which gives the header alone.
  const std::string enviado(bloco.begin() + kTamEnvelopeTEF,
                            bloco.begin() + kTamEnvelopeTEF + kTamCabecalhoTEF);
  const std::string plano = LerCabecalhoPlano(documento_);
  std::vector<std::size_t> diferentes;
  for (std::size_t i = 0; i < kTamCabecalhoTEF; ++i) {
    if (enviado[i] != plano[i]) diferentes.push_back(i);
  }
  EXPECT_EQ(diferentes, (std::vector<std::size_t>{89, 90}));
  const std::string carimbo(kTamCarimboTEF, 'S');
  EXPECT_EQ(GravarCarimboGenericoTEF(&sessao_, carimbo.data()), 0) << sessao_.mensagem;
  // The stamped document still holds its own CR LF here: the blanks of the sent header were not
  // copied into it.
  EXPECT_EQ(LerCabecalhoPlano(LerArquivoTeste(sessao_.pacote)).substr(kPosFimLinhaTEF, 2), "\r\n");
}

TEST_F(CabecalhoTEF, CarimboRecusaDocumentoMudado) {
  PartesDocumentoTEF p;
  Preparar(DocumentoTEF(p));
  Enviar();
  // Rewritten after sending: valid, but not the header that was sent.
  const std::string nova(kTamInfoAdicionalTEF, 'N');
  // The rewrite recomputes the CRC, so the document verifies on its own. Only the comparison with
  // the sent header can tell that it changed.
  ASSERT_EQ(GravarCabecalhoGenericoTEF(&sessao_, nova.data()), 0);
  const std::string antes = LerArquivoTeste(sessao_.pacote);
  const std::string carimbo(kTamCarimboTEF, 'S');
  EXPECT_EQ(GravarCarimboGenericoTEF(&sessao_, carimbo.data()), 1);
  EXPECT_EQ(sessao_.mensagem, "O conteúdo do arquivo está diferente de quando foi transmitido!");
  // A refusal leaves the flag set, so the session still counts as having sent a file.
  EXPECT_EQ(sessao_.arquivo_enviado, 1);
  EXPECT_EQ(LerArquivoTeste(sessao_.pacote), antes);
}

TEST_F(CabecalhoTEF, CarimboConfereOPedacoEnviado) {
  Preparar(DocumentoTEF({}));
  Enviar();
  const std::vector<unsigned char> pedaco = sessao_.primeiro_pedaco;
  const std::string carimbo(kTamCarimboTEF, 'S');
  struct Caso {
    const char* nome;
    std::vector<unsigned char> pedaco;
    std::string texto;
  };
  std::vector<unsigned char> alterado = pedaco;
  // Wraps 9 to 0 and otherwise adds one, so the byte differs whatever it was.
  alterado[12] = alterado[12] == '9' ? '0' : static_cast<unsigned char>(alterado[12] + 1);
  // The number in brackets in the second text is the length of the piece. The third piece starts
  // correctly but stops after 100 bytes, before the header can be unpacked.
  const std::vector<Caso> casos = {
      {"vazio", {}, "Erro interno!"},
      {"não é documento", alterado,
       "Arquivo enviado não é documento! (" + std::to_string(pedaco.size()) + ")"},
      {"cortado", std::vector<unsigned char>(pedaco.begin(), pedaco.begin() + 100),
       "Erro interno! (buffer error)"},
  };
  for (const Caso& caso : casos) {
    sessao_.primeiro_pedaco = caso.pedaco;
    // Set for each case so that the call gets past the check for a sent file and reaches the
    // piece.
    sessao_.arquivo_enviado = 1;
    EXPECT_EQ(GravarCarimboGenericoTEF(&sessao_, carimbo.data()), 1) << caso.nome;
    EXPECT_EQ(sessao_.mensagem, caso.texto) << caso.nome;
  }
  // A plain transfer file carries no generic header.
  char msg[300];
  // 8 is the length of the envelope text. The result is a well-formed transfer file, so it is
  // refused for its type and not as damaged.
  ASSERT_EQ(Encriptar(kModoPlano, "envelope", 8, sessao_.pacote.c_str(), Caminho("plano.ENV").c_str(), msg,
                      sizeof msg),
            0);
  const std::string plano = LerArquivoTeste(Caminho("plano.ENV"));
  sessao_.primeiro_pedaco.assign(plano.begin(), plano.end());
  EXPECT_EQ(GravarCarimboGenericoTEF(&sessao_, carimbo.data()), 1);
  EXPECT_EQ(sessao_.mensagem, "Arquivo enviado não é do tipo genérico!");
  EXPECT_EQ(LerArquivoTeste(sessao_.pacote), documento_);
}

TEST_F(CabecalhoTEF, CarimboSemDocumento) {
  Preparar(DocumentoTEF({}));
  Enviar();
  const std::string carimbo(kTamCarimboTEF, 'S');
  const std::string enviado = sessao_.pacote;
  // The sent piece stays valid while the package path moves, so opening the document is what
  // fails. An absent file gives 1; the directory tried next gives 2.
  sessao_.pacote = Caminho("sumiu.zip");
  EXPECT_EQ(GravarCarimboGenericoTEF(&sessao_, carimbo.data()), 1);
  EXPECT_EQ(sessao_.mensagem, "Não consegue abrir arquivo " + sessao_.pacote + "!\n");
  sessao_.pacote = pasta_.Caminho();  // there, but not a file that opens for writing
  EXPECT_EQ(GravarCarimboGenericoTEF(&sessao_, carimbo.data()), 2);
  EXPECT_EQ(sessao_.mensagem.rfind("Erro ao tentar abrir o arquivo ", 0), 0u) << sessao_.mensagem;
  EXPECT_EQ(sessao_.arquivo_enviado, 1);
}

TEST(LeiauteCarimboTEF, SoOsDoisLeiautes) {
  std::string info(kTamInfoAdicionalTEF, ' ');
  // Only the two bytes at the start of the stamp area vary; the rest stays blank.
  auto leiaute = [&](const char* dois) {
    info.replace(kPosCarimboNaInfo, 2, dois);
    return LeiauteCarimboTEF(reinterpret_cast<const unsigned char*>(info.data()));
  };
  EXPECT_EQ(leiaute("01"), 1);
  EXPECT_EQ(leiaute("02"), 2);
  EXPECT_EQ(leiaute("  "), 0);
  EXPECT_EQ(leiaute("03"), 0);
  // A null pointer counts as a document without a stamp.
  EXPECT_EQ(LeiauteCarimboTEF(nullptr), 0);
}

}  // namespace
