/*
 * Writes parameter files with a builder, reads them back record by record through
 * LeitorCriptoRebobinavel and compares texts, return codes and messages. The reader must be opened
 * before it is read; at the end of the file it stays open, so Rebobinar can start over on the same
 * descriptor. The other tests cover files it cannot open, records it cannot deliver and the
 * close-on-exec flag.
 */
#include "support/leitor_cripto_rebobinavel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "support/tests/parametros_ajuda.h"

namespace {

class LeitorRebobinavelTest : public ParametrosTeste {
 protected:
  static std::vector<std::string> LerTudo(LeitorCriptoRebobinavel& leitor) {
    std::vector<std::string> textos;
    char buffer[300];
    std::string msg;
    int n = 0;
    while (leitor.Ler(buffer, sizeof buffer, msg, n) == 0) textos.emplace_back(buffer, n);
    // Ler leaves the loop with a nonzero code both at the end and on a failure; an empty message
    // tells the end apart.
    EXPECT_EQ(msg, "");
    return textos;
  }
};

TEST_F(LeitorRebobinavelTest, FimNaoFechaERebobinarReleOMesmoArquivo) {
  ConstrutorArquivoParametros antigo;
  antigo.Linha("A;1").Linha("").Linha(std::string(255, 'z'));
  Gravar(antigo);
  ConstrutorArquivoParametros novo;
  novo.Linha("B;2");
  Gravar(novo, pasta_ + "/novo");

  LeitorCriptoRebobinavel leitor;
  std::string msg;
  ASSERT_EQ(leitor.Abrir(arquivo_, msg), 0) << msg;
  std::vector<std::string> esperado = {"A;1", "", std::string(255, 'z')};
  EXPECT_EQ(LerTudo(leitor), esperado);
  EXPECT_TRUE(leitor.Aberto());

  // The name now holds another file; the open one is read again.
  ASSERT_EQ(rename((pasta_ + "/novo").c_str(), arquivo_.c_str()), 0);
  ASSERT_EQ(leitor.Rebobinar(msg), 0);
  EXPECT_EQ(LerTudo(leitor), esperado);
  leitor.Fechar();
  EXPECT_FALSE(leitor.Aberto());
  int n = 0;
  // The open check comes before the buffer is used, so even a null buffer of size 0 is answered
  // with the message for a file not open.
  EXPECT_EQ(leitor.Ler(nullptr, 0, msg, n), -1);
  EXPECT_EQ(msg, "Arquivo não foi aberto!");
}

TEST_F(LeitorRebobinavelTest, Falhas) {
  std::string msg;
  LeitorCriptoRebobinavel leitor;

  // A FIFO is refused without blocking; so is a folder.
  std::string fifo = pasta_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(leitor.Abrir(fifo, msg), -1);
  EXPECT_EQ(msg.rfind("Erro ao tentar abrir o arquivo " + fifo + ".\n", 0), 0u) << msg;
  EXPECT_EQ(leitor.Abrir(pasta_, msg), -1);

  // A record longer than the buffer: E#C0104, the file closed.
  ConstrutorArquivoParametros c;
  c.Linha("0123456789");
  Gravar(c);
  ASSERT_EQ(leitor.Abrir(arquivo_, msg), 0);
  // Ten bytes do not hold a ten-character record: the reader wants room beyond the text itself.
  char pequeno[10];
  int n = 0;
  EXPECT_EQ(leitor.Ler(pequeno, sizeof pequeno, msg, n), -1);
  EXPECT_EQ(msg, "Não tem espaço para guardar dados do arquivo " + arquivo_ + "!");
  EXPECT_FALSE(leitor.Aberto());
  EXPECT_NE(Log().find("E#C0104: Não tem espaço"), std::string::npos);

  // A last piece whose text is whole is a record; one cut inside its text is not.
  std::string bytes = Ler(arquivo_);
  // Eleven bytes still give the whole ten-character text, so one byte besides it is enough; at ten
  // bytes the cut falls inside the text and Ler must fail.
  Escrever(arquivo_, bytes.substr(0, 11));
  char buffer[300];
  ASSERT_EQ(leitor.Abrir(arquivo_, msg), 0);
  EXPECT_EQ(leitor.Ler(buffer, sizeof buffer, msg, n), 0);
  EXPECT_EQ(std::string(buffer, n), "0123456789");
  Escrever(arquivo_, bytes.substr(0, 10));
  ASSERT_EQ(leitor.Abrir(arquivo_, msg), 0);
  EXPECT_EQ(leitor.Ler(buffer, sizeof buffer, msg, n), -1);
  EXPECT_EQ(msg, "Leitura incompleta no arquivo " + arquivo_ + ".");
}

TEST_F(LeitorRebobinavelTest, DescritorNaoHerdado) {
  Gravar(ConstrutorArquivoParametros::Exemplo());
  LeitorCriptoRebobinavel leitor;
  std::string msg;
  ASSERT_EQ(leitor.Abrir(arquivo_, msg), 0);
  EXPECT_TRUE(fcntl(leitor.Fd(), F_GETFD) & FD_CLOEXEC);
}

}  // namespace
