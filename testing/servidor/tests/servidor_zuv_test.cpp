// The server double against a small client of the protocol table: the default
// flow, each rule the double checks, the script's actions, bad scripts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/arquivo_cripto.h"
#include "testing/servidor/tests/cliente_teste.h"
#include "testing/servidor_zuv_teste.h"
#include "testing/pasta_temporaria.h"

namespace {

// Runs the double as a separate process and judges it from outside: by what a client receives, by
// its exit status and output, and by the transcript, received files and counts it leaves in a
// folder. A test starts the double with a script, plays its connections, waits for the exit, and
// then reads the folder. Exit 0 means every connection went as the script allows, 1 a broken rule
// or the time limit, 2 a bad script or argument. Tests that loop over cases mostly call TearDown
// and SetUp by hand, so that each case gets a fresh folder.
constexpr char kUF[] = "JW";
constexpr char kSenha[] = "senha-de-teste";

// Deterministic bytes whose pattern shifts: i * 7 alone would repeat every 256 bytes, and i / 251
// breaks that. Byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1. The whole pattern repeats
// only after 64256 bytes, so data taken from a wrong offset is likely to differ.
std::string Conteudo(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

bool Contem(const std::string& texto, const std::string& trecho) {
  return texto.find(trecho) != std::string::npos;
}

// Holds one folder and one double per test. The folder must outlive the process that writes to it,
// and a test may start the double again in the same folder to check what carries over between
// runs.
class ServidorZuv : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = ModeloTemporario("zuvservidor_XXXXXX");
    // mkdtemp writes the generated name over the X's in place, so it needs the string's own
    // writable buffer, and pasta_ is taken only afterwards.
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    pasta_ = modelo;
  }
  void TearDown() override {
    // The process is stopped before its folder goes, so nothing is still writing there. Looping
    // tests call this before their first Iniciar, so it also has to work with no double started.
    // The error_code overload keeps a failed removal from throwing.
    servidor_.Parar();
    std::error_code e;
    std::filesystem::remove_all(pasta_, e);
  }

  // Starts the double for a fixed number of connections, and Aguardar relies on the test playing
  // that many. The ASSERT leaves only this helper when the start fails; the calling test goes on.
  void Iniciar(const std::string& roteiro = "", int conexoes = 1) {
    OpcoesServidorZuv o;
    o.pasta = pasta_;
    o.texto_roteiro = roteiro;
    o.uf = kUF;
    o.senha = kSenha;
    o.conexoes = conexoes;
    std::string erro;
    ASSERT_TRUE(servidor_.Iniciar(o, erro)) << erro;
  }

  // Plays one whole connection on the calling thread. The socket is closed when ExecutarCliente
  // returns, whether the flow ended or stopped early, and that close is what lets the double
  // finish the connection. Calls in sequence therefore get connection numbers 1, 2, 3 in that
  // order.
  ResultadoCliente Cliente(const std::string& nome, const std::string& conteudo,
                           const DesviosCliente& d = {}) {
    return ExecutarCliente(servidor_.Porta(), nome, conteudo, kUF, kSenha, d);
  }

  std::string pasta_;
  ServidorZuvTeste servidor_;
};

TEST_F(ServidorZuv, FluxoPadraoComReciboValido) {
  Iniciar();
  // 25000 bytes make three blocks and three pieces, 10000 + 10000 + 5000, hence the three digests
  // checked below.
  std::string conteudo = Conteudo(25000);
  ResultadoCliente r = Cliente("DOC00001.zip", conteudo);
  ASSERT_TRUE(r.completo);
  EXPECT_EQ(r.respostas.front(), "OK_SENHA3");
  EXPECT_EQ(r.nome, "2025000123456.RCB");
  ASSERT_EQ(r.anunciado, static_cast<long long>(r.recebido.size()));
  // After OK_SENHA3 the receipt arrives scrambled, and descrambling keeps its length. The plain
  // text is 13 + 8 + 6 + 1 + 5 = 33 characters, written as adjacent literals to show its fields.
  std::string claro(r.recebido.size(), '\0');
  Decripto(r.recebido.data(), claro.data(), static_cast<int>(claro.size()));
  EXPECT_EQ(claro, "2025000123456" "01022025" "103000" "A" "00028");

  const ResultadoProcesso& fim = servidor_.Aguardar();
  EXPECT_EQ(fim.status, 0) << fim.erros;
  // An exact comparison: anything else printed on standard output fails the test.
  EXPECT_EQ(fim.saida, "PORTA " + std::to_string(servidor_.Porta()) + "\n");
  std::string t = servidor_.Transcricao();
  EXPECT_TRUE(Contem(t, "1 credencial conferida")) << t;
  EXPECT_TRUE(Contem(t, "1 digestos: 3 conferidos, 0 sem os bytes")) << t;
  EXPECT_TRUE(Contem(t, "1 fim: cliente fechou depois de FIM_RX")) << t;
  EXPECT_EQ(servidor_.Recebido(1), conteudo);
  // The transcript records the login exchange, but the password must not appear in it.
  EXPECT_FALSE(Contem(t, kSenha));
}

// Pieces and blocks by size; the double refuses any other split.
TEST_F(ServidorZuv, TamanhosDeArquivo) {
  // The sizes sit on the edges of the client's arithmetic. 10001 bytes need (10001 + 9999) / 10000
  // = 2 blocks. 10000001 bytes would need 1001, so the count is held at 1000 and the block grows
  // to (10000001 + 999) / 1000 = 10001. Pieces stay at 10000 bytes whatever the block size, which
  // gives 1001 pieces with one byte in the last. The final LF in some expected texts stops a
  // length of 1 from matching 10000.
  struct Caso {
    std::size_t tamanho;
    const char* anuncio;
    const char* ultimo_pedaco;
  } casos[] = {
      {0, "C: TX_ARQ3 A.zip 0 10000 0", nullptr},
      {10000, "C: TX_ARQ3 A.zip 10000 10000 1", "C: PEDACO_TX 1 10000"},
      {10001, "C: TX_ARQ3 A.zip 10001 10000 2", "C: PEDACO_TX 2 1\n"},
      {10000001, "C: TX_ARQ3 A.zip 10000001 10001 1000", "C: PEDACO_TX 1001 1\n"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.tamanho);
    TearDown();
    SetUp();
    Iniciar();
    ResultadoCliente r = Cliente("A.zip", Conteudo(caso.tamanho));
    EXPECT_TRUE(r.completo);
    const ResultadoProcesso& fim = servidor_.Aguardar();
    EXPECT_EQ(fim.status, 0) << fim.erros;
    std::string t = servidor_.Transcricao();
    EXPECT_TRUE(Contem(t, caso.anuncio)) << t;
    // An empty file has no last piece: the client goes from PODE_TX straight to FIM_TX, so no
    // PEDACO_TX may appear at all.
    if (caso.ultimo_pedaco != nullptr) {
      EXPECT_TRUE(Contem(t, caso.ultimo_pedaco)) << t;
    } else {
      EXPECT_FALSE(Contem(t, "PEDACO_TX"));
    }
    EXPECT_EQ(servidor_.Recebido(1).size(), caso.tamanho);
  }
}

TEST_F(ServidorZuv, NomesEspeciaisEOkSenhaUsamAnuncioCurto) {
  // The first two rows get the short announcement from the name's prefix, the third from the
  // OK_SENHA that the script puts in place of OK_SENHA3.
  struct Caso {
    const char* roteiro;
    const char* nome;
  } casos[] = {
      {"", "IDENTIF.TXT"},
      {"", "TESTECNX.TXT"},
      {"em login responde \"OK_SENHA\\n\"", "DOC.zip"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TearDown();
    SetUp();
    Iniciar(caso.roteiro);
    ResultadoCliente r = Cliente(caso.nome, Conteudo(300));
    EXPECT_TRUE(r.completo);
    const ResultadoProcesso& fim = servidor_.Aguardar();
    EXPECT_EQ(fim.status, 0) << fim.erros;
    // The LF right after the size proves the short form, since TX_ARQ3 would go on with block size
    // and count.
    EXPECT_TRUE(Contem(servidor_.Transcricao(), std::string("C: TX_ARQ ") + caso.nome + " 300\n"));
    // After OK_SENHA the receipt goes as it is; after OK_SENHA3 scrambled.
    bool claro = r.recebido.rfind("2025000123456", 0) == 0;
    // Only the third row has a script, and that script is the one answering OK_SENHA, so a
    // non-empty script stands for a plain receipt.
    EXPECT_EQ(claro, *caso.roteiro != '\0');
  }
}

// Each broken rule: exit 1, its line on stderr and in the transcript, the
// connection closed.
TEST_F(ServidorZuv, ViolacoesDoCliente) {
  // Replaces the first match only. The text must be present: find would otherwise return npos and
  // replace would throw.
  auto trocar = [](std::string& m, const std::string& de, const std::string& para) {
    m.replace(m.find(de), de.size(), para);
  };
  // Each row breaks one rule, and violacao is a fragment of the message expected for it. The file
  // has 15000 bytes, so the announcement ends its line with 10000 2, the first piece carries 10000
  // bytes, and the last digest belongs to block 1, counting from 0.
  struct Caso {
    const char* nome;
    std::function<void(DesviosCliente&)> desvio;
    const char* violacao;
  } casos[] = {
      {"senha", [](DesviosCliente& d) { d.senha = "outra"; }, "bytes 20-41"},
      {"verificacao", [](DesviosCliente& d) { d.credencial = [](std::string& c) { c[13] ^= 1; }; },
       "verificação 13/17"},
      {"entrada", [](DesviosCliente& d) { d.credencial = [](std::string& c) { c[0] ^= 1; }; }, "bytes 0-3"},
      {"nome", [](DesviosCliente& d) {  // a good credential, of another name
         d.credencial = [](std::string& c) {
           // Overwrites the whole credential using the right UF and password, so that only the
           // name can fail to match.
           CalcularSenha("DOC00002.zip", c.data(), kTamCredencial, kUF, kSenha);
         };
       },
       "bytes 4-11"},
      {"cr", [](DesviosCliente& d) { d.linha_login = "TX_SENHA\r\n"; }, "CR antes do LF"},
      {"fim_tx", [](DesviosCliente& d) { d.fim_tx = "FIM_TX  \n"; }, "três brancos"},
      {"numero", [&](DesviosCliente& d) {
         // Piece 1 goes out as PEDACO_TX 7 with its length and data untouched, leaving the number
         // as the only error.
         d.pedaco = [&](long long k, std::string& m) { trocar(m, "PEDACO_TX " + std::to_string(k), "PEDACO_TX 7"); };
       },
       "fora de ordem"},
      {"comprimento", [&](DesviosCliente& d) {
         // Drops one data byte and lowers the stated length with it, so header and data still
         // agree and only the split is wrong. This works on piece 1 alone: piece 2 states 5000,
         // and it is not built because the connection ends first.
         d.pedaco = [&](long long, std::string& m) { m.resize(m.size() - 1); trocar(m, " 10000\n", " 9999\n"); };
       },
       "esperava 10000"},
      {"digesto", [](DesviosCliente& d) { d.anuncio = [](std::string& m) { m.back() ^= 1; }; },
       "digesto do bloco 1"},
      {"blocos", [&](DesviosCliente& d) { d.anuncio = [&](std::string& m) { trocar(m, " 10000 2\n", " 5000 2\n"); }; },
       "blocos"},
      {"enchimento", [](DesviosCliente& d) {
         // The filler starts right after the announcement's LF, so this flips one bit of its first
         // byte.
         d.anuncio = [](std::string& m) { m[m.find('\n') + 1] ^= 1; };
       },
       "enchimento"},
      {"fora_de_vez", [](DesviosCliente& d) { d.anuncio_com_pedaco = true; }, "fora de vez"},
      {"anuncio_curto", [](DesviosCliente& d) { d.tx_arq_curto = true; }, "TX_ARQ após OK_SENHA3"},
      {"ok_rx", [](DesviosCliente& d) { d.ok_rx = "OK_TX\n"; }, "esperava OK_RX"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TearDown();
    SetUp();
    Iniciar();
    DesviosCliente d;
    caso.desvio(d);
    ResultadoCliente r = Cliente("DOC00001.zip", Conteudo(15000), d);
    EXPECT_FALSE(r.completo);
    const ResultadoProcesso& fim = servidor_.Aguardar();
    EXPECT_EQ(fim.status, 1);
    EXPECT_TRUE(Contem(fim.erros, "VIOLACAO 1: ")) << fim.erros;
    EXPECT_TRUE(Contem(fim.erros, caso.violacao)) << fim.erros;
    std::string t = servidor_.Transcricao();
    EXPECT_TRUE(Contem(t, "VIOLACAO 1: ")) << t;
    EXPECT_TRUE(Contem(t, "fim: conexão fechada pela violação")) << t;
  }
}

// Piece numbers go on counting while the position jumps. The first answer moves the client to 5000
// with 100 bytes left, which is piece 1. The answer to that piece moves it to 20000 with 10001
// left, sent as piece 2 of 10000 bytes and piece 3 of one byte, at offset 30000.
TEST_F(ServidorZuv, PodeTx3ReposicionaENumeracaoSegue) {
  Iniciar("em anuncio responde \"PODE_TX3 5000 100\\n\"\n"
          "em pedaco 1 responde \"PODE_TX3 20000 10001\\n\"\n");
  std::string conteudo = Conteudo(30001);
  ResultadoCliente r = Cliente("A.zip", conteudo);
  EXPECT_TRUE(r.completo);
  const ResultadoProcesso& fim = servidor_.Aguardar();
  EXPECT_EQ(fim.status, 0) << fim.erros;
  std::string t = servidor_.Transcricao();
  EXPECT_TRUE(Contem(t, "C: PEDACO_TX 1 100\n1    bytes 5000-5099\n")) << t;
  EXPECT_TRUE(Contem(t, "C: PEDACO_TX 2 10000\n1    bytes 20000-29999\n")) << t;
  EXPECT_TRUE(Contem(t, "C: PEDACO_TX 3 1\n1    bytes 30000-30000\n")) << t;
  std::string recebido = servidor_.Recebido(1);
  // Byte 30000 arrived, so the saved file has its full length, 30001. Only the ranges actually
  // sent are compared, because the client skipped the rest.
  ASSERT_EQ(recebido.size(), conteudo.size());
  EXPECT_EQ(recebido.substr(5000, 100), conteudo.substr(5000, 100));
  EXPECT_EQ(recebido.substr(20000), conteudo.substr(20000));
}

// Answers after which the client must end: the double waits for its close
// and counts no violation; a byte the client sends instead is one.
TEST_F(ServidorZuv, RespostasQueEncerramOCliente) {
  // Each script stops ExecutarCliente at a different check: an unexpected word at login,
  // announcement, piece, FIM_TX or OK_RX, a negative position in PODE_TX3, or a slash in the
  // receipt's name. In every case the client returns and closes without sending more.
  const char* roteiros[] = {
      "em login responde \"NOK_SENHA 3\\n\"",
      "em anuncio responde \"NAO_PODE_TX\\n\"",
      "em anuncio responde \"PODE_TX3 -1 5\\n\"",
      "em pedaco 1 responde \"NOK_AUTOR3\\n\"",
      "em fim_tx responde \"ERRO_DESENC 51\\n\"",
      "resposta nome=a/b.RCB texto=\"x\"",
      "em ok_rx 0 responde \"ERRO_99 falhou\\n\"",
  };
  for (const char* roteiro : roteiros) {
    SCOPED_TRACE(roteiro);
    TearDown();
    SetUp();
    Iniciar(roteiro);
    ResultadoCliente r = Cliente("A.zip", Conteudo(12000));
    EXPECT_FALSE(r.completo);
    const ResultadoProcesso& fim = servidor_.Aguardar();
    EXPECT_EQ(fim.status, 0) << fim.erros;
    EXPECT_TRUE(Contem(servidor_.Transcricao(), "fim: cliente fechou depois")) << servidor_.Transcricao();
  }
  TearDown();
  SetUp();
  Iniciar("em login responde \"NOK_SENHA 3\\n\"");
  {
    // Drives the socket by hand, because ExecutarCliente would stop at NOK_SENHA and never send
    // the extra bytes.
    ClienteTeste c(servidor_.Porta());
    c.Enviar(MensagemLogin("A.zip", kUF, kSenha, {}));
    std::string linha;
    ASSERT_TRUE(c.LerLinha(linha));
    c.Enviar(MensagemAnuncio("A.zip", "abc", false));
    // Keeps the socket open until the double ends the connection, so the announcement is what it
    // reacts to, not an early close.
    c.LerAteFim();
  }
  EXPECT_EQ(servidor_.Aguardar().status, 1);
  EXPECT_TRUE(Contem(servidor_.Transcricao(), "bytes fora de vez depois da resposta ao login"));
}

// After silencio only the client's close is awaited (here it gives up at once).
TEST_F(ServidorZuv, SilencioEsperaOClienteFechar) {
  Iniciar("em login silencio");
  {
    ClienteTeste c(servidor_.Porta());
    ASSERT_TRUE(c.Enviar(MensagemLogin("A.zip", kUF, kSenha, {})));
  }
  EXPECT_EQ(servidor_.Aguardar().status, 0);
  std::string t = servidor_.Transcricao();
  EXPECT_TRUE(Contem(t, "1 S: (silêncio)\n1 fim: cliente fechou depois do silêncio em login")) << t;
}

TEST_F(ServidorZuv, FechamentosDoServidor) {
  // Whichever way the double ends its side, the client sees a failed read and reports
  // conexao_caiu. After a half-close the double still waits for the client, which is why that
  // row's last line names the client as the one that closed. With 20000 bytes the reset at piece 1
  // falls in the middle of the file.
  struct Caso {
    const char* roteiro;
    const char* fim;
  } casos[] = {
      {"em login fecha", "fim: servidor fechou em login"},
      {"em pedaco 1 reinicia", "fim: servidor reiniciou em pedaco 1"},
      {"em ok_rx 0 meio-fecha", "fim: cliente fechou depois de meio-fechar em ok_rx 0"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.roteiro);
    TearDown();
    SetUp();
    Iniciar(caso.roteiro);
    ResultadoCliente r = Cliente("A.zip", Conteudo(20000));
    EXPECT_FALSE(r.completo);
    EXPECT_TRUE(r.conexao_caiu);
    EXPECT_EQ(servidor_.Aguardar().status, 0);
    EXPECT_TRUE(Contem(servidor_.Transcricao(), caso.fim)) << servidor_.Transcricao();
  }
}

TEST_F(ServidorZuv, FormasDaResposta) {
  std::string conteudo = Conteudo(2500);
  // An echo is announced with TEM_ARQ, which carries no name, so nome stays empty there. The text
  // with a zero byte needs its length, 5, given explicitly, or the string would end at abc. With
  // anuncia=9 the client still completes, because it records the announced size without comparing
  // it with the 3 bytes received. The unscrambled receipt has 7 + 8 + 6 + 1 + 5 = 27 bytes.
  struct Caso {
    std::string roteiro;
    std::string nome;
    std::string recebido;
    long long anunciado;
  } casos[] = {
      {"resposta eco pedaco=1000", "", conteudo, 2500},
      {"resposta nome=R.txt texto=\"abc\\x00d\" junto=sim", "R.txt", std::string("abc\0d", 5), 5},
      {"fatia 1\nresposta nome=R.txt texto=\"linha\\n\" pedaco=2", "R.txt", "linha\n", 6},
      {"resposta nome=R.txt texto=\"abc\" anuncia=9", "R.txt", "abc", 9},
      {"recibo protocolo=1234567 classe=Z trailer=00001 embaralha=nao", "1234567.RCB",
       "1234567" "01022025" "103000" "Z" "00001", 27},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.roteiro);
    TearDown();
    SetUp();
    Iniciar(caso.roteiro);
    ResultadoCliente r = Cliente("A.zip", conteudo);
    EXPECT_TRUE(r.completo);
    EXPECT_EQ(r.nome, caso.nome);
    EXPECT_EQ(r.recebido, caso.recebido);
    EXPECT_EQ(r.anunciado, caso.anunciado);
    const ResultadoProcesso& fim = servidor_.Aguardar();
    EXPECT_EQ(fim.status, 0) << fim.erros;
  }
}

TEST_F(ServidorZuv, RepeteMontaLinhaLonga) {
  Iniciar("em login responde \"x\" repete 20001");
  ClienteTeste c(servidor_.Porta());
  c.Enviar(MensagemLogin("A.zip", kUF, kSenha, {}));
  std::string resto;
  // The answer has no LF, so it is read by count; LerLinha would wait for a line end that never
  // comes.
  ASSERT_TRUE(c.LerBytes(20001, resto));
  EXPECT_EQ(resto, std::string(20001, 'x'));
}

TEST_F(ServidorZuv, BlocosPorConexao) {
  // The second block is empty, so connection 2 runs the default flow. Connection 3 has no block of
  // its own.
  Iniciar("conexao\nem login responde \"NOK_SENHA 2\\n\"\nconexao\n", 3);
  EXPECT_EQ(Cliente("A.zip", "abc").respostas.front(), "NOK_SENHA 2");
  EXPECT_TRUE(Cliente("A.zip", "abc").completo);
  EXPECT_TRUE(Cliente("A.zip", "abc").completo);  // past the blocks: the common part
  EXPECT_EQ(servidor_.Aguardar().status, 0);
}

// The answer follows the announced name, whatever the connection's number;
// the count file keeps every file received whole and every receipt issued,
// over the runs in one folder.
TEST_F(ServidorZuv, BlocosPorNomeEContagem) {
  const std::string roteiro =
      "recibo protocolo=2025000100000 sequencial=sim embaralha=nao\n"
      "nome IDENTIF.\nresposta nome=IDENTIF.RET texto=\"VERSAO\"\n"
      "nome TESTECNX.\nresposta nome=TESTECNX.TXT eco\n";
  // With sequencial=sim the protocol is the base plus the connection's number, not a count of
  // receipts. Connections 1 and 3 are answered by name blocks, so DOC1.zip on connection 2 gets
  // ...002 and DOC2.zip on connection 4 gets ...004.
  Iniciar(roteiro, 4);
  ResultadoCliente r = Cliente("TESTECNX.TXT", "teste");
  EXPECT_EQ(r.nome, "TESTECNX.TXT");
  EXPECT_EQ(r.recebido, "teste");
  EXPECT_EQ(Cliente("DOC1.zip", "um").nome, "2025000100002.RCB");
  EXPECT_EQ(Cliente("IDENTIF.TXT", "id").recebido, "VERSAO");
  r = Cliente("DOC2.zip", "dois");
  EXPECT_EQ(r.nome, "2025000100004.RCB");
  EXPECT_EQ(r.recebido, "2025000100004" "01022025" "103000" "A" "00028");
  EXPECT_EQ(servidor_.Aguardar().status, 0);

  Iniciar(roteiro, 1);  // a second run in the same folder adds to the counts
  // Connection numbers start again at 1 in a new run, so this protocol is lower than those already
  // in the count file.
  EXPECT_EQ(Cliente("DOC3.zip", "tres").nome, "2025000100001.RCB");
  EXPECT_EQ(servidor_.Aguardar().status, 0);
  EXPECT_EQ(servidor_.ArquivosRecebidos(),
            (std::vector<std::string>{"TESTECNX.TXT", "DOC1.zip", "IDENTIF.TXT", "DOC2.zip", "DOC3.zip"}));
  // The document list leaves out the IDENTIF. and TESTECNX. files, which the list of all files
  // keeps.
  EXPECT_EQ(servidor_.DocumentosRecebidos(), (std::vector<std::string>{"DOC1.zip", "DOC2.zip", "DOC3.zip"}));
  // Receipts are listed in order of issue, so the second run's ...001 comes last.
  EXPECT_EQ(servidor_.RecibosEmitidos(),
            (std::vector<std::string>{"2025000100002", "2025000100004", "2025000100001"}));
}

// A file cut off before its end is not counted, nor a receipt whose last
// piece never went out.
TEST_F(ServidorZuv, ContagemSoDoQueChegouInteiro) {
  // The first connection is closed at the only piece of A.zip, before the file counts as received.
  // The second is closed at the first OK_RX, when B.zip is whole but its receipt has only been
  // announced.
  Iniciar("conexao\nem pedaco 1 fecha\nconexao\nem ok_rx 0 fecha\n", 2);
  EXPECT_FALSE(Cliente("A.zip", "abc").completo);
  EXPECT_FALSE(Cliente("B.zip", "abc").completo);
  servidor_.Aguardar();
  EXPECT_EQ(servidor_.ArquivosRecebidos(), std::vector<std::string>{"B.zip"});
  EXPECT_TRUE(servidor_.RecibosEmitidos().empty());
}

TEST_F(ServidorZuv, ArgumentosERoteirosRuins) {
  struct Caso {
    std::string roteiro;
    std::vector<std::string> extras;
    std::string mensagem;
  } casos[] = {
      {"# ok\nem nada fecha\n", {}, "roteiro.txt:2: ponto desconhecido: nada"},
      {"\n\nfatia zero\n", {}, "roteiro.txt:3: fatia inválido"},
      {"em login responde \"abc\n", {}, "roteiro.txt:1: aspas sem fechamento"},
      {"recibo classe=ab\n", {}, "roteiro.txt:1: recibo"},
      {"resposta nome=x\n", {}, "roteiro.txt:1: resposta sem eco"},
      {"em pedaco 0 fecha\n", {}, "roteiro.txt:1: pedaco inválido"},
      {"", {"--tls-cert", "x.pem"}, "TLS pede --tls-cert, --tls-chave e --tls-ac"},
      {"", {"--conexoes", "0"}, "número de conexões inválido"},
      {"", {"--uf", "JWX"}, "dois caracteres"},
      {"nome\n", {}, "roteiro.txt:1: nome leva um prefixo"},
      {"recibo sequencial=talvez\n", {}, "roteiro.txt:1: esperava sim ou nao"},
      {"", {"--endereco", "10.0.0.1"}, "endereço inválido"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.mensagem);
    OpcoesServidorZuv o;
    o.pasta = pasta_;
    // Rows about arguments get a script holding just a comment, so the failure can only come from
    // the extras.
    o.texto_roteiro = caso.roteiro.empty() ? "# vazio\n" : caso.roteiro;
    o.extras = caso.extras;
    ServidorZuvTeste s;
    std::string erro;
    // A failed start still leaves a result to collect: Aguardar gives the exit status and error
    // output, and may be called repeatedly.
    EXPECT_FALSE(s.Iniciar(o, erro));
    EXPECT_EQ(s.Aguardar().status, 2);
    EXPECT_TRUE(Contem(s.Aguardar().erros, caso.mensagem)) << s.Aguardar().erros;
  }
}

// A second run in the folder of a finished one is reached on its own port,
// not on the one named by the port file the first run left there.
TEST_F(ServidorZuv, SegundaExecucaoNaMesmaPasta) {
  // No TearDown between the runs, since the files left by the first are the condition under test.
  for (int execucao = 1; execucao <= 2; ++execucao) {
    SCOPED_TRACE(execucao);
    Iniciar();
    EXPECT_TRUE(Cliente("A.zip", "abc").completo);
    const ResultadoProcesso& fim = servidor_.Aguardar();
    EXPECT_EQ(fim.status, 0) << fim.erros;
    EXPECT_EQ(fim.saida, "PORTA " + std::to_string(servidor_.Porta()) + "\n");
  }
}

TEST_F(ServidorZuv, TempoMaximoSemConexao) {
  // Set up by hand because the fixture's Iniciar has no time limit parameter. No client ever
  // connects, so only the limit can end the double.
  OpcoesServidorZuv o;
  o.pasta = pasta_;
  o.tempo_max = 1;
  std::string erro;
  ASSERT_TRUE(servidor_.Iniciar(o, erro)) << erro;
  const ResultadoProcesso& fim = servidor_.Aguardar();
  EXPECT_EQ(fim.status, 1);
  EXPECT_TRUE(Contem(fim.erros, "tempo máximo esgotado com 0 de 1 conexões")) << fim.erros;
}

}  // namespace

namespace {

// One double for several authorities and many connections in any order: the
// answer chosen by the announced name, a protocol of each connection's own.
TEST(ServidorZuvVariasUFs, RespostaPeloNomeEProtocoloPorConexao) {
  std::string modelo = ModeloTemporario("zuvservidor_XXXXXX");
  ASSERT_NE(mkdtemp(modelo.data()), nullptr);
  const std::string pasta = modelo;
  ServidorZuvTeste servidor;
  OpcoesServidorZuv o;
  o.pasta = pasta;
  // One double accepts credentials of either UF: connection 1 logs in with SP, 2 and 3 with JW.
  o.uf = "JW,SP";
  o.senha = kSenha;
  o.conexoes = 3;
  o.texto_roteiro =
      "recibo protocolo=2026000000000 sequencial=sim\n"
      "nome IDENTIF.\nresposta nome=IDENTIF.RET texto=\"VERSAO;1.0.0\"\n";
  std::string erro;
  ASSERT_TRUE(servidor.Iniciar(o, erro)) << erro;
  const ResultadoCliente a = ExecutarCliente(servidor.Porta(), "A.zip", Conteudo(100), "SP", kSenha, {});
  const ResultadoCliente i = ExecutarCliente(servidor.Porta(), "IDENTIF.TXT", "ID", "JW", kSenha, {});
  const ResultadoCliente b = ExecutarCliente(servidor.Porta(), "B.zip", Conteudo(100), "JW", kSenha, {});
  EXPECT_EQ(a.nome, "2026000000001.RCB");
  EXPECT_EQ(i.nome, "IDENTIF.RET");
  EXPECT_EQ(i.recebido, "VERSAO;1.0.0");
  // Connection 2 was answered by its name block and issued no receipt, yet its number is used up,
  // so this protocol ends in 3.
  EXPECT_EQ(b.nome, "2026000000003.RCB");
  const ResultadoProcesso& fim = servidor.Aguardar();
  EXPECT_EQ(fim.status, 0) << fim.erros;
  EXPECT_TRUE(Contem(servidor.Transcricao(), "3 recibo do protocolo 2026000000003 para B.zip"));
  std::error_code e;
  std::filesystem::remove_all(pasta, e);
}

}  // namespace
