/*
 * Checks the copying of files through a temporary one, along with the pieces it rests on: full
 * writes, bounded reads, placing under the final name and the sweep of names left by dead writers.
 * Replaceable write and copy operations and a forced rename error let tests choose the path and
 * the failure. The usual pattern is to prepare a folder, run one operation, then compare the
 * contents and the complete list of names, so that a stray temporary file shows. Those seams are
 * process-wide, and the fixture puts them back after each of its tests.
 */
#include "platform/copia_arquivo.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/arquivos.h"
#include "testing/pasta_temporaria.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, so comparing with a nonempty text also proves that
// it exists.
std::string Ler(const std::string& nome) {
  std::ifstream in(nome, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Gravar(const std::string& nome, const std::string& conteudo) {
  std::ofstream out(nome, std::ios::binary | std::ios::trunc);
  out << conteudo;
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string Aleatorio(std::size_t n, unsigned semente) {
  std::mt19937 gerador(semente);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gerador());
  return s;
}

// Names in the folder, so that a leftover temporary file shows.
std::vector<std::string> Nomes(const std::string& pasta) {
  std::vector<std::string> nomes;
  for (const auto& e : fs::directory_iterator(pasta)) nomes.push_back(e.path().filename().string());
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

// Seams: copy_file_range refused, and writes that fail or go one byte at a time.
ssize_t CopiaIndisponivel(int, int, std::size_t) {
  errno = ENOSYS;
  return -1;
}
// Unlike ENOSYS above, which leads to the read and write path, EIO is a real failure and must be
// the copy's result.
ssize_t CopiaFalha(int, int, std::size_t) {
  errno = EIO;
  return -1;
}
ssize_t GravacaoSemEspaco(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}
// Ignores the requested size, so a caller that did not loop over short writes would lose all but
// the first byte.
ssize_t GravacaoDeUmByte(int fd, const void* p, std::size_t) { return ::write(fd, p, 1); }
int gravacoes_ate_parar = 0;
// Lets gravacoes_ate_parar writes through, at most 3 bytes apiece, and then returns 0 without an
// error, like a target that stopped accepting data.
ssize_t GravacaoQuePara(int fd, const void* p, std::size_t n) {
  if (gravacoes_ate_parar-- <= 0) return 0;
  return ::write(fd, p, std::min<std::size_t>(n, 3));
}

class CopiaArquivoTest : public ::testing::Test {
 protected:
  // The operations and the forced error are shared by the process; left in place, they would
  // change the following tests.
  void TearDown() override {
    DefinirOperacoesArquivo(nullptr);
    ForcarErroRenomear(0);
  }
  std::string Caminho(const std::string& nome) const { return pasta_ + "/" + nome; }

  // Must be declared before pasta_, which is initialized from it.
  PastaTemporaria temporaria_{"copia_arquivo"};
  const std::string pasta_ = temporaria_.Caminho();
};

TEST_F(CopiaArquivoTest, CopiaConteudoModoEHoraPelaCopiaNoNucleoEPelaLeitura) {
  // Static because its address is handed over and TearDown withdraws it after the body's locals
  // are gone.
  static const OperacoesArquivo kSemCopiaNoNucleo{GravacaoDeUmByte, CopiaIndisponivel};
  const std::string conteudo = Aleatorio(3 * 1024 * 1024 + 17, 1);
  for (const OperacoesArquivo* ops : {static_cast<const OperacoesArquivo*>(nullptr), &kSemCopiaNoNucleo}) {
    SCOPED_TRACE(ops == nullptr ? "copy_file_range" : "read/write, one byte per write");
    // The slow round makes one write call per byte, so 5000 bytes are enough there; the kernel
    // copy gets the full 3145745, which is no round number of blocks.
    const std::string conteudo_usado = ops == nullptr ? conteudo : conteudo.substr(0, 5000);
    Gravar(Caminho("origem"), conteudo_usado);
    // A mode that the usual creation defaults do not give, so it can only match if it was copied.
    ASSERT_EQ(::chmod(Caminho("origem").c_str(), 0604), 0);
    const timespec tempos[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Caminho("origem").c_str(), tempos, 0), 0);
    DefinirOperacoesArquivo(ops);

    ASSERT_EQ(CopiarViaTemporario(Caminho("origem"), Caminho("destino"), false), 0);

    EXPECT_EQ(Ler(Caminho("destino")), conteudo_usado);
    struct stat st {};
    ASSERT_EQ(::stat(Caminho("destino").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    EXPECT_EQ(Nomes(pasta_), (std::vector<std::string>{"destino", "origem"}));
    // The next round copies without replacing and would get EEXIST if this target were still
    // there.
    fs::remove(Caminho("destino"));
  }
}

TEST_F(CopiaArquivoTest, DestinoOcupadoSemSubstituirNaoMudaNada) {
  Gravar(Caminho("origem"), "novo");
  Gravar(Caminho("destino"), "antigo");
  EXPECT_EQ(CopiarViaTemporario(Caminho("origem"), Caminho("destino"), false), EEXIST);
  EXPECT_EQ(Ler(Caminho("origem")), "novo");
  EXPECT_EQ(Ler(Caminho("destino")), "antigo");
  EXPECT_EQ(Nomes(pasta_), (std::vector<std::string>{"destino", "origem"}));
}

TEST_F(CopiaArquivoTest, SubstituirTrocaODestinoDeUmaVez) {
  Gravar(Caminho("origem"), "novo conteudo");
  Gravar(Caminho("destino"), "antigo");
  // A reader that opened the old file keeps reading it whole.
  int leitor = ::open(Caminho("destino").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(leitor, 0);
  ASSERT_EQ(CopiarViaTemporario(Caminho("origem"), Caminho("destino"), true), 0);
  char buf[32] = {};
  // Replacing moves the name to a new file and leaves the old one intact for whoever has it open:
  // 6 bytes, "antigo". Writing over the target in place would show the new text here.
  EXPECT_EQ(::read(leitor, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "antigo");
  ::close(leitor);
  EXPECT_EQ(Ler(Caminho("destino")), "novo conteudo");
  EXPECT_EQ(Nomes(pasta_), (std::vector<std::string>{"destino", "origem"}));
}

TEST_F(CopiaArquivoTest, OrigemQueNaoEArquivoRegularERecusada) {
  Gravar(Caminho("real"), "x");
  // The link leads to a regular file, so a copy that followed it would succeed instead of giving
  // ELOOP.
  ASSERT_EQ(::symlink(Caminho("real").c_str(), Caminho("elo").c_str()), 0);
  ASSERT_EQ(::mkdir(Caminho("pasta").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(Caminho("fifo").c_str(), 0600), 0);  // must not block the opening
  struct Caso {
    const char* nome;
    int erro;
  };
  for (const Caso& c :
       {Caso{"elo", ELOOP}, Caso{"pasta", EISDIR}, Caso{"fifo", EINVAL}, Caso{"falta", ENOENT}}) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(CopiarViaTemporario(Caminho(c.nome), Caminho("destino"), false), c.erro);
    EXPECT_FALSE(fs::exists(Caminho("destino")));
  }
  EXPECT_EQ(Nomes(pasta_), (std::vector<std::string>{"elo", "fifo", "pasta", "real"}));
}

TEST_F(CopiaArquivoTest, FalhaNaCopiaNaoDeixaTemporarioNemDestino) {
  static const OperacoesArquivo kCopiaFalha{GravacaoDeUmByte, CopiaFalha};
  static const OperacoesArquivo kSemEspaco{GravacaoSemEspaco, CopiaIndisponivel};
  Gravar(Caminho("origem"), Aleatorio(10000, 2));
  Gravar(Caminho("ocupado"), "antigo");
  struct Caso {
    const OperacoesArquivo* ops;
    int erro;
  };
  // The first case fails inside the kernel copy. In the second that copy is refused, so the data
  // goes through ordinary writes, and the error comes from there. Both must leave a free target
  // absent and an occupied one untouched.
  for (const Caso& c : {Caso{&kCopiaFalha, EIO}, Caso{&kSemEspaco, ENOSPC}}) {
    DefinirOperacoesArquivo(c.ops);
    EXPECT_EQ(CopiarViaTemporario(Caminho("origem"), Caminho("destino"), false), c.erro);
    EXPECT_EQ(CopiarViaTemporario(Caminho("origem"), Caminho("ocupado"), true), c.erro);
    EXPECT_EQ(Ler(Caminho("ocupado")), "antigo");
    EXPECT_EQ(Nomes(pasta_), (std::vector<std::string>{"ocupado", "origem"}));
  }
}

TEST_F(CopiaArquivoTest, SemRenomearSemSubstituirOLinkTambemRecusaDestinoOcupado) {
  // Stands for a system without the rename that refuses an existing target; the way taken instead
  // must refuse it too, and still work on a free name.
  ForcarErroRenomear(EINVAL);
  Gravar(Caminho("origem"), "novo");
  Gravar(Caminho("destino"), "antigo");
  EXPECT_EQ(CopiarViaTemporario(Caminho("origem"), Caminho("destino"), false), EEXIST);
  EXPECT_EQ(Ler(Caminho("destino")), "antigo");
  ASSERT_EQ(CopiarViaTemporario(Caminho("origem"), Caminho("outro"), false), 0);
  EXPECT_EQ(Ler(Caminho("outro")), "novo");
  EXPECT_EQ(Nomes(pasta_), (std::vector<std::string>{"destino", "origem", "outro"}));
}

TEST_F(CopiaArquivoTest, TemporarioNaoColocadoESumido) {
  {
    // Never placed, so the destructor at the end of this block must leave nothing behind.
    ArquivoTemporario t;
    ASSERT_EQ(t.Criar(Caminho("alvo"), 0600), 0);
    // Unnamed until placed: nothing shows in the folder.
    EXPECT_TRUE(t.Nome().empty());
    EXPECT_TRUE(Nomes(pasta_).empty());
    EXPECT_EQ(::fcntl(t.Fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  EXPECT_TRUE(Nomes(pasta_).empty());

  Gravar(Caminho("alvo"), "antigo");
  ArquivoTemporario t;
  ASSERT_EQ(t.Criar(Caminho("alvo"), 0640), 0);
  ASSERT_EQ(GravarTudo(t.Fd(), "novo", 4), 0);
  // A refused placing changes neither the folder nor the target, even while t is still alive.
  EXPECT_EQ(t.Colocar(false), EEXIST);
  EXPECT_EQ(Nomes(pasta_), (std::vector<std::string>{"alvo"}));
  EXPECT_EQ(Ler(Caminho("alvo")), "antigo");
}

// A writer killed with SIGKILL halfway leaves no temporary file for anyone
// to clean up, and the target as it was.
TEST_F(CopiaArquivoTest, EscritorMortoNaoDeixaTemporario) {
  Gravar(Caminho("alvo"), "antigo");
  int canal[2];
  // The pipe tells the parent when the child has written its data, so that the kill lands between
  // writing and placing.
  ASSERT_EQ(::pipe(canal), 0);
  const pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    ArquivoTemporario t;
    // _exit ends the child without running the test framework's or the program's exit code a
    // second time.
    if (t.Criar(Caminho("alvo"), 0600) != 0 || GravarTudo(t.Fd(), "meio", 4) != 0) ::_exit(1);
    ::close(canal[0]);
    if (::write(canal[1], "x", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(canal[1]);
  char c = 0;
  // Waits for the child's byte. If the child fails earlier, the last write end closes and read
  // returns 0, so the test fails instead of hanging.
  ASSERT_EQ(::read(canal[0], &c, 1), 1);
  ::close(canal[0]);
  ::kill(filho, SIGKILL);
  int status = 0;
  // The folder is examined once the child is gone and its descriptors are closed.
  ASSERT_EQ(::waitpid(filho, &status, 0), filho);
  EXPECT_EQ(Nomes(pasta_), (std::vector<std::string>{"alvo"}));
  EXPECT_EQ(Ler(Caminho("alvo")), "antigo");
}

// The named form: what each placing does to the written file and the target,
// and which step a failure names.
TEST_F(CopiaArquivoTest, ColocarNomeadoDizOPassoQueFalhou) {
  // Each row gives the starting state, the way of placing and what must remain. On success the
  // written name is gone, having become the target; on failure it stays for the caller, and the
  // step tells whether finishing the written file or putting it in place went wrong.
  const struct {
    const char* caso;
    bool alvo_existe;
    Colocacao colocacao;
    const char* destino;  // under the folder
    bool descritor_valido;
    int erro;
    PassoGravacao passo;
    const char* fica_no_alvo;  // nullptr: no target
    bool nome_fica;
  } casos[] = {
      {"substitui", true, Colocacao::Substituindo, "alvo", true, 0, PassoGravacao::Nenhum, "novo", false},
      {"alvo livre", false, Colocacao::SemSubstituir, "alvo", true, 0, PassoGravacao::Nenhum, "novo", false},
      {"alvo tomado", true, Colocacao::SemSubstituir, "alvo", true, EEXIST, PassoGravacao::Colocar, "antigo", true},
      {"pasta ausente", false, Colocacao::Substituindo, "falta/alvo", true, ENOENT, PassoGravacao::Colocar, nullptr,
       true},
      {"descritor fechado", true, Colocacao::Substituindo, "alvo", false, EBADF, PassoGravacao::Gravar, "antigo",
       true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    // Starts from an empty folder, because the rows leave different files behind.
    fs::remove_all(pasta_);
    fs::create_directories(pasta_);
    if (c.alvo_existe) Gravar(Caminho("alvo"), "antigo");
    const std::string nome = Caminho("alvo.NOVO");
    DescritorArquivo arquivo(::open(nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(arquivo.Valido());
    ASSERT_EQ(GravarTudo(arquivo.Fd(), "novo", 4), 0);
    // Closing early makes the writing step fail with EBADF, before the target is touched.
    if (!c.descritor_valido) arquivo.Fechar();
    const ResultadoGravacao r = ColocarNomeado(arquivo, nome, Caminho(c.destino), c.colocacao);
    EXPECT_EQ(r.erro, c.erro);
    EXPECT_EQ(r.passo, c.passo);
    EXPECT_FALSE(arquivo.Valido());  // closed whatever happened
    if (c.fica_no_alvo != nullptr) {
      EXPECT_EQ(Ler(Caminho(c.destino)), c.fica_no_alvo);
    } else {
      EXPECT_FALSE(fs::exists(Caminho(c.destino)));
    }
    EXPECT_EQ(fs::exists(nome), c.nome_fica);
  }
}

// The accepted form is a target, a dot, the process id, a hyphen, a number and ".temp". Anything
// else gives 0, which means "not such a temporary": an empty target, a missing number, an id of 0,
// letters among the digits, or 99999999999, which does not fit a 32-bit int. The number after the
// hyphen may go up to 4294967295, and the ending is case-sensitive.
TEST(PidDoTemporario, LeOIdSoDoNomeDoEscritor) {
  const struct {
    const char* nome;
    int pid;
  } casos[] = {
      {"AC_ZUVSEND.crt.4242-0.temp", 4242},
      {"JW_TEF_1-2-3-4-5.zip__SAIDA.ENV.17-4294967295.temp", 17},
      {"a.1-1.temp", 1},
      {"JW_E_A2026000000023.RCB.temp", 0},  // a format's own ".temp"
      {".4242-0.temp", 0},                   // no target
      {"alvo.4242.temp", 0},
      {"alvo.4242-.temp", 0},
      {"alvo.-1.temp", 0},
      {"alvo.42x2-0.temp", 0},
      {"alvo.0-1.temp", 0},
      {"alvo.99999999999-1.temp", 0},
      {"alvo.4242-0.temp.txt", 0},           // a document named like one
      {"alvo.4242-0.TEMP", 0},
      {"alvo.aBcDeF.temp", 0},
  };
  for (const auto& c : casos) EXPECT_EQ(PidDoTemporario(c.nome), c.pid) << c.nome;
}

// Names left by a writer that is gone go; a live writer's name, and anything
// that is not a temporary of this writer, stay.
TEST_F(CopiaArquivoTest, RemoverTemporariosAbandonadosLevaSoOsDeEscritorIdo) {
  // A process that ran and was collected: its id runs no more.
  const pid_t morto = ::fork();
  ASSERT_GE(morto, 0);
  if (morto == 0) ::_exit(0);
  // Until it is collected, an ended child still occupies its process id.
  ASSERT_EQ(::waitpid(morto, nullptr, 0), morto);
  // A live process of this program (a batch child is a copy of it) and a live
  // one of another program, whose id a dead writer's name may carry.
  const pid_t irmao = ::fork();
  ASSERT_GE(irmao, 0);
  if (irmao == 0) {
    ::pause();
    ::_exit(0);
  }
  const pid_t estranho = ::fork();
  ASSERT_GE(estranho, 0);
  if (estranho == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Until the exec is done the child still runs this program.
  for (int i = 0; i < 2000; ++i) {
    // readlink adds no terminator; the zeroed buffer and the size reduced by one provide it.
    char alvo[256] = {};
    if (::readlink(("/proc/" + std::to_string(estranho) + "/exe").c_str(), alvo, sizeof alvo - 1) > 0 &&
        std::string(alvo).find("sleep") != std::string::npos) {
      break;
    }
    ::usleep(1000);
  }
  // Builds a name in the writer's form, with a fixed 7 as the number: "doc" and id 42 give
  // "doc.42-7.temp".
  auto nome = [](const std::string& alvo, pid_t pid) { return alvo + "." + std::to_string(pid) + "-7.temp"; };
  // What must survive, in order: this process's own name, one of a live process of the same
  // program, a ".temp" without an id, a name with a further extension, one with letters in place
  // of the id, and three that carry the dead id but are another user's file, a folder and a
  // symlink.
  const std::vector<std::string> ficam = {
      nome("proprio.crt", ::getpid()), nome("irmao.crt", irmao), "JW_E_A1.RCB.temp",
      nome("doc", morto) + ".txt", "alvo.XXXXXX.temp", nome("alheio", morto), nome("pasta", morto),
      nome("ligacao", morto)};
  // The middle name carries the id of a live process, but that process runs another program, so
  // its writer counts as gone.
  const std::vector<std::string> saem = {nome("AC_ZUVSEND.crt", morto), nome("zuvsend.crt", estranho),
                                         nome("x.zip__SAIDA.ENV", morto)};
  for (const auto& n : ficam) {
    if (n.starts_with("pasta")) {
      ASSERT_EQ(::mkdir(Caminho(n).c_str(), 0700), 0);
    } else if (n.starts_with("ligacao")) {
      ASSERT_EQ(::symlink("proprio", Caminho(n).c_str()), 0);
    } else {
      Gravar(Caminho(n), "x");
    }
  }
  // Giving a file to another user needs CAP_CHOWN, so this test has to run with root's rights.
  ASSERT_EQ(::chown(Caminho(nome("alheio", morto)).c_str(), 65534, 65534), 0);  // another user's file
  for (const auto& n : saem) Gravar(Caminho(n), "x");

  // The result is the number of names removed, 3 here.
  EXPECT_EQ(RemoverTemporariosAbandonados(pasta_), static_cast<int>(saem.size()));
  std::vector<std::string> esperados = ficam;
  std::sort(esperados.begin(), esperados.end());
  EXPECT_EQ(Nomes(pasta_), esperados);
  ::kill(irmao, SIGKILL);
  ::kill(estranho, SIGKILL);
  ::waitpid(irmao, nullptr, 0);
  ::waitpid(estranho, nullptr, 0);
}

TEST_F(CopiaArquivoTest, GravarTudoContaOsBytesDeUmaGravacaoCurta) {
  static const OperacoesArquivo kQuePara{GravacaoQuePara, CopiaIndisponivel};
  int fd = ::open(Caminho("f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  DefinirOperacoesArquivo(&kQuePara);
  // Two writes of 3 bytes pass and the third returns 0. GravarTudo must report that as EIO, not
  // try forever, and say that 6 bytes were written.
  gravacoes_ate_parar = 2;
  std::size_t gravados = 0;
  EXPECT_EQ(GravarTudo(fd, "0123456789", 10, &gravados), EIO);
  EXPECT_EQ(gravados, 6u);
  gravacoes_ate_parar = 100;
  // Takes four writes: 3, 3, 3 and 1 bytes. The count starts anew with the call, so it is 10 and
  // not 16.
  EXPECT_EQ(GravarTudo(fd, "abcdefghij", 10, &gravados), 0);
  EXPECT_EQ(gravados, 10u);
  ::close(fd);
  // The second call goes on at offset 6 of the same descriptor, which gives 6 + 10 = 16 bytes.
  EXPECT_EQ(Ler(Caminho("f")), "012345abcdefghij");
}

// A read that gives at most 3 bytes, fails with EINTR on every third call and
// with EIO once the offset reaches falha_na_posicao.
int leituras = 0;
off_t falha_na_posicao = -1;
ssize_t LeituraAos3(int fd, void* destino, std::size_t n) {
  if (++leituras % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  // Moving by 0 from the current position returns the offset without changing it.
  if (falha_na_posicao >= 0 && ::lseek(fd, 0, SEEK_CUR) >= falha_na_posicao) {
    errno = EIO;
    return -1;
  }
  return ::read(fd, destino, std::min<std::size_t>(n, 3));
}

TEST_F(CopiaArquivoTest, LerAteFimJuntaLeiturasCurtasERespeitaOLimite) {
  struct Caso {
    std::size_t limite;
    ExcessoLeitura excesso;
    off_t falha;
    int erro;
    std::string conteudo;
  };
  // Twenty bytes, so the limits 20 and 19 test the exact fit and one byte too many.
  const std::string texto = "0123456789abcdefghij";
  // With Falhar, one byte past the limit is read to notice the excess and stays in the output:
  // limit 7 gives EFBIG and 8 bytes. Cortar stops at the limit and succeeds. In the last row three
  // reads of 3 bytes reach offset 9, the next one fails with EIO, and the 9 bytes already read are
  // kept.
  const Caso casos[] = {
      {100, ExcessoLeitura::Falhar, -1, 0, texto},
      {20, ExcessoLeitura::Falhar, -1, 0, texto},
      {19, ExcessoLeitura::Falhar, -1, EFBIG, texto},
      {7, ExcessoLeitura::Falhar, -1, EFBIG, "01234567"},
      {7, ExcessoLeitura::Cortar, -1, 0, "0123456"},
      {20, ExcessoLeitura::Cortar, -1, 0, texto},
      {0, ExcessoLeitura::Cortar, -1, 0, ""},
      {100, ExcessoLeitura::Falhar, 9, EIO, "012345678"},
  };
  Gravar(Caminho("f"), texto);
  for (const Caso& c : casos) {
    // Straight into the room a caller reserved, and through the block.
    for (std::size_t reserva : {std::size_t{0}, std::size_t{200}}) {
      SCOPED_TRACE(testing::Message() << c.limite << " " << reserva);
      DescritorArquivo fd(::open(Caminho("f").c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(fd.Valido());
      // Restarted so that EINTR falls on the same calls in every round.
      leituras = 0;
      falha_na_posicao = c.falha;
      // Earlier contents must be replaced and not appended to, even when the limit is 0.
      std::string conteudo = "resto";
      conteudo.reserve(reserva);
      EXPECT_EQ(LerAteFimCom(LeituraAos3, fd.Fd(), conteudo, c.limite, c.excesso), c.erro);
      EXPECT_EQ(conteudo, c.conteudo);
      // Cutting leaves the rest of the file unread for whoever reads on.
      if (c.excesso == ExcessoLeitura::Cortar) {
        EXPECT_EQ(::lseek(fd.Fd(), 0, SEEK_CUR), static_cast<off_t>(c.limite));
      }
    }
  }
}

TEST_F(CopiaArquivoTest, LerAteFimLeUmPipeAteOFim) {
  int canal[2];
  ASSERT_EQ(::pipe2(canal, O_CLOEXEC), 0);
  DescritorArquivo leitura(canal[0]);
  // 200 KiB is more than a pipe holds by default, so the writer has to wait for the reader and
  // must be a process of its own.
  const std::string texto = Aleatorio(200 * 1024, 7);
  pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    ::close(canal[0]);
    _exit(GravarTudo(canal[1], texto.data(), texto.size()) == 0 ? 0 : 1);
  }
  ::close(canal[1]);
  std::string conteudo;
  // The limit equals the size, so this also shows that an exact fit at the end of a pipe is not
  // taken for an excess.
  EXPECT_EQ(LerAteFim(leitura.Fd(), conteudo, texto.size()), 0);
  EXPECT_EQ(conteudo, texto);
  int status = 0;
  ASSERT_EQ(::waitpid(filho, &status, 0), filho);
  EXPECT_EQ(status, 0);
}

TEST_F(CopiaArquivoTest, AbrirArquivoRegularEFechadoNoExec) {
  Gravar(Caminho("f"), "x");
  DescritorArquivo fd;
  ASSERT_EQ(AbrirArquivoRegular(Caminho("f"), fd), 0);
  EXPECT_EQ(::fcntl(fd.Fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // The descriptor handed back must be in blocking mode, as callers expect of a regular file.
  EXPECT_EQ(::fcntl(fd.Fd(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
