/*
 * Tests opening and reading a text file line by line, copying, moving and measuring. The open file
 * belongs to the module, not to the caller: AbrirArquivoBinario, LerRegistroArquivo and
 * FecharArquivoBinario work on the same one, and reaching its end or a read error closes it. Some
 * tests therefore count descriptors through /proc/self/fd beside checking results, messages and
 * the log.
 */
#include "support/utilitarios_arquivo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/arquivos.h"
#include "platform/texto_erro.h"
#include "support/log.h"
#include "testing/pasta_temporaria.h"

namespace {

namespace fs = std::filesystem;

std::string Ler(const std::string& nome) {
  std::ifstream in(nome, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The log file as text: it is written with CR LF line ends.
std::string LerLog(const std::string& pasta) {
  std::string log = Ler(pasta + "/log.LOG");
  std::erase(log, '\r');
  return log;
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file when
// the next call opens it.
void Gravar(const std::string& nome, const std::string& conteudo) {
  std::ofstream(nome, std::ios::binary | std::ios::trunc) << conteudo;
}

// Open descriptors, the listing's own not counted.
int DescritoresAbertos() {
  int n = -1;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The descriptor open on nome, or -1.
int DescritorDe(const std::string& nome) {
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code erro;
    // The link shows the full resolved path, so nome must be given in that form.
    if (fs::read_symlink(e.path(), erro) == nome) return std::stoi(e.path().filename().string());
  }
  return -1;
}

class UtilitariosArquivoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefinirNomeArquivoLog(pasta_ + "/log");
    NivelLog = 3;
    GravarLog(3, "teste\n");  // the log's own descriptor is open before any count
  }
  // The open file and the forced rename error outlive a test that stops half way, so they are
  // cleared here for the next one.
  void TearDown() override {
    FecharArquivoBinario();
    ForcarErroRenomear(0);
    ReiniciarLog();
  }
  std::string Caminho(const std::string& nome) const { return pasta_ + "/" + nome; }

  // Every (result, line) until the end or a failure.
  std::vector<std::pair<int, std::string>> LerTudo(int tamanho) {
    std::vector<std::pair<int, std::string>> linhas;
    std::vector<char> buffer(static_cast<std::size_t>(tamanho));
    // The bound keeps a reader that does not reach an end from looping for ever.
    for (int i = 0; i < 100; ++i) {
      int comprimento = -1;
      int r = LerRegistroArquivo(buffer.data(), tamanho, msg_, sizeof msg_, &comprimento);
      // Checked at the end and on failure as well, so the buffer must hold an ended text even
      // then.
      EXPECT_EQ(comprimento, static_cast<int>(std::strlen(buffer.data())));
      linhas.emplace_back(r, buffer.data());
      if (r != 1) break;
    }
    return linhas;
  }

  PastaTemporaria temporaria_{"utilitarios"};
  const std::string pasta_ = temporaria_.Caminho();
  char msg_[400] = {};
};

TEST_F(UtilitariosArquivoTest, LinhasCortadasNoCrENoLf) {
  using Linhas = std::vector<std::pair<int, std::string>>;
  struct Caso {
    const char* nome;
    std::string conteudo;
    int tamanho;
    Linhas esperado;
  };
  // Lines are taken up to the LF and then cut at the first CR, so "a\rb\nc\n" loses "b". With 4
  // bytes a read holds three characters and the next one goes on in the same line: "abcdefgh"
  // comes as "abc", "def" and "gh".
  const Caso casos[] = {
      {"CR LF", "um\r\ndois\r\n", 100, {{1, "um"}, {1, "dois"}, {0, ""}}},
      {"LF e linha vazia", "um\n\ntres\n", 100, {{1, "um"}, {1, ""}, {1, "tres"}, {0, ""}}},
      {"ultima sem fim de linha", "um\nultima", 100, {{1, "um"}, {1, "ultima"}, {0, ""}}},
      {"CR solto corta o resto", "a\rb\nc\n", 100, {{1, "a"}, {1, "c"}, {0, ""}}},
      {"linha longa continua", "abcdefgh\nxy\n", 4, {{1, "abc"}, {1, "def"}, {1, "gh"}, {1, "xy"}, {0, ""}}},
      {"vazio", "", 100, {{0, ""}}},
      {"Latin-1", "S\xe3o Paulo\r\n", 100, {{1, "S\xe3o Paulo"}, {0, ""}}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Gravar(Caminho("texto"), c.conteudo);
    ASSERT_EQ(AbrirArquivoBinario(Caminho("texto").c_str(), msg_, sizeof msg_), 0) << msg_;
    EXPECT_EQ(LerTudo(c.tamanho), c.esperado);
    // The end closed the file.
    char buffer[8];
    int comprimento = 0;
    // A read after the end is an error, not a second 0, so a caller's loop must stop at the first
    // 0.
    EXPECT_EQ(LerRegistroArquivo(buffer, sizeof buffer, msg_, sizeof msg_, &comprimento), -1);
    EXPECT_STREQ(msg_, "Arquivo não foi aberto!");
  }
}

TEST_F(UtilitariosArquivoTest, AberturaRecusada) {
  struct Caso {
    std::string nome;
    std::string esperado;
  };
  Gravar(Caminho("real"), "x\n");
  // The link leads to a readable file, so the refusal below is due to the link itself; ELOOP is
  // what open gives for one under O_NOFOLLOW.
  ASSERT_EQ(::symlink(Caminho("real").c_str(), Caminho("elo").c_str()), 0);
  const Caso casos[] = {
      {"", "Faltou informar o nome do arquivo"},
      {Caminho("falta"), "Erro na abertura do arquivo " + Caminho("falta") + "\n" + TextoErroSistema(ENOENT)},
      {Caminho("elo"), "Erro na abertura do arquivo " + Caminho("elo") + "\n" + TextoErroSistema(ELOOP)},
      {pasta_, "Erro na abertura do arquivo " + pasta_ + "\n" + TextoErroSistema(EISDIR)},
  };
  const int antes = DescritoresAbertos();
  for (const Caso& c : casos) {
    EXPECT_EQ(AbrirArquivoBinario(c.nome.c_str(), msg_, sizeof msg_), -1);
    EXPECT_EQ(msg_, c.esperado);
  }
  EXPECT_EQ(AbrirArquivoBinario(nullptr, msg_, sizeof msg_), -1);
  // A folder can be opened for reading on Linux, so its refusal must not leave a descriptor
  // behind.
  EXPECT_EQ(DescritoresAbertos(), antes);
  char buffer[8];
  int comprimento = 0;
  EXPECT_EQ(LerRegistroArquivo(buffer, sizeof buffer, msg_, sizeof msg_, &comprimento), -1);
  EXPECT_STREQ(msg_, "Arquivo não foi aberto!");

  const std::string log = LerLog(pasta_);
  EXPECT_NE(log.find("E#C0705: Faltou informar o nome do arquivo\n"), std::string::npos) << log;
  EXPECT_NE(log.find("E#C0707: Arquivo não foi aberto!\n"), std::string::npos) << log;
}

TEST_F(UtilitariosArquivoTest, ErroDeLeituraFechaOArquivo) {
  // This file opens without error, but a read at offset 0 fails with EIO because address 0 is not
  // mapped in the process.
  ASSERT_EQ(AbrirArquivoBinario("/proc/self/mem", msg_, sizeof msg_), 0) << msg_;
  char buffer[64];
  int comprimento = -1;
  EXPECT_EQ(LerRegistroArquivo(buffer, sizeof buffer, msg_, sizeof msg_, &comprimento), -1);
  EXPECT_EQ(std::string(msg_), "Erro de leitura: " + TextoErroSistema(EIO));
  EXPECT_EQ(comprimento, 0);
  // /proc/self is a link to the process's number, so the open descriptor would be listed under
  // that path.
  EXPECT_EQ(DescritorDe("/proc/" + std::to_string(::getpid()) + "/mem"), -1);
  EXPECT_EQ(LerRegistroArquivo(buffer, sizeof buffer, msg_, sizeof msg_, &comprimento), -1);
  EXPECT_STREQ(msg_, "Arquivo não foi aberto!");
}

TEST_F(UtilitariosArquivoTest, ReabrirFechaOAnteriorEODescritorNaoPassaAoExec) {
  Gravar(Caminho("a"), "linha a\n");
  Gravar(Caminho("b"), "linha b\n");
  const int antes = DescritoresAbertos();
  ASSERT_EQ(AbrirArquivoBinario(Caminho("a").c_str(), msg_, sizeof msg_), 0);
  ASSERT_EQ(AbrirArquivoBinario(Caminho("b").c_str(), msg_, sizeof msg_), 0);
  // One more than before, not two: opening b closed a.
  EXPECT_EQ(DescritoresAbertos(), antes + 1);
  EXPECT_EQ(DescritorDe(Caminho("a")), -1);
  int fd = DescritorDe(Caminho("b"));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(LerTudo(100), (std::vector<std::pair<int, std::string>>{{1, "linha b"}, {0, ""}}));
  EXPECT_EQ(DescritoresAbertos(), antes);
  // The end of the file has closed it already; closing again is no error.
  EXPECT_EQ(FecharArquivoBinario(), 0);
}

TEST_F(UtilitariosArquivoTest, CopiarComESemSubstituir) {
  Gravar(Caminho("origem"), "conteudo novo");
  // The third argument 1 refuses an existing target with EEXIST and leaves both files alone; 0
  // replaces it.
  ASSERT_EQ(CopiarArquivo(Caminho("origem").c_str(), Caminho("copia").c_str(), 1, msg_, sizeof msg_), 0)
      << msg_;
  EXPECT_EQ(Ler(Caminho("copia")), "conteudo novo");

  Gravar(Caminho("ocupado"), "antigo");
  EXPECT_EQ(CopiarArquivo(Caminho("origem").c_str(), Caminho("ocupado").c_str(), 1, msg_, sizeof msg_), -1);
  EXPECT_EQ(std::string(msg_), "Não conseguiu copiar arquivo " + Caminho("origem") + " para " +
                                   Caminho("ocupado") + "!\n" + TextoErroSistema(EEXIST) + "\n");
  EXPECT_EQ(Ler(Caminho("ocupado")), "antigo");
  EXPECT_EQ(Ler(Caminho("origem")), "conteudo novo");

  ASSERT_EQ(CopiarArquivo(Caminho("origem").c_str(), Caminho("ocupado").c_str(), 0, msg_, sizeof msg_), 0)
      << msg_;
  EXPECT_EQ(Ler(Caminho("ocupado")), "conteudo novo");

  EXPECT_EQ(CopiarArquivo(Caminho("falta").c_str(), Caminho("x").c_str(), 0, msg_, sizeof msg_), -1);
  EXPECT_EQ(std::string(msg_), "Não conseguiu copiar arquivo " + Caminho("falta") + " para " + Caminho("x") +
                                   "!\n" + TextoErroSistema(ENOENT) + "\n");
  // The listing shows that the failed copies left neither "x" nor a temporary file. It is sorted
  // because a directory has no fixed order.
  std::vector<std::string> nomes;
  for (const auto& e : fs::directory_iterator(pasta_)) nomes.push_back(e.path().filename().string());
  std::sort(nomes.begin(), nomes.end());
  EXPECT_EQ(nomes, (std::vector<std::string>{"copia", "log.LOG", "ocupado", "origem"}));
}

TEST_F(UtilitariosArquivoTest, MoverNuncaSubstitui) {
  Gravar(Caminho("origem"), "doc");
  Gravar(Caminho("ocupado"), "antigo");
  EXPECT_EQ(MoverArquivo(Caminho("origem").c_str(), Caminho("ocupado").c_str(), msg_, sizeof msg_), -1);
  EXPECT_EQ(std::string(msg_), "Não conseguiu mover arquivo " + Caminho("origem") + " para " +
                                   Caminho("ocupado") + "!\n" + TextoErroSistema(EEXIST) + "\n");
  EXPECT_EQ(Ler(Caminho("ocupado")), "antigo");
  EXPECT_EQ(Ler(Caminho("origem")), "doc");

  // 0 lets the rename go ahead, EXDEV makes it fail as between two file systems, where the content
  // has to be moved another way. The caller must see the same result.
  for (int erro : {0, EXDEV}) {
    SCOPED_TRACE(erro);
    ForcarErroRenomear(erro);
    ASSERT_EQ(MoverArquivo(Caminho("origem").c_str(), Caminho("movido").c_str(), msg_, sizeof msg_), 0)
        << msg_;
    EXPECT_FALSE(fs::exists(Caminho("origem")));
    EXPECT_EQ(Ler(Caminho("movido")), "doc");
    // Puts the file back for the next round.
    fs::rename(Caminho("movido"), Caminho("origem"));
  }
  // EXDEV is still forced here, and the missing source is still reported as ENOENT.
  EXPECT_EQ(MoverArquivo(Caminho("falta").c_str(), Caminho("x").c_str(), msg_, sizeof msg_), -1);
  EXPECT_EQ(std::string(msg_), "Não conseguiu mover arquivo " + Caminho("falta") + " para " + Caminho("x") +
                                   "!\n" + TextoErroSistema(ENOENT) + "\n");
}

TEST_F(UtilitariosArquivoTest, TamanhoEmDuasPartes) {
  struct Caso {
    std::int64_t tamanho;
    int mais, menos;
  };
  // The size is split at 1,000,000,000, as a 32-bit int cannot hold the larger ones whole:
  // 1234567890123 gives 1234 and 567890123.
  for (const Caso& c : {Caso{0, 0, 0}, Caso{999999999, 0, 999999999}, Caso{3000000000, 3, 0},
                        Caso{1234567890123, 1234, 567890123}}) {
    int fd = ::open(Caminho("grande").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, c.tamanho), 0);  // sparse
    ::close(fd);
    int mais = -1, menos = -1;
    ASSERT_EQ(ObterTamanhoArquivo(Caminho("grande").c_str(), &mais, &menos, msg_, sizeof msg_), 0);
    EXPECT_EQ(mais, c.mais) << c.tamanho;
    EXPECT_EQ(menos, c.menos) << c.tamanho;
  }
  const std::string log = LerLog(pasta_);
  // The lower part is padded to nine digits, so that both parts read together give the number.
  EXPECT_NE(log.find("  retornou ObterTamanhoArquivo: Mais: 3 Menos: 000000000\n"), std::string::npos) << log;

  int mais = -1, menos = -1;
  EXPECT_EQ(ObterTamanhoArquivo(Caminho("falta").c_str(), &mais, &menos, msg_, sizeof msg_), -1);
  EXPECT_EQ(std::string(msg_), "Não consegue executar stat em " + Caminho("falta") + "!\n");
}

TEST_F(UtilitariosArquivoTest, MensagemCortadaAoBufferDoChamador) {
  char pequeno[8];
  std::memset(pequeno, '#', sizeof pequeno);
  // 6 of the 8 bytes are offered: five letters and the zero fill them, and position 6 keeps its
  // '#'.
  EXPECT_EQ(AbrirArquivoBinario("", pequeno, 6), -1);
  EXPECT_STREQ(pequeno, "Falto");
  EXPECT_EQ(pequeno[6], '#');
  // A null buffer of size 0 drops the message but not the -1.
  EXPECT_EQ(AbrirArquivoBinario("", nullptr, 0), -1);
}

}  // namespace
