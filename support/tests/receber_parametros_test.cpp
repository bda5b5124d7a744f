/*
 * Runs ReceberNovosParametros against real files: a packed parameter file is read, unpacked and
 * checked, and then either takes the place of the file in use or is refused with -1 and a message.
 * The fixture installs a sample file, keeps a copy of its bytes and builds a different body. Tests
 * pack that body with MontarPacoteParametros, write it to the received path and call Receber.
 * Refusals come from a table whose rows each spoil the input in one way, and after each row the
 * file in use must still have its old bytes and mode.
 */
#include "support/receber_parametros.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support/parametros.h"
#include "support/tests/parametros_ajuda.h"
#include "testing/pacote_parametros_builder.h"

namespace {

// An uncommon mode on purpose: others may read but the group may not. A result of 0604 can't be
// confused with the 0640 given when no destination exists, so it shows the mode was taken from the
// old file.
constexpr mode_t kModoDestino = 0604;
constexpr int kTamMsg = 1000;

class ReceberParametrosTest : public ParametrosTeste {
 public:
  // The base SetUp goes first because the paths below are built from its pasta_ and arquivo_. The
  // members are public because the table's lambdas reach them through a ReceberParametrosTest
  // reference, which protected access would not allow.
  void SetUp() override {
    ParametrosTeste::SetUp();
    recebido_ = pasta_ + "/recebido.pct";
    novo_ = arquivo_ + ".NOVO";
    // The parameter file in use, and the new one the server sends.
    Gravar(ConstrutorArquivoParametros::Exemplo());
    ASSERT_EQ(chmod(arquivo_.c_str(), kModoDestino), 0);
    original_ = Ler(arquivo_);
    ConstrutorArquivoParametros nova = ConstrutorArquivoParametros::Exemplo();
    // The extra line makes corpo_ differ from original_, so an installed file and an untouched one
    // can't be mistaken for each other. It also lets the install test check the UF count after
    // loading.
    nova.Linha("UF;ZZ;Estado Novo");
    Gravar(nova, pasta_ + "/nova.dat");
    corpo_ = Ler(pasta_ + "/nova.dat");
  }

  int Receber(std::string& msg) {
    // Starts with text in it, so an empty message after success proves that the call cleared the
    // buffer.
    char buffer[kTamMsg] = "lixo";
    int r = ReceberNovosParametros(recebido_.c_str(), arquivo_.c_str(), buffer, sizeof buffer);
    msg = buffer;
    return r;
  }

  void DestinoIntacto(const std::string& contexto) {
    EXPECT_EQ(Ler(arquivo_), original_) << contexto;
    struct stat st {};
    ASSERT_EQ(stat(arquivo_.c_str(), &st), 0);
    // The 07777 mask drops the file type bits but keeps set-id and sticky bits, so a stray one of
    // those would fail too.
    EXPECT_EQ(st.st_mode & 07777, kModoDestino) << contexto;
    EXPECT_FALSE(Existe(novo_)) << contexto << ": nothing half-written stays behind";
  }

  std::string recebido_;
  std::string novo_;
  std::string original_;
  std::string corpo_;
};

TEST_F(ReceberParametrosTest, InstalaComOModoDoDestino) {
  Escrever(recebido_, MontarPacoteParametros(corpo_));
  std::string msg;
  ASSERT_EQ(Receber(msg), 0) << msg;
  EXPECT_EQ(msg, "");
  EXPECT_EQ(Ler(arquivo_), corpo_);
  struct stat st {};
  ASSERT_EQ(stat(arquivo_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, kModoDestino);
  EXPECT_FALSE(Existe(novo_));
  std::string erro;
  // Loading the installed file through the normal reader shows that it is usable, beyond having
  // the right bytes.
  auto t = LerTabelasParametros(arquivo_, erro);
  ASSERT_NE(t, nullptr) << erro;
  EXPECT_EQ(t->NumUFs, 3);
  EXPECT_NE(Log().find("ReceberNovosParametros(" + recebido_ + ", " + arquivo_ + ", "),
            std::string::npos);
}

TEST_F(ReceberParametrosTest, DestinoAusenteEhCriado0640) {
  ASSERT_EQ(unlink(arquivo_.c_str()), 0);
  // With this umask a file merely created with 0640 would end up as 0600 (0640 & ~077), so the
  // 0640 expected below proves the mode is set explicitly. The old umask comes back before any
  // ASSERT can leave the test.
  mode_t antes = umask(077);
  Escrever(recebido_, MontarPacoteParametros(corpo_));
  std::string msg;
  int r = Receber(msg);
  umask(antes);
  ASSERT_EQ(r, 0) << msg;
  EXPECT_EQ(Ler(arquivo_), corpo_);
  struct stat st {};
  ASSERT_EQ(stat(arquivo_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A stale ".NOVO" left as a link is replaced, never written through.
TEST_F(ReceberParametrosTest, NovoAntigoComoLinkNaoEhSeguido) {
  std::string vitima = pasta_ + "/vitima";
  Escrever(vitima, "intocado");
  ASSERT_EQ(symlink(vitima.c_str(), novo_.c_str()), 0);
  Escrever(recebido_, MontarPacoteParametros(corpo_));
  std::string msg;
  ASSERT_EQ(Receber(msg), 0) << msg;
  EXPECT_EQ(Ler(vitima), "intocado");
  EXPECT_EQ(Ler(arquivo_), corpo_);
}

struct CasoPacote {
  std::string nome;
  std::function<void(ReceberParametrosTest&)> preparar;
  std::string codigo;
  std::string mensagem;  // "%R" stands for the received file, "%N" for ".NOVO"
};

class PacotesRecusadosTest : public ReceberParametrosTest {
 protected:
  // All cases share one fixture object, so whatever the previous case left at the two paths, be it
  // file, link, fifo or folder, is removed before preparar runs.
  void Verificar(const CasoPacote& caso) {
    SCOPED_TRACE(caso.nome);
    std::error_code erro;
    std::filesystem::remove_all(recebido_, erro);
    std::filesystem::remove_all(novo_, erro);
    caso.preparar(*this);
    std::string msg;
    EXPECT_EQ(Receber(msg), -1);
    std::string esperado = caso.mensagem;
    // Replaces until no marker is left, so a message may name the same file twice. The path put in
    // must not contain the marker itself, or the loop would not end.
    for (std::size_t p; (p = esperado.find("%R")) != std::string::npos;) esperado.replace(p, 2, recebido_);
    for (std::size_t p; (p = esperado.find("%N")) != std::string::npos;) esperado.replace(p, 2, novo_);
    // Compares just the start of the message, so a case may stop its text where a variable detail
    // follows, as in "(" for the damaged stream.
    EXPECT_EQ(msg.substr(0, esperado.size()), esperado) << msg;
    std::string no_log;  // the log ends its lines with CR LF
    for (char c : caso.codigo + ": " + esperado) {
      if (c == '\n') no_log += '\r';
      no_log += c;
    }
    EXPECT_NE(Log().find(no_log), std::string::npos);
    std::filesystem::remove_all(novo_, erro);  // where the case made it a folder
    DestinoIntacto(caso.nome);
  }
  void Pacote(const std::string& bytes) { Escrever(recebido_, bytes); }
};

TEST_F(PacotesRecusadosTest, CadaFalhaDeixaODestinoIntacto) {
  using T = ReceberParametrosTest;
  const CasoPacote casos[] = {
      {"ausente", [](T&) {}, "E#C0750", "Erro ao tentar abrir o arquivo %R.\n"},
      {"link",
       [](T& t) {
         t.Escrever(t.pasta_ + "/alvo", MontarPacoteParametros(t.corpo_));
         // The link leads to a valid package, so the refusal can come from the link alone.
         ASSERT_EQ(symlink((t.pasta_ + "/alvo").c_str(), t.recebido_.c_str()), 0);
       },
       "E#C0750", "Erro ao tentar abrir o arquivo %R.\n"},
      {"fifo", [](T& t) { ASSERT_EQ(mkfifo(t.recebido_.c_str(), 0600), 0); }, "E#C0750",
       "Erro ao tentar abrir o arquivo %R.\n"},
      {"pasta", [](T& t) { ASSERT_EQ(mkdir(t.recebido_.c_str(), 0700), 0); }, "E#C0750",
       "Erro ao tentar abrir o arquivo %R.\n"},
      {"novo impossivel",
       [](T& t) {
         t.Escrever(t.recebido_, MontarPacoteParametros(t.corpo_));
         ASSERT_EQ(mkdir(t.novo_.c_str(), 0700), 0);
         // The file inside keeps the folder from being removed by a plain unlink or rmdir, so the
         // name stays taken.
         t.Escrever(t.novo_ + "/x", "x");
       },
       "E#C0751", "Erro ao tentar criar o arquivo %N.\n"},
      {"vazio", [](T& t) { t.Escrever(t.recebido_, ""); }, "E#C0754",
       "Formato incorreto do arquivo %R\n"},
      {"VERSAO1",
       [](T& t) {
         OpcoesPacoteParametros o;
         o.primeiro_campo = "VERSAO1";
         t.Escrever(t.recebido_, MontarPacoteParametros(t.corpo_, o));
       },
       "E#C0754", "Formato incorreto do arquivo %R\n"},
      {"cinco campos",
       [](T& t) {
         OpcoesPacoteParametros o;
         o.campos = 5;
         t.Escrever(t.recebido_, MontarPacoteParametros(t.corpo_, o));
       },
       "E#C0754", "Formato incorreto do arquivo %R\n"},
      {"tamanho sem ;", [](T& t) { t.Escrever(t.recebido_, "VERSAO;1;2;3;1.0.1;2816"); }, "E#C0754",
       "Formato incorreto do arquivo %R\n"},
      {"zero antes do sexto campo",
       [](T& t) { t.Escrever(t.recebido_, std::string("VERSAO;1;2\0;3;1.0.1;10;", 23)); },
       "E#C0754", "Formato incorreto do arquivo %R\n"},
      {"tamanho zero",
       [](T& t) {
         OpcoesPacoteParametros o;
         // Sizes of zero have their own code, E#C0755, but share the message text of E#C0754. The
         // log check in Verificar is what tells the two apart.
         o.tamanho = 0;
         t.Escrever(t.recebido_, MontarPacoteParametros(t.corpo_, o));
       },
       "E#C0755", "Formato incorreto do arquivo %R\n"},
      {"fluxo danificado",
       [](T& t) {
         OpcoesPacoteParametros o;
         o.danificar = true;
         t.Escrever(t.recebido_, MontarPacoteParametros(t.corpo_, o));
       },
       "E#C0756", "Erro na descompressão do arquivo %R ("},
      {"sem fluxo", [](T& t) { t.Escrever(t.recebido_, "VERSAO;1;2;3;1.0.1;10;"); }, "E#C0756",
       "Erro na descompressão do arquivo %R (data error)\n"},
      {"mais de 200000 descomprimidos",
       [](T& t) {
         // One byte over the unpacked limit. A run of a single letter packs very small, so the
         // limit on the package itself is not what refuses it.
         t.Escrever(t.recebido_, MontarPacoteParametros(std::string(kTamMaximoParametrosDescomprimidos + 1, 'a')));
       },
       "E#C0756", "Erro na descompressão do arquivo %R (buffer error)\n"},
      {"tamanho errado",
       [](T& t) {
         OpcoesPacoteParametros o;
         // The stream unpacks without error but yields one byte less than the header declares.
         o.tamanho = static_cast<long long>(t.corpo_.size()) + 1;
         t.Escrever(t.recebido_, MontarPacoteParametros(t.corpo_, o));
       },
       "E#C0757", "Arquivo %R descomprimido com tamanho incorreto\n"},
      {"mais de 100000 bytes",
       [](T& t) {
         std::string pacote = MontarPacoteParametros(t.corpo_);
         // A valid package padded with zeros to one byte over the limit, so its length is the sole
         // reason to refuse it.
         pacote.resize(kTamMaximoPacoteParametros + 1, '\0');
         t.Escrever(t.recebido_, pacote);
       },
       "E#C0753", "Tamanho incorreto do arquivo %R\n"},
      {"corpo que nao eh arquivo de parametros",
       [](T& t) { t.Escrever(t.recebido_, MontarPacoteParametros("0123456789")); }, "E#C0762",
       "Arquivo %N não contém parâmetros válidos.\nLeitura incompleta no arquivo %N."},
      {"parametros com referencia desconhecida",
       [](T& t) {
         ConstrutorArquivoParametros c = ConstrutorArquivoParametros::Exemplo();
         // The line is well formed but names a document, NADA, that the tables lack. The message
         // speaks of ".NOVO", since the unpacked body is written there and checked before it may
         // replace the file in use.
         c.Linha("DOCVORN;JW;NADA;True;c;e;0;0;0;s");
         t.Gravar(c, t.pasta_ + "/ruim.dat");
         t.Escrever(t.recebido_, MontarPacoteParametros(t.Ler(t.pasta_ + "/ruim.dat")));
       },
       "E#C0762",
       "Arquivo %N não contém parâmetros válidos.\nNão achou o documento NADA na tabela de "
       "documentos!\n"},
  };
  for (const CasoPacote& caso : casos) Verificar(caso);
}

// The rename fails (the destination is a folder): the folder is left as it was.
TEST_F(ReceberParametrosTest, RenomearFalhaDaE0761) {
  ASSERT_EQ(unlink(arquivo_.c_str()), 0);
  ASSERT_EQ(mkdir(arquivo_.c_str(), 0750), 0);
  Escrever(arquivo_ + "/dentro", "x");
  Escrever(recebido_, MontarPacoteParametros(corpo_));
  std::string msg;
  EXPECT_EQ(Receber(msg), -1);
  // rfind with position 0 tests for a prefix, so the text that follows the fixed part is left
  // unchecked.
  EXPECT_EQ(msg.rfind("Não conseguiu mover arquivo\n" + novo_ + " para\n" + arquivo_ + "!\n", 0), 0u)
      << msg;
  EXPECT_EQ(Ler(arquivo_ + "/dentro"), "x");
  EXPECT_FALSE(Existe(novo_));
}

// A write that cannot complete (the file-size limit stands in for a full
// disk): E#C0758, in a child so the limit binds nothing else.
TEST_F(ReceberParametrosTest, DiscoCheioDaE0758) {
  Escrever(recebido_, MontarPacoteParametros(corpo_));
  // The body must be longer than the 1024-byte limit set in the child, or the write would
  // complete.
  ASSERT_GT(corpo_.size(), 1024u);
  int canal[2];
  ASSERT_EQ(pipe(canal), 0);
  pid_t filho = fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    close(canal[0]);
    // Passing the size limit raises SIGXFSZ, which kills the process by default. Once ignored, the
    // write fails with an error that the code can report. The limit doesn't apply to pipes, so the
    // result still gets out.
    signal(SIGXFSZ, SIG_IGN);
    NivelLog = 0;
    rlimit limite{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limite);
    char msg[kTamMsg];
    int r = ReceberNovosParametros(recebido_.c_str(), arquivo_.c_str(), msg, sizeof msg);
    std::string saida = std::to_string(r) + "|" + msg;
    ssize_t escritos = write(canal[1], saida.data(), saida.size());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(escritos == static_cast<ssize_t>(saida.size()) ? 0 : 1);
  }
  // The parent's write end must be closed first, or the read loop below would never see the end of
  // the data.
  close(canal[1]);
  std::string saida;
  char b[2048];
  for (ssize_t n; (n = read(canal[0], b, sizeof b)) > 0;) saida.append(b, static_cast<std::size_t>(n));
  close(canal[0]);
  int status = 0;
  ASSERT_EQ(waitpid(filho, &status, 0), filho);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(saida.rfind("-1|Erro de gravação no arquivo " + novo_ + ".\n", 0), 0u) << saida;
  DestinoIntacto("disco cheio");
}

}  // namespace
