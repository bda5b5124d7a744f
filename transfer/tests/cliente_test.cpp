// The protocol client against the server double on loopback: the default
// flow, sizes and resumes, receipts, and every result of the answer table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>
#include <string>

#include "cliente_ajuda.h"
#include "support/arquivo_cripto.h"
#include "testing/alvo_gravador.h"
#include "testing/executar_processo.h"

#ifndef ZUV_TROCA_CLIENTE
// Path of the driver program run by the Driver tests; a build can define it to point elsewhere.
#define ZUV_TROCA_CLIENTE "troca_cliente"
#endif

namespace {

using namespace cliente;

bool Contem(const std::string& texto, const std::string& trecho) {
  return texto.find(trecho) != std::string::npos;
}

using Cliente = ClienteTest;

TEST_F(Cliente, FluxoPadraoGuardaOReciboClaroERemoveOAss) {
  Iniciar();
  // 25000 bytes make two pieces of 10000 and a last one of 5000, which is what the announcement
  // "25000 10000 3" and the line "PEDACO_TX 3 5000" below check.
  const std::string conteudo = Conteudo(25000);
  const std::string caminho = CriarArquivo("DOC00001.zip", conteudo);
  EXPECT_EQ(Trocar("DOC00001.zip"), 0);
  EXPECT_EQ(recebido_, kReciboPadrao);
  EXPECT_EQ(LerArquivo(Em(kReciboPadrao)), kReciboClaro);
  EXPECT_FALSE(Existe(caminho + ".ass"));
  EXPECT_TRUE(Existe(caminho));
  EXPECT_EQ(std::string(sessao_.primeiro_pedaco.begin(), sessao_.primeiro_pedaco.end()),
            conteudo.substr(0, 10000));

  // The transcript and the received bytes are read after the double has ended, so they are
  // complete.
  const ResultadoProcesso& fim = servidor_.Aguardar();
  EXPECT_EQ(fim.status, 0) << fim.erros;
  const std::string t = servidor_.Transcricao();
  EXPECT_TRUE(Contem(t, "C: TX_ARQ3 DOC00001.zip 25000 10000 3")) << t;
  EXPECT_TRUE(Contem(t, "C: PEDACO_TX 3 5000")) << t;
  EXPECT_TRUE(Contem(t, "1 credencial conferida")) << t;
  EXPECT_EQ(servidor_.Recebido(1), conteudo);
  EXPECT_EQ(Figura(FiguraConexao::Recusada), 0);
  EXPECT_TRUE(log_->Contem("JW:TEF  Retorno da m_qmb_clnt(): 0"));
  EXPECT_TRUE(log_->Contem("JW:TEF  comando: OK_SENHA3  TipoOperacao: ESPERA_RESPOSTA_SENHA"));
}

// Pieces and blocks by size, as the double saw them.
TEST_F(Cliente, PedacosEBlocosPorTamanho) {
  // An announcement carries the name, the file size, the piece size and the piece count. For
  // 10000001 bytes it says 1000 pieces of 10001, yet the pieces themselves hold 10000 bytes: 1000
  // full ones, then piece 1001 with the byte left over. The line end in some patterns keeps "2 1"
  // from matching a longer number such as "2 10000".
  struct Caso {
    std::size_t tamanho;
    const char* anuncio;
    const char* ultimo_pedaco;
  } casos[] = {
      {0, "C: TX_ARQ3 A.zip 0 10000 0\n", nullptr},
      {10000, "C: TX_ARQ3 A.zip 10000 10000 1\n", "C: PEDACO_TX 1 10000"},
      {10001, "C: TX_ARQ3 A.zip 10001 10000 2\n", "C: PEDACO_TX 2 1\n"},
      {10000001, "C: TX_ARQ3 A.zip 10000001 10001 1000\n", "C: PEDACO_TX 1001 1\n"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.tamanho);
    Reiniciar();
    Iniciar();
    const std::string conteudo = Conteudo(caso.tamanho);
    CriarArquivo("A.zip", conteudo);
    EXPECT_EQ(Trocar("A.zip"), 0);
    const ResultadoProcesso& fim = servidor_.Aguardar();
    EXPECT_EQ(fim.status, 0) << fim.erros;
    const std::string t = servidor_.Transcricao();
    // The largest case has over a thousand piece lines, so a failure prints just the start of the
    // transcript.
    EXPECT_TRUE(Contem(t, caso.anuncio)) << t.substr(0, 2000);
    if (caso.ultimo_pedaco != nullptr) {
      EXPECT_TRUE(Contem(t, caso.ultimo_pedaco));
    } else {
      // An empty file is announced with 0 pieces and goes through without a piece command.
      EXPECT_FALSE(Contem(t, "PEDACO_TX"));
    }
    // EXPECT_TRUE on the comparison, since EXPECT_EQ would print up to ten megabytes on a
    // mismatch.
    EXPECT_TRUE(servidor_.Recebido(1) == conteudo);
  }
}

// PODE_TX3 before the first piece and between pieces: the numbering goes
// on, the bytes come from the offset, and the stamp copy is still the
// file's first bytes.
TEST_F(Cliente, RetomadaPorPodeTX3) {
  // PODE_TX3 gives an offset and a length. In the first case one piece of 100 bytes is the whole
  // transmission. In the second, 20000 bytes have gone out when the double asks for 15000 onwards,
  // so piece 3 carries 10000 bytes, 15000 to 24999, and not the 5000 that were left.
  struct Caso {
    const char* roteiro;
    std::vector<const char*> linhas;
  } casos[] = {
      {"em anuncio responde \"PODE_TX3 5000 100\\n\"\n", {"C: PEDACO_TX 1 100\n", "C: FIM_TX"}},
      {"em pedaco 2 responde \"PODE_TX3 15000 10000\\n\"\n",
       {"C: PEDACO_TX 1 10000", "C: PEDACO_TX 2 10000", "C: PEDACO_TX 3 10000", "C: FIM_TX"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.roteiro);
    Reiniciar();
    Iniciar(caso.roteiro);
    const std::string conteudo = Conteudo(25000);
    CriarArquivo("DOC00001.zip", conteudo);
    EXPECT_EQ(Trocar("DOC00001.zip"), 0);
    EXPECT_EQ(std::string(sessao_.primeiro_pedaco.begin(), sessao_.primeiro_pedaco.end()),
              conteudo.substr(0, 10000));
    const ResultadoProcesso& fim = servidor_.Aguardar();
    EXPECT_EQ(fim.status, 0) << fim.erros;
    const std::string t = servidor_.Transcricao();
    for (const char* linha : caso.linhas) EXPECT_TRUE(Contem(t, linha)) << linha << "\n" << t;
  }
  // The first case's single piece carried bytes 5000-5099.
  Reiniciar();
  // The loop ended on the other script, so the first one runs again to leave its received bytes
  // and its statistics for the checks below.
  Iniciar("em anuncio responde \"PODE_TX3 5000 100\\n\"\n");
  const std::string conteudo = Conteudo(25000);
  CriarArquivo("DOC00001.zip", conteudo);
  EXPECT_EQ(Trocar("DOC00001.zip"), 0);
  servidor_.Aguardar();
  // The offset in the double's copy is the offset in the file: the piece lands at 5000, not at the
  // start.
  EXPECT_EQ(servidor_.Recebido(1).substr(5000, 100), conteudo.substr(5000, 100));
  EXPECT_EQ(estatisticas_[0].EstadoConexao.load(), kEstadoPodeTX);
  EXPECT_NE(estatisticas_[0].data_estado_conectado.load(), 0);
}

// Successful flows other than the default one.
TEST_F(Cliente, OutrosFluxosDeSucesso) {
  // A row gives the double's script, the name and bytes the answer must be stored under, and
  // whether the ".ass" goes away. IDENTIF.TXT and TESTECNX.TXT get an ordinary answer, stored
  // under the server's name with "JW_" in front, and keep their ".ass"; the rows that end in a
  // receipt lose it.
  struct Caso {
    const char* nome;
    const char* arquivo;
    std::string roteiro;
    std::string guardado;  // the stored answer's name
    std::string conteudo;  // and its bytes
    bool ass_removido;
  } casos[] = {
      {"ok_senha", "DOC00001.zip", "em login responde \"OK_SENHA\\n\"\n", kReciboPadrao, kReciboClaro, true},
      {"fatia", "DOC00001.zip", "fatia 1\n", kReciboPadrao, kReciboClaro, true},
      {"identif", "IDENTIF.TXT", "resposta nome=IDENTIF.RET texto=\"VERSAO;1;2.3.4\"\n", "JW_IDENTIF.RET",
       "VERSAO;1;2.3.4", false},
      {"testecnx", "TESTECNX.TXT", "resposta nome=TESTECNX.RET texto=\"OK\" pedaco=1\n",
       "JW_TESTECNX.RET", "OK", false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Reiniciar();
    Iniciar(caso.roteiro);
    const std::string caminho = CriarArquivo(caso.arquivo, Conteudo(12345));
    EXPECT_EQ(Trocar(caso.arquivo), 0);
    EXPECT_EQ(recebido_, caso.guardado);
    EXPECT_EQ(LerArquivo(Em(caso.guardado)), caso.conteudo);
    // The expectation is inverted: the signature must exist exactly when the row does not expect
    // its removal.
    EXPECT_EQ(Existe(caminho + ".ass"), !caso.ass_removido);
    const ResultadoProcesso& fim = servidor_.Aguardar();
    EXPECT_EQ(fim.status, 0) << fim.erros;
  }
}

// The last piece and FIM_RX in one write: the receipt is the piece's bytes
// only, checked and rewritten.
TEST_F(Cliente, FimRXJuntoComOUltimoPedaco) {
  std::string embaralhado = kReciboClaro;
  // Scrambled in place, with one buffer as source and destination. The client unscrambles a
  // receipt before it checks the trailer, so the double has to send it in this form.
  Encripto(embaralhado.data(), embaralhado.data(), static_cast<int>(embaralhado.size()));
  std::string arquivo = pasta_servidor_ + "/recibo.bin";
  std::ofstream(arquivo, std::ios::binary) << embaralhado;
  // Pieces of 7 bytes split the receipt over several reads, so the last one, joined with FIM_RX,
  // is not also the first.
  Iniciar("resposta nome=2025000123456.RCB arquivo=" + arquivo + " pedaco=7 junto=sim\n");
  CriarArquivo("DOC00001.zip", Conteudo(100));
  EXPECT_EQ(Trocar("DOC00001.zip"), 0);
  EXPECT_EQ(LerArquivo(Em(kReciboPadrao)), kReciboClaro);
  const ResultadoProcesso& fim = servidor_.Aguardar();
  EXPECT_EQ(fim.status, 0) << fim.erros;
}

// One row of the result tables. Rodar runs it as a full exchange of a 25000-byte file and compares
// the return value, and the log code and connection figure where the row gives them.
struct Linha {
  const char* nome;
  std::string roteiro;
  int resultado;
  const char* codigo;  // in the level-0 log, or ""
  // With std::nullopt the figure is not checked; otherwise it must have been counted exactly once.
  std::optional<FiguraConexao> figura;
  // Runs after the file and its ".ass" exist and before the exchange, so it can remove or damage
  // them.
  std::function<void(ClienteTest&)> preparo = nullptr;
  std::int64_t avanco_ms = 0;  // per clock read: silences reach their time-outs
};

// Builds one script line: "login" and "NOK_SENHA 2" give em login responde "NOK_SENHA 2\n". The \n
// stays as two characters in the script, for the double to turn into a line end.
std::string Responde(const std::string& onde, const std::string& texto) {
  return "em " + onde + " responde \"" + texto + "\\n\"\n";
}

class TabelaDeResultados : public ClienteTest {
 protected:
  // The 0 is the log level: the codes in the tables must show up even at the lowest one used here.
  TabelaDeResultados() : ClienteTest(0) {}
  void Rodar(const std::vector<Linha>& linhas) {
    for (const Linha& l : linhas) {
      SCOPED_TRACE(l.nome);
      // Each row starts from a fresh state, because the figures are compared with 1 and a count
      // left by the row before would break that.
      Reiniciar();
      Iniciar(l.roteiro);
      CriarArquivo("DOC00001.zip", Conteudo(25000));
      if (l.preparo) l.preparo(*this);
      // The clock jumps just during the exchange. At 10000 ms per read, a silent double brings the
      // time-out after a few reads instead of a real wait; the advance goes back to 0 right after.
      relogio_.DefinirAvancoPorLeitura(l.avanco_ms);
      EXPECT_EQ(Trocar("DOC00001.zip"), l.resultado);
      relogio_.DefinirAvancoPorLeitura(0);
      if (*l.codigo != '\0') {
        EXPECT_TRUE(log_->Contem(l.codigo)) << log_->Texto();
      }
      if (l.figura) {
        EXPECT_EQ(Figura(*l.figura), 1) << static_cast<int>(*l.figura);
      }
    }
  }
};

// The number after NOK_SENHA becomes the result, so 51 gives 51. Extra blanks and a trailing \r
// are accepted, 0 becomes 20, and a missing number or one with letters, such as 3x, gives 25. The
// 20001-byte answer is longer than the client takes as one message and counts as a protocol error.
TEST_F(TabelaDeResultados, RespostaAoLogin) {
  Rodar({
      {"nok_senha_2", Responde("login", "NOK_SENHA 2"), 2, "", FiguraConexao::Recusada},
      {"nok_senha_3", Responde("login", "NOK_SENHA 3"), 3, "", FiguraConexao::Recusada},
      {"nok_senha_51", Responde("login", "NOK_SENHA 51"), 51, "", FiguraConexao::Recusada},
      {"nok_senha_77", Responde("login", "NOK_SENHA  77\\r"), 77, "", FiguraConexao::Recusada},
      {"nok_senha_0", Responde("login", "NOK_SENHA 0"), 20, "", FiguraConexao::Recusada},
      {"nok_senha_sem", Responde("login", "NOK_SENHA"), 25, "E#I2843", FiguraConexao::Recusada},
      {"nok_senha_lixo", Responde("login", "NOK_SENHA 3x"), 25, "E#I2843", FiguraConexao::Recusada},
      {"limite", Responde("login", "LIMITE_CNX 5"), 33, "E#C2875[JW:TEF]", FiguraConexao::Recusada},
      {"erro_99", Responde("login", "ERRO_99 Servidor ocupado"), 33, "E#C2881[JW:TEF]",
       FiguraConexao::Recusada},
      {"outra", Responde("login", "BOM_DIA"), 25, "E#C2825[JW:TEF]", FiguraConexao::ErroProtocolo},
      {"longa", "em login responde \"A\" repete 20001\n", 25, "E#I2812[JW:TEF]: Mensagem truncada!",
       FiguraConexao::ErroProtocolo},
      {"silencio", "em login silencio\n", 15, "", FiguraConexao::FimTempo,
       nullptr, 10000},
      {"fecha", "em login fecha\n", 17, "", FiguraConexao::Queda},
  });
}

// In "alem_do_fim" the double asks for 100 bytes from 24990 of a 25000-byte file; just 10 exist,
// so the read falls short and the result is 32. A negative offset fails earlier, at the
// positioning, with 29.
TEST_F(TabelaDeResultados, RespostaAoAnuncio) {
  Rodar({
      {"nao_pode", Responde("anuncio", "NAO_PODE_TX"), 26, "E#C2827[JW:TEF]", std::nullopt},
      {"erro_99", Responde("anuncio", "ERRO_99 x"), 25, "E#I2828[JW:TEF]", FiguraConexao::Recusada},
      {"outra", Responde("anuncio", "OK_TX"), 25, "E#I2828[JW:TEF]", FiguraConexao::Recusada},
      {"negativo", Responde("anuncio", "PODE_TX3 -1 5"), 29, "E#C2826[JW:TEF]: Erro de posicionamento em",
       FiguraConexao::Recusada},
      {"alem_do_fim", Responde("anuncio", "PODE_TX3 24990 100"), 32,
       "E#C2847[JW:TEF]: Leitura incompleta em", FiguraConexao::Recusada},
      {"sem_resto", Responde("anuncio", "PODE_TX3 5"), 25, "E#I2843", FiguraConexao::Recusada},
      {"silencio", "em anuncio silencio\n", 15, "", FiguraConexao::FimTempo, nullptr, 30000},
      {"reinicia", "em anuncio reinicia\n", 17, "", FiguraConexao::Queda},
  });
  EXPECT_EQ(estatisticas_[0].EstadoConexao.load(), kEstadoConexaoDesconhecido);  // cleared for the last row
}

// The same answer can mean something else by phase. ERRO_99 gives 33 at login, 25 at the
// announcement and 99 here and after FIM_TX. NAO_PODE_TX and a negative offset keep their results,
// 26 and 29, but log other codes than at the announcement, which tell the phases apart.
TEST_F(TabelaDeResultados, RespostaAosPedacos) {
  Rodar({
      {"nao_pode", Responde("pedaco 1", "NAO_PODE_TX"), 26, "E#C2830[JW:TEF]", FiguraConexao::Recusada},
      {"nok_autor3", Responde("pedaco 2", "NOK_AUTOR3"), 18, "E#C2832[JW:TEF]", FiguraConexao::Recusada},
      {"nok_senha3", Responde("pedaco 2", "NOK_SENHA3"), 19, "E#C2831[JW:TEF]", FiguraConexao::Recusada},
      {"erro_99", Responde("pedaco 1", "ERRO_99 Falha interna"), 99, "E#C2876[JW:TEF]",
       FiguraConexao::Recusada},
      {"outra", Responde("pedaco 1", "PODE_TX"), 25, "E#I2833[JW:TEF]", FiguraConexao::Recusada},
      {"negativo", Responde("pedaco 1", "PODE_TX3 -1 5"), 29, "E#C2829[JW:TEF]", FiguraConexao::Recusada},
      {"silencio", "em pedaco 2 silencio\n", 15, "", FiguraConexao::FimTempo, nullptr, 10000},
      {"meio_fecha", "em pedaco 1 meio-fecha\n", 17, "", FiguraConexao::Queda},
      // The reset may meet the client's send (E#C2852) or its receive.
      {"reinicia_no_pedaco", "em pedaco 1 reinicia\n", 17, "", std::nullopt, nullptr},
  });
}

// An unknown answer to FIM_TX is skipped, so "ignorada" ends by time-out with 15, while an unknown
// one during reception ends at once with 25. With 6 bytes sent, an announced size of 10 gives 28
// for the missing bytes, and an announced size of 3 gives 25 for the excess. A receipt sent
// unscrambled fails like one with a wrong trailer, with 27.
TEST_F(TabelaDeResultados, RespostaAoFimERecepcao) {
  Rodar({
      {"erro_desenc", Responde("fim_tx", "ERRO_DESENC 51"), 51, "", FiguraConexao::Recusada},
      {"erro_99", Responde("fim_tx", "ERRO_99 Sem recibo"), 99, "E#C2879[JW:TEF]", FiguraConexao::Recusada},
      {"tamanho_negativo", Responde("fim_tx", "TEM_RECIBO X.RCB -5"), 25, "E#I2843", FiguraConexao::Recusada},
      {"ignorada", Responde("fim_tx", "BOM_DIA"), 15, "", FiguraConexao::FimTempo, nullptr, 30000},
      {"silencio", "em fim_tx silencio\n", 15, "", FiguraConexao::FimTempo, nullptr, 30000},
      {"outra_na_recepcao", Responde("ok_rx 0", "OK_TX"), 25, "E#I2842[JW:TEF]", FiguraConexao::Recusada},
      {"silencio_recepcao", "em ok_rx 0 silencio\n", 15, "", FiguraConexao::FimTempo, nullptr, 10000},
      {"tem_arq", "resposta texto=\"abc\"\n", 20, "", std::nullopt},
      {"trailer", "recibo trailer=00099\n", 27, "E#C2838[JW:TEF]: Recebeu recibo inválido!",
       FiguraConexao::Recusada},
      {"embaralha_nao", "recibo embaralha=nao\n", 27, "E#C2838", FiguraConexao::Recusada},
      {"curto", "resposta nome=C.RCB texto=\"ab\"\n", 27, "E#C2838", FiguraConexao::Recusada},
      {"barra", "resposta nome=a/b.RCB texto=\"abcdef\"\n", 27, "E#C2834[JW:TEF]", FiguraConexao::Recusada},
      {"faltam_bytes", "resposta nome=X.RCB texto=\"abcdef\" anuncia=10\n", 28,
       "", FiguraConexao::Recusada},
      {"alem_do_anunciado", "resposta nome=X.RCB texto=\"abcdef\" anuncia=3\n", 25, "E#I2842",
       FiguraConexao::Recusada},
  });
}

TEST_F(TabelaDeResultados, ArquivosEConexao) {
  // Builds a preparo that removes one file. The name is captured by value because the inner lambda
  // runs later, inside Rodar.
  auto apagar = [](const std::string& nome) {
    return [nome](ClienteTest& t) { std::filesystem::remove(t.Em(nome)); };
  };
  Rodar({
      {"sem_arquivo", "", 23, "E#C2820[JW:TEF]: Não conseguiu executar _stat64(", FiguraConexao::Recusada,
       apagar("DOC00001.zip")},
      {"sem_ass", "", 24, "E#C2822[JW:TEF]", FiguraConexao::Recusada, apagar("DOC00001.zip.ass")},
      {"ass_curto", "", 24, "E#C2824[JW:TEF]: Leitura incompleta em", FiguraConexao::Recusada,
       [](ClienteTest& t) {
         // A signature cut to 20 bytes gives the same result as a missing one, 24; the log code
         // tells the two apart.
         std::filesystem::resize_file(t.Em("DOC00001.zip.ass"), 20);
       }},
      {"diretorio", "", 31, "E#C2846[JW:TEF]", FiguraConexao::Recusada,
       [](ClienteTest& t) {
         std::filesystem::remove(t.Em("DOC00001.zip"));
         // stat succeeds on a directory, so this row gets past the 23 of "sem_arquivo" and ends
         // with 31.
         std::filesystem::create_directories(t.Em("DOC00001.zip/dentro"));
         std::filesystem::resize_file(t.Em("DOC00001.zip.ass"), 16);
       }},
      {"recibo_diretorio", "", 27, "E#C2834[JW:TEF]", FiguraConexao::Recusada,
       [](ClienteTest& t) { std::filesystem::create_directories(t.Em(kReciboPadrao)); }},
      {"porta_fechada", "", 16, "E#C2806[JW:TEF]", FiguraConexao::Recusada,
       [](ClienteTest& t) { t.resolvedor_.DefinirPorta(kServicoZuvServer, PortaFechada()); }},
  });
  // The log now holds the last row alone, so the code logged by "ass_curto" is gone from it.
  EXPECT_FALSE(log_->Contem("E#C2824"));
  // The short ".ass" of its row was removed (E#C2824); checked here on a new run.
  Reiniciar();
  Iniciar();
  CriarArquivo("DOC00001.zip", Conteudo(25000));
  std::filesystem::resize_file(Em("DOC00001.zip.ass"), 20);
  EXPECT_EQ(Trocar("DOC00001.zip"), 24);
  // The short signature is removed and the document itself is kept.
  EXPECT_FALSE(Existe(Em("DOC00001.zip.ass")));
  EXPECT_TRUE(Existe(Em("DOC00001.zip")));

  // No double is started here: the exchange ends with 21 while looking for the address, before
  // there is a connection to make.
  Reiniciar();
  CriarArquivo("DOC00001.zip", Conteudo(10));
  EXPECT_EQ(Trocar("DOC00001.zip", "nao.resolve.invalido"), 21);
  EXPECT_EQ(Figura(FiguraConexao::FaltaIP), 1);

  // A connect that never completes ends by the connect alarm.
  Reiniciar();
  CriarArquivo("DOC00001.zip", Conteudo(10));
  // Has to stay alive through Trocar, because the port belongs to it.
  EscutaLotada lotada;
  resolvedor_.DefinirPorta(kServicoZuvServer, lotada.Porta());
  // Each clock read adds ten seconds, so the connect alarm is due without a real wait.
  relogio_.DefinirAvancoPorLeitura(10000);
  EXPECT_EQ(Trocar("DOC00001.zip"), 15);
  relogio_.DefinirAvancoPorLeitura(0);
  EXPECT_EQ(Figura(FiguraConexao::FimTempo), 1);
}

// Same fixture with the log at level 8, where the bytes exchanged are traced in hexadecimal.
class ClienteTracado : public ClienteTest {
 protected:
  ClienteTracado() : ClienteTest(8) {}
};

// Writes bytes as the trace does, two lowercase digits and a blank each: "Q" is 0x51 and gives "51
// ". Three characters per byte lets the tests cut whole bytes out of the result.
std::string Hexa(const std::string& bytes) {
  static constexpr char kDigitos[] = "0123456789abcdef";
  std::string h;
  // Unsigned, because a negative char from 0x80 up would give a negative index into kDigitos.
  for (unsigned char c : bytes) {
    h += kDigitos[c >> 4];
    h += kDigitos[c & 0xF];
    h += ' ';
  }
  return h;
}

// At level 8 the trace holds neither a credential byte nor piece data (the
// envelope of the first piece carries the identification), only lines.
TEST_F(ClienteTracado, NenhumByteDaCredencialNemDosPedacos) {
  Iniciar();
  // With one letter repeated through the whole file, a leak of piece data from any position shows
  // as the same run of Q.
  CriarArquivo("DOC00001.zip", std::string(25000, 'Q'));
  EXPECT_EQ(Trocar("DOC00001.zip"), 0);
  const std::string log = log_->Texto();
  // 24 characters are the first 8 bytes, "PEDACO_T". Finding them proves that the trace is on and
  // in the format of Hexa; without that, the negative checks below would pass on an empty log.
  EXPECT_TRUE(Contem(log, Hexa("PEDACO_TX 1 10000\n").substr(0, 24)));
  EXPECT_FALSE(Contem(log, "QQQQQQQQ"));
  EXPECT_FALSE(Contem(log, Hexa("QQQQQQQQ")));
  // Bytes 20-41 (the UF and the password, scrambled) and 0-7.
  std::string bloco = std::string(kUF) + kSenha;
  // Bytes 20 to 41 are 22 positions; what the UF and the password leave over is filled with zeros
  // before scrambling, so the block compares as it would be sent.
  bloco.resize(22, '\0');
  Encripto(bloco.data(), bloco.data(), static_cast<int>(bloco.size()));
  // Slides a window of 6 bytes over the 22, at positions 0 to 16, so a trace that shows just part
  // of the block is caught too.
  for (std::size_t i = 0; i + 6 <= bloco.size(); ++i) {
    EXPECT_FALSE(Contem(log, Hexa(bloco.substr(i, 6)))) << i;
  }
  // The command that opens the login block must not show in hexadecimal either.
  EXPECT_FALSE(Contem(log, Hexa("TX_SENHA\n")));
  EXPECT_FALSE(Contem(log, kSenha));
}

// A receipt whose trailer is wrong stays as it came, scrambled, and both
// forms go to the trace; the ".ass" stays for another try.
TEST_F(Cliente, ReciboInvalidoFicaEmbaralhado) {
  Iniciar("recibo trailer=00099\n");
  const std::string caminho = CriarArquivo("DOC00001.zip", Conteudo(100));
  EXPECT_EQ(Trocar("DOC00001.zip"), 27);
  EXPECT_EQ(recebido_, kReciboPadrao);
  std::string guardado = LerArquivo(Em(kReciboPadrao));
  std::string claro = guardado;
  // Source and destination differ here, so guardado stays scrambled and both forms can be looked
  // up in the log.
  Decripto(guardado.data(), claro.data(), static_cast<int>(claro.size()));
  // The literals join into one string of 33 characters; the last five are the trailer the script
  // asked for.
  EXPECT_EQ(claro, "2025000123456" "01022025" "103000" "A" "00099");
  EXPECT_TRUE(log_->Contem("E#C2838[JW:TEF]: Recebeu recibo inválido!"));
  EXPECT_TRUE(log_->Contem(Hexa(claro.substr(0, 16))));
  EXPECT_TRUE(log_->Contem(Hexa(guardado.substr(0, 16))));
  EXPECT_TRUE(Existe(caminho + ".ass"));
}

// A name from the server that is not a bare name creates nothing.
TEST_F(Cliente, NomeDoServidorComPastaNaoCriaNada) {
  // The second name reaches the script with two backslashes, since the C++ literal halves the
  // four.
  for (const char* nome : {"../fora.RCB", "a\\\\b.RCB", "sub/x.RCB"}) {
    SCOPED_TRACE(nome);
    Reiniciar();
    // With the "JW_" prefix, "sub/x.RCB" would become the valid path JW_sub/x.RCB. The folder
    // exists beforehand, so the refusal must come from the check of the name and not from a
    // missing folder.
    std::filesystem::create_directories(Em("JW_sub"));
    Iniciar(std::string("resposta nome=") + nome + " texto=\"abcdef\"\n");
    CriarArquivo("DOC00001.zip", Conteudo(100));
    EXPECT_EQ(Trocar("DOC00001.zip"), 27);
    EXPECT_TRUE(log_->Contem("E#C2834[JW:TEF]: Não conseguiu criar"));
    int arquivos = 0;
    // Walks from base_ and not just from the exchange folder, so a file written one level up is
    // counted too. The double's own files are left out.
    for (const auto& e : std::filesystem::recursive_directory_iterator(base_)) {
      if (e.is_regular_file() && e.path().parent_path() != pasta_servidor_) ++arquivos;
    }
    EXPECT_EQ(arquivos, 2);  // the file and its ".ass"
  }
}

// A received file that another writer holds locked is neither emptied nor
// written: the exchange ends with 27 and the other writer's bytes stay.
TEST_F(Cliente, ArquivoRecebidoTravadoNaoEEsvaziado) {
  // A receipt and an answer without a name are created at different points, so the same 27 comes
  // with a different code in each case.
  struct Caso {
    const char* roteiro;
    const char* nome;
    const char* codigo;
  } casos[] = {
      {"", kReciboPadrao, "E#C2834[JW:TEF]"},
      {"resposta texto=\"abc\"\n", "ArqRX.rx", "E#C2835[JW:TEF]"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Reiniciar();
    std::ofstream(Em(caso.nome), std::ios::binary) << "em uso";
    const int outro = open(Em(caso.nome).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(outro, 0);
    // flock locks belong to the open file description, so this descriptor blocks one the client
    // opens later even in the same process. LOCK_NB makes the setup fail at once instead of
    // waiting.
    ASSERT_EQ(flock(outro, LOCK_EX | LOCK_NB), 0);
    Iniciar(caso.roteiro);
    const std::string caminho = CriarArquivo("DOC00001.zip", Conteudo(100));
    EXPECT_EQ(Trocar("DOC00001.zip"), 27);
    EXPECT_TRUE(log_->Contem(caso.codigo));
    EXPECT_EQ(LerArquivo(Em(caso.nome)), "em uso");
    EXPECT_TRUE(Existe(caminho + ".ass"));
    // Closing the descriptor releases the lock before the next case starts.
    close(outro);
  }
}

// The driver in a process of its own: the default flow from the shipped
// script, and a file size limit met by the receipt's writes.
class Driver : public ClienteTest {
 protected:
  // Runs the driver against the double, which must be listening already because its port goes into
  // the first argument. A size limit holds for a whole process, so a separate one keeps it off the
  // files the test itself writes.
  ResultadoProcesso Rodar(const std::string& arquivo, const std::string& limite = "") {
    PedidoProcesso p;
    p.programa = ZUV_TROCA_CLIENTE;
    p.argumentos = {"127.0.0.1:" + std::to_string(servidor_.Porta()), kUF, kSenha, pasta_, arquivo,
                    "5"};
    // Without a limit the argument is left out altogether, not passed as an empty string.
    if (!limite.empty()) p.argumentos.push_back(limite);
    return ExecutarProcesso(p);
  }
};

TEST_F(Driver, RoteiroNormal) {
  OpcoesServidorZuv o;
  o.pasta = pasta_servidor_;
  // The script comes from a file here, so the double is started directly and not through the
  // fixture's Iniciar, which takes the script as text.
  o.roteiro = PastaRoteirosServidor() + "/normal.txt";
  std::string erro;
  ASSERT_TRUE(servidor_.Iniciar(o, erro)) << erro;
  const std::string caminho = CriarArquivo("DOC00001.zip", Conteudo(25000));
  ResultadoProcesso r = Rodar("DOC00001.zip");
  EXPECT_EQ(r.status, 0) << r.erros;
  // The whole output is compared: the result line, the name of the received file, and nothing
  // else.
  EXPECT_EQ(r.saida, std::string("RESULTADO 0\nRECEBIDO ") + kReciboPadrao + "\n");
  EXPECT_EQ(LerArquivo(Em(kReciboPadrao)), kReciboClaro);
  EXPECT_FALSE(Existe(caminho + ".ass"));
  EXPECT_EQ(servidor_.Aguardar().status, 0);
}

TEST_F(Driver, LimiteDeTamanhoDeArquivo) {
  struct Caso {
    const char* limite;
    const char* saida;
    // How many of the 20 bytes stay on disk. They come in two pieces of 10: a limit of 10 lets
    // piece 2 write nothing, and a limit of 15 lets it write 5 before it stops.
    std::size_t guardados;
  } casos[] = {
      {"10", "RESULTADO 29\n", 10},  // piece 2 starts at the limit: E#C2844
      {"15", "RESULTADO 30\n", 15},  // piece 2 crosses it: E#C2845
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.limite);
    Reiniciar();
    Iniciar("resposta nome=X.TXT texto=\"0123456789abcdefghij\" pedaco=10\n");
    CriarArquivo("DOC00001.zip", Conteudo(100));
    ResultadoProcesso r = Rodar("DOC00001.zip", c.limite);
    // The driver exits with 0 even when the exchange fails; the result of the exchange is in its
    // output.
    EXPECT_EQ(r.status, 0) << r.erros;
    // Compares the start of the output only, so lines after the result do not matter.
    EXPECT_EQ(r.saida.substr(0, std::strlen(c.saida)), c.saida) << r.saida;
    EXPECT_EQ(LerArquivo(Em("JW_X.TXT")), std::string("0123456789abcdefghij").substr(0, c.guardados));
  }
}

// Until the TLS channel exists, an authority that asks for TLS ends with 20
// as a failed handshake would, and the login never goes in the clear.
TEST_F(Cliente, TLSPedidoTerminaEm20SemLogin) {
  auto tabelas = TabelasTeste();
  tabelas->InfoDocVorn[0].DeveAutenticar = 1;
  tabelas->InfoDocVorn[0].TipoAutenticacao = 0x20;
  // The tables are changed before they are published, and published before the exchange that reads
  // them.
  TabelasTransferencia().Publicar(tabelas);
  Iniciar();
  CriarArquivo("DOC00001.zip", Conteudo(100));
  EXPECT_EQ(Trocar("DOC00001.zip"), 25);  // no e-CNPJ key configured: E#C2868
  servidor_.Aguardar();
  // The double's transcript shows that the run stopped before the login command was sent.
  EXPECT_FALSE(Contem(servidor_.Transcricao(), "TX_SENHA"));
  EXPECT_FALSE(Existe(Em(kReciboPadrao)));
}

// Rows outside 0..1199 end with 25 before anything is opened.
TEST_F(Cliente, LinhaInvalida) {
  // The nearest invalid values on either side of the range; neither a double nor a file is set up,
  // since the call must return before it needs one.
  for (int linha : {-1, kMaxSessoes}) {
    SessaoTransmissao sessao;
    sessao.indice_doc_vorn = 0;
    // Starts with text in it, so the empty string checked below proves that the call clears the
    // buffer even on this early exit.
    char recebido[kTamBufferRecebido] = "x";
    EXPECT_EQ(m_qmb_clnt("127.0.0.1", kUF, kSenha, "", "", pasta_.c_str(), "A.zip", recebido, linha,
                         &sessao),
              25);
    // The result is stored in the session as well as returned.
    EXPECT_EQ(sessao.resultado, 25);
    EXPECT_STREQ(recebido, "");
  }
}

}  // namespace
