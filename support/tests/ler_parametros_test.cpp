// LerParametros: the unchanged-file check carried by the caller's set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/parametros.h"
#include "support/tests/parametros_ajuda.h"

namespace {

class LerParametrosTest : public ParametrosTeste {
 protected:
  static ConstrutorArquivoParametros ComVersao(const std::string& versao) {
    ConstrutorArquivoParametros c;
    const ConstrutorArquivoParametros exemplo = ConstrutorArquivoParametros::Exemplo();
    for (const std::string& l : exemplo.Linhas()) c.Linha(l.rfind("VERSAO;", 0) == 0 ? "VERSAO;" + versao : l);
    return c;
  }
  // Sets the file's modification time (seconds and nanoseconds).
  void MudarHora(const std::string& nome, time_t segundos, long nanos) {
    const timespec t[2] = {{segundos, nanos}, {segundos, nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, nome.c_str(), t, 0), 0);
  }
  // Writes bytes over the file in place: same inode, same size.
  void Sobrescrever(const std::string& nome, const std::string& bytes) {
    int fd = open(nome.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
};

TEST_F(LerParametrosTest, ArquivoInalteradoNaoEhLidoDeNovo) {
  Gravar(ConstrutorArquivoParametros::Exemplo());
  std::shared_ptr<const TabelasParametros> tabelas;
  std::string msg;
  ASSERT_EQ(LerParametros(arquivo_, tabelas, msg), 1) << msg;
  ASSERT_NE(tabelas, nullptr);
  const TabelasParametros* primeira = tabelas.get();
  EXPECT_EQ(LerParametros(arquivo_, tabelas, msg), 1);
  EXPECT_EQ(tabelas.get(), primeira) << "the caller's set is kept";
  std::string log = Log();
  EXPECT_EQ(Contar(log, "  Deve verificar mesmo!"), 1u) << log;
  EXPECT_EQ(Contar(log, "LerParametros(" + arquivo_ + ", "), 2u) << log;
}

// Same second, same size, same inode: the nanoseconds tell the new file.
TEST_F(LerParametrosTest, ReescritaNoMesmoSegundoEhLida) {
  Gravar(ComVersao("1.0.0"));
  std::string outro = pasta_ + "/outro.dat";
  Gravar(ComVersao("1.0.1"), outro);
  ASSERT_EQ(Ler(outro).size(), Ler(arquivo_).size());
  MudarHora(arquivo_, 1700000000, 100);

  std::shared_ptr<const TabelasParametros> tabelas;
  std::string msg;
  ASSERT_EQ(LerParametros(arquivo_, tabelas, msg), 1);
  EXPECT_EQ(tabelas->Complemento, 0);
  Sobrescrever(arquivo_, Ler(outro));
  MudarHora(arquivo_, 1700000000, 200);
  ASSERT_EQ(LerParametros(arquivo_, tabelas, msg), 1) << msg;
  EXPECT_EQ(tabelas->Complemento, 1);
}

// A failed read keeps the caller's set, and the same file is read again on
// the next call until it reads.
TEST_F(LerParametrosTest, FalhaMantemConjuntoEProximaChamadaLeDeNovo) {
  Gravar(ConstrutorArquivoParametros::Exemplo());
  std::shared_ptr<const TabelasParametros> tabelas;
  std::string msg;
  ASSERT_EQ(LerParametros(arquivo_, tabelas, msg), 1);
  auto anterior = tabelas;

  ConstrutorArquivoParametros ruim = ConstrutorArquivoParametros::Exemplo();
  ruim.Linha("DOCVORN;JW;NADA;True;c;e;0;0;0;s");
  Gravar(ruim);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(LerParametros(arquivo_, tabelas, msg), 0);
    EXPECT_EQ(msg, "Não achou o documento NADA na tabela de documentos!\n");
    EXPECT_EQ(tabelas, anterior);
  }
  EXPECT_EQ(Contar(Log(), "E#C2606"), 2u) << "the unchanged bad file is read on each call";

  Gravar(ComVersao("7.8.9"));
  ASSERT_EQ(LerParametros(arquivo_, tabelas, msg), 1) << msg;
  EXPECT_NE(tabelas, anterior);
  EXPECT_EQ(tabelas->Versao, 7);
}

TEST_F(LerParametrosTest, ArquivoAusente) {
  std::shared_ptr<const TabelasParametros> tabelas;
  std::string msg;
  Gravar(ConstrutorArquivoParametros::Exemplo());
  ASSERT_EQ(LerParametros(arquivo_, tabelas, msg), 1);
  auto anterior = tabelas;
  ASSERT_EQ(unlink(arquivo_.c_str()), 0);
  EXPECT_EQ(LerParametros(arquivo_, tabelas, msg), 0);
  EXPECT_EQ(msg, "Não conseguiu abrir " + arquivo_ + ".\n");
  EXPECT_EQ(tabelas, anterior);
  EXPECT_NE(Log().find("E#C2600: Erro na execução de __stat64(" + arquivo_ + ")!"),
            std::string::npos);
}

// Each holder's set carries its own file identity: a working and a newest set,
// or two programs' sets, never answer for each other.
TEST_F(LerParametrosTest, ConjuntosDistintosNaoSeConfundem) {
  Gravar(ComVersao("1.0.0"));
  std::shared_ptr<const TabelasParametros> atual;
  std::shared_ptr<const TabelasParametros> mais_nova;
  std::string msg;
  ASSERT_EQ(LerParametros(arquivo_, atual, msg), 1);

  // A new file replaces the old by rename, as the installer does.
  Gravar(ComVersao("1.0.1"));
  ASSERT_EQ(LerParametros(arquivo_, mais_nova, msg), 1);
  EXPECT_EQ(mais_nova->Complemento, 1);
  EXPECT_EQ(atual->Complemento, 0);
  // The working set still sees a changed file; the newest set does not.
  const TabelasParametros* nova = mais_nova.get();
  ASSERT_EQ(LerParametros(arquivo_, mais_nova, msg), 1);
  EXPECT_EQ(mais_nova.get(), nova);
  ASSERT_EQ(LerParametros(arquivo_, atual, msg), 1);
  EXPECT_EQ(atual->Complemento, 1);

  // The same content under another name is another file.
  std::string copia = pasta_ + "/copia.dat";
  ASSERT_EQ(link(arquivo_.c_str(), copia.c_str()), 0);
  auto antes = atual;
  ASSERT_EQ(LerParametros(copia, atual, msg), 1);
  EXPECT_NE(atual, antes);
  EXPECT_EQ(atual->origem.caminho, copia);
}

}  // namespace
