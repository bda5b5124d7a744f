/*
 * Tests the message queue, whose messages are chains of 512-byte buffers taken from one shared
 * pool, buf_livres. The tests write or build messages, look at the chain and the queue's counts,
 * and read or return them. Many compare the pool's free count before and after, since a buffer
 * that is not given back would show there. Errors are looked up in the log's in-memory ring, and
 * the dump of secret messages in the log file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "platform/relogio.h"
#include "support/fila.h"
#include "support/log.h"
#include "support/tests/log_ajuda.h"

namespace {

// Every test leaves its queues empty; the log keeps its memory log for checks.
class FilaTest : public LogTeste {
 protected:
  void SetUp() override {
    LogTeste::SetUp();
    DefinirNomeArquivoLog(pasta_ + "/fila");
  }
  void TearDown() override {
    // The pool outlives the fixture, so buffers still queued go back to it and the limit is set to
    // -1 again, even when a test stopped halfway.
    devolve_msg(&fila_);
    LimitarBuffersFila(-1);
    LogTeste::TearDown();
  }

  static std::vector<unsigned char> Bytes(std::size_t n) {
    std::vector<unsigned char> v(n);
    // Byte i is (i * 7 + 3) mod 256: 3, 10, 17 and so on, so shifted or missing bytes show up in a
    // comparison.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 3);
    return v;
  }

  // The level-0 lines stored in the log's ring since the test began.
  static std::vector<std::string> ErrosGraves() {
    ErrosRecentes e = CopiarErrosRecentes();
    std::vector<std::string> linhas;
    // The loop also stops at kTamAnelErros, so a total larger than the ring cannot index past its
    // entries.
    for (int i = 0; i < e.graves.total && i < kTamAnelErros; ++i) {
      linhas.push_back(e.graves.entradas[static_cast<std::size_t>(i)].linha);
    }
    return linhas;
  }

  Fila fila_;
};

TEST_F(FilaTest, MensagemSeDivideEmBuffersDe512) {
  auto dados = Bytes(1025);
  ASSERT_EQ(escrever_fila(dados.data(), 1025, &fila_), 0);
  EXPECT_EQ(fila_.mensagens, 1);
  EXPECT_EQ(fila_.total_buffers, 3);
  // The first buffer carries the figures of the whole message (buffer count, size, time), while
  // usados belongs to each buffer: 1025 = 512 + 512 + 1.
  const BufferFila* m = fila_.primeira;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->buffers, 3);
  EXPECT_EQ(m->tamanho, 1025);
  EXPECT_EQ(m->tempo, kAgora);
  std::vector<int> usados;
  for (const BufferFila* b = m; b != nullptr; b = b->proximo_buffer) usados.push_back(b->usados);
  EXPECT_EQ(usados, (std::vector<int>{512, 512, 1}));

  std::vector<unsigned char> lido(2000);
  std::int64_t tempo = 0;
  EXPECT_EQ(ler_fila(lido.data(), 2000, &fila_, &tempo), 1025);
  EXPECT_EQ(tempo, kAgora);
  EXPECT_EQ(0, std::memcmp(lido.data(), dados.data(), 1025));
  EXPECT_EQ(fila_.mensagens, 0);
  EXPECT_EQ(fila_.total_buffers, 0);
}

TEST_F(FilaTest, LeituraCortadaDevolveTodosOsBuffers) {
  auto dados = Bytes(1025);
  ASSERT_EQ(escrever_fila(dados.data(), 1025, &fila_), 0);
  std::int32_t livres = BuffersLivresFila();
  std::vector<unsigned char> lido(1000);
  // A negative result means a cut message: 1000 bytes were copied and the other 25 are lost. The
  // message leaves the queue all the same, and its three buffers return to the pool.
  EXPECT_EQ(ler_fila(lido.data(), 1000, &fila_), -1000);
  EXPECT_EQ(0, std::memcmp(lido.data(), dados.data(), 1000));
  EXPECT_EQ(BuffersLivresFila(), livres + 3);
  EXPECT_EQ(fila_.mensagens, 0);
  auto graves = ErrosGraves();
  ASSERT_EQ(graves.size(), 1u);
  EXPECT_NE(graves[0].find("]:E#I0301: Mensagem Truncada!\n"), std::string::npos);
}

TEST_F(FilaTest, FilaVaziaOuAusenteDaZeroSemMexerNoPool) {
  char b[16];
  std::int32_t livres = BuffersLivresFila();
  std::int64_t alocados = BuffersAlocadosFila();
  EXPECT_EQ(ler_fila(b, sizeof b, &fila_), 0);
  EXPECT_EQ(ler_fila(b, sizeof b, nullptr), 0);
  EXPECT_EQ(tirar_da_fila(&fila_), nullptr);
  EXPECT_EQ(BuffersLivresFila(), livres);
  EXPECT_EQ(BuffersAlocadosFila(), alocados);
  EXPECT_TRUE(ErrosGraves().empty());
}

TEST_F(FilaTest, DevolveMsgEsvaziaAFilaEDevolveOsBuffers) {
  auto dados = Bytes(1500);
  int buffers = 0;
  for (int tam : {1, 512, 513, 1500, 20}) {
    ASSERT_EQ(escrever_fila(dados.data(), tam, &fila_), 0);
    // Rounds up to whole buffers: 1, 1, 2, 3 and 1 for the five sizes, 8 in all.
    buffers += (tam + 511) / 512;
  }
  ASSERT_EQ(fila_.mensagens, 5);
  ASSERT_EQ(fila_.total_buffers, buffers);
  // Taken after the writes, so the difference later is just what devolve_msg gives back.
  std::int32_t livres = BuffersLivresFila();
  devolve_msg(&fila_);
  EXPECT_EQ(fila_.mensagens, 0);
  EXPECT_EQ(fila_.total_buffers, 0);
  EXPECT_EQ(fila_.primeira, nullptr);
  EXPECT_EQ(fila_.ultima, nullptr);
  EXPECT_EQ(BuffersLivresFila(), livres + buffers);
}

TEST_F(FilaTest, ReescreverPoeNaFrente) {
  ASSERT_EQ(escrever_fila("primeira", 8, &fila_), 0);
  ASSERT_EQ(escrever_fila("segunda", 7, &fila_), 0);
  ASSERT_EQ(reescrever_fila("devolvida", 9, &fila_), 0);
  char b[32];
  std::vector<std::string> ordem;
  // The loop ends on the 0 that an empty queue returns.
  for (int n; (n = ler_fila(b, sizeof b, &fila_)) > 0;) ordem.emplace_back(b, n);
  EXPECT_EQ(ordem, (std::vector<std::string>{"devolvida", "primeira", "segunda"}));
}

TEST_F(FilaTest, TamanhoZero) {
  // escrever_fila and reescrever_fila put nothing; guardar_msg_fila an empty message.
  EXPECT_EQ(escrever_fila("x", 0, &fila_), 0);
  EXPECT_EQ(reescrever_fila("x", 0, &fila_), 0);
  EXPECT_EQ(fila_.mensagens, 0);
  EXPECT_EQ(guardar_msg_fila("x", 0, &fila_), 0);
  ASSERT_EQ(fila_.mensagens, 1);
  EXPECT_EQ(fila_.primeira->tamanho, 0);
  char b[4];
  // An empty message also reads as 0, like an empty queue; only the drop in fila_.mensagens shows
  // that one was taken.
  EXPECT_EQ(ler_fila(b, sizeof b, &fila_), 0);
  EXPECT_EQ(fila_.mensagens, 0);
  EXPECT_TRUE(ErrosGraves().empty());
}

TEST_F(FilaTest, EntradaInvalidaNaoEnfileira) {
  EXPECT_EQ(escrever_fila(nullptr, 10, &fila_), -1);
  EXPECT_EQ(escrever_fila("abc", -1, &fila_), -1);
  EXPECT_EQ(escrever_fila("abc", 3, nullptr), -1);
  EXPECT_EQ(guardar_msg("abc", 3, nullptr), -1);
  EXPECT_EQ(guardar_byte('a', nullptr), -1);
  EXPECT_EQ(fila_.mensagens, 0);
}

TEST_F(FilaTest, ConstrutorCresceByteAByte) {
  // While a message is being built, mensagens counts its bytes, not messages; the checks further
  // down rely on this.
  Fila construtor;
  std::string esperado;
  for (int i = 0; i < 600; ++i) {
    auto c = static_cast<unsigned char>('a' + i % 26);
    // The return value is the byte's position in its buffer: byte 511 gives 511, and byte 512
    // opens a new buffer and gives 0.
    EXPECT_EQ(guardar_byte(c, &construtor), i % 512);
    esperado.push_back(static_cast<char>(c));
  }
  ASSERT_EQ(guardar_msg("0123456789", 10, &construtor), 0);
  esperado += "0123456789";
  auto grande = Bytes(1000);
  ASSERT_EQ(guardar_msg(grande.data(), 1000, &construtor), 0);
  esperado.append(grande.begin(), grande.end());

  // 600 + 10 + 1000 = 1610 bytes. Three buffers hold 1536, so the last 74 need a fourth: later
  // pieces fill the open buffer before a new one is taken.
  EXPECT_EQ(construtor.mensagens, 1610);
  EXPECT_EQ(construtor.total_buffers, 4);
  EXPECT_EQ(construtor.primeira->buffers, 4);
  EXPECT_EQ(construtor.primeira->tamanho, 1610);

  // The finished message goes into a queue as it is.
  por_na_fila(construtor.primeira, &fila_);
  std::vector<char> lido(4000);
  // From here the chain belongs to fila_, and reading it returns the buffers; the builder must not
  // be used to return them again.
  int n = ler_fila(lido.data(), 4000, &fila_);
  ASSERT_EQ(n, 1610);
  EXPECT_EQ(std::string(lido.data(), 1610), esperado);
  EXPECT_TRUE(ErrosGraves().empty());
}

TEST_F(FilaTest, GuardarMsgFilaEnchePorCompleto) {
  auto dados = Bytes(1100);
  ASSERT_EQ(guardar_msg_fila(dados.data(), 1100, &fila_), 0);
  std::vector<int> usados;
  for (const BufferFila* b = fila_.primeira; b; b = b->proximo_buffer) usados.push_back(b->usados);
  // 512 + 512 + 76 = 1100: only the last buffer is partly filled.
  EXPECT_EQ(usados, (std::vector<int>{512, 512, 76}));
  devolve_msg(&fila_);
}

TEST_F(FilaTest, TirarDaFilaEDevolveBuf) {
  ASSERT_EQ(escrever_fila("um", 2, &fila_), 0);
  ASSERT_EQ(escrever_fila("dois", 4, &fila_), 0);
  // A message taken this way belongs to the caller: the queue no longer counts it, and its buffer
  // is free again only after devolve_buf.
  BufferFila* m = tirar_da_fila(&fila_);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m->dados), m->usados), "um");
  EXPECT_EQ(fila_.mensagens, 1);
  EXPECT_EQ(fila_.total_buffers, 1);
  std::int32_t livres = BuffersLivresFila();
  devolve_buf(m);
  EXPECT_EQ(BuffersLivresFila(), livres + 1);
}

TEST_F(FilaTest, PoolCresceDeCemEmCem) {
  // Drain the pool so the next take must grow it.
  std::vector<BufferFila*> tomados;
  while (BuffersLivresFila() > 0) tomados.push_back(tirar_da_fila(&buf_livres));
  std::int64_t alocados = BuffersAlocadosFila();
  // buf_livres is itself a queue, so taking from it when it is empty is what makes the pool grow.
  BufferFila* b = tirar_da_fila(&buf_livres);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BuffersAlocadosFila(), alocados + kCrescimentoBufLivres);
  // One of the new buffers is handed out at once, so one less than the growth is free.
  EXPECT_EQ(BuffersLivresFila(), kCrescimentoBufLivres - 1);
  tomados.push_back(b);
  for (BufferFila* t : tomados) devolve_buf(t);
  EXPECT_EQ(BuffersLivresFila(), BuffersAlocadosFila());
}

TEST_F(FilaTest, PoolEsgotadoNaoDeixaMeiaMensagem) {
  // Bound the pool to what it has, then leave only two free buffers.
  std::vector<BufferFila*> tomados;
  devolve_buf(tirar_da_fila(&buf_livres));  // the pool has grown at least once
  // With the limit at the number already allocated, the pool cannot grow and taking from it can
  // really fail.
  LimitarBuffersFila(BuffersAlocadosFila());
  while (BuffersLivresFila() > 2) tomados.push_back(tirar_da_fila(&buf_livres));
  auto dados = Bytes(1500);

  ASSERT_EQ(escrever_fila("cabe", 4, &fila_), 0);
  EXPECT_EQ(BuffersLivresFila(), 1);
  // 1500 bytes need three buffers and one is free. Each of the three writers must fail and give
  // back whatever it took, so the queue's counts and the free count stay as they were.
  EXPECT_EQ(escrever_fila(dados.data(), 1500, &fila_), -1);
  EXPECT_EQ(reescrever_fila(dados.data(), 1500, &fila_), -1);
  EXPECT_EQ(guardar_msg_fila(dados.data(), 1500, &fila_), -1);
  EXPECT_EQ(fila_.mensagens, 1);
  EXPECT_EQ(fila_.total_buffers, 1);
  EXPECT_EQ(BuffersLivresFila(), 1);

  Fila construtor;
  // This takes the last free buffer. It has room for 510 more bytes, so the 1500 below need two
  // further buffers that do not exist; the builder must keep its 2 bytes and single buffer.
  ASSERT_EQ(guardar_msg("ab", 2, &construtor), 0);
  EXPECT_EQ(guardar_msg(dados.data(), 1500, &construtor), -1);
  EXPECT_EQ(construtor.mensagens, 2);
  EXPECT_EQ(construtor.total_buffers, 1);
  EXPECT_EQ(tirar_da_fila(&buf_livres), nullptr);

  auto graves = ErrosGraves();
  ASSERT_FALSE(graves.empty());
  EXPECT_NE(graves.back().find("E#I0300: Falhou alocação de memória para fila de mensagens!\n"),
            std::string::npos);

  // The builder's buffer is in no queue, so it is returned by hand; without it the final count
  // would be one short.
  devolve_buf(construtor.primeira);
  for (BufferFila* t : tomados) devolve_buf(t);
  devolve_msg(&fila_);
  EXPECT_EQ(BuffersLivresFila(), BuffersAlocadosFila());
}

TEST_F(FilaTest, NomeFila) {
  EXPECT_EQ(nome_fila(&buf_livres), "buf_livres");
  // Other queues have no name of their own and are shown by their address, in the form %p prints.
  char esperado[100];
  std::snprintf(esperado, sizeof esperado, "%p", static_cast<void*>(&fila_));
  EXPECT_EQ(nome_fila(&fila_), esperado);
}

// The writers' traces: the dump of a secret shows its length only.
TEST_F(FilaTest, MensagemSigilosaNaoApareceNoLog) {
  std::string pasta = pasta_;
  DefinirNomeArquivoLog(pasta + "/t");
  NivelLog = 5;
  const std::string segredo = "CREDENCIAL-0123456789abcdef";
  // The last argument marks the message as secret; its 27 characters are the length expected in
  // the log.
  ASSERT_EQ(escrever_fila(segredo.data(), static_cast<int>(segredo.size()), &fila_, true), 0);
  ASSERT_EQ(escrever_fila("aberto", 6, &fila_), 0);
  // The log is reset before its file is opened for reading.
  ReiniciarLog();

  FILE* f = std::fopen((pasta + "/t.LOG").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string conteudo;
  char b[4096];
  for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) conteudo.append(b, n);
  std::fclose(f);
  EXPECT_EQ(conteudo.find("CREDENCIAL"), std::string::npos);
  EXPECT_EQ(conteudo.find("43 52 45 44"), std::string::npos);  // "CRED" in hex
  EXPECT_NE(conteudo.find("tam: 27\r\n    msg:    ***\r\n"), std::string::npos);
  // The ordinary message proves that dumps are written at this level; without it, the missing
  // secret would prove nothing.
  EXPECT_NE(conteudo.find("61 62 65 72 74 6f"), std::string::npos);  // "aberto" dumped
}

}  // namespace
