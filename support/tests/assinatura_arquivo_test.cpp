/*
 * Tests the ".ass" file that CriarAssinaturaArquivo writes beside a file: one 16-byte MD5 digest
 * for each block, in block order. The call returns 0, or -1 with a message in the caller's buffer,
 * and it keeps a ".ass" that is later than the file. Many tests therefore set file times or delete
 * the ".ass" before the next call. The log settings, the hook and the write functions are
 * process-wide, so the fixture resets them after each test.
 */
#include "support/assinatura_arquivo.h"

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
#include <vector>

#include "platform/copia_arquivo.h"
#include "support/log.h"
#include "testing/pasta_temporaria.h"

namespace {

namespace fs = std::filesystem;

std::string Ler(const std::string& nome) {
  std::ifstream in(nome, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Condenses a whole ".ass" file to one hex string, so a single comparison covers all its digests.
std::string HexaMD5(const std::string& bytes) {
  DigestoMD5 d{};
  CalcularMD5(bytes.data(), bytes.size(), d);
  return DigestoHexa(d);
}

// Behaves like a write on a full disk: -1 with errno set and no byte written.
ssize_t GravacaoSemEspaco(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}
// The first write takes 5 bytes, the next one fails: a short write.
int gravacoes = 0;
// A plain function cannot capture state, so the call number lives in the global gravacoes, which a
// test must set to 0 before use.
ssize_t GravacaoCurta(int fd, const void* p, std::size_t n) {
  if (gravacoes++ == 0) return ::write(fd, p, std::min<std::size_t>(n, 5));
  errno = ENOSPC;
  return -1;
}
// Always fails with ENOSYS, so no data can get through by this operation.
ssize_t CopiaSistema(int, int, std::size_t) {
  errno = ENOSYS;
  return -1;
}

class AssinaturaTest : public ::testing::Test {
 protected:
  // The log goes into the test's own folder, where the name "log" becomes "log.LOG".
  void SetUp() override {
    arquivo_ = pasta_ + "/transf";
    ass_ = arquivo_ + ".ass";
    DefinirNomeArquivoLog(pasta_ + "/log");
    NivelLog = 3;
  }
  // Runs even after a failed ASSERT in the test body, so no hook or write function leaks into the
  // next test.
  void TearDown() override {
    DefinirGanchoAssinatura({});
    DefinirOperacoesArquivo(nullptr);
    ReiniciarLog();
  }
  // ftruncate extends the empty file with zero bytes, so even 10,000,001 bytes cost almost no disk
  // space and the content is known.
  void CriarEsparso(std::int64_t tamanho) {
    int fd = ::open(arquivo_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, tamanho), 0);
    ::close(fd);
  }
  void MudarHora(const std::string& nome, time_t segundos) {
    const timespec t[2] = {{segundos, 0}, {segundos, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, nome.c_str(), t, 0), 0);
  }
  // Leaves out the log, which shares the folder, and sorts, because a directory listing has no
  // fixed order.
  std::vector<std::string> Nomes() const {
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(pasta_)) {
      if (e.path().extension() != ".LOG") nomes.push_back(e.path().filename().string());
    }
    std::sort(nomes.begin(), nomes.end());
    return nomes;
  }
  PastaTemporaria temporaria_{"assinatura"};
  const std::string pasta_ = temporaria_.Caminho();
  std::string arquivo_, ass_;
  char msg_[300] = {};
};

// Up to 10,000,000 bytes the block stays at 10,000 and the count rounds up: 25,000 bytes give 3.
// Above that the count stays at 1000 and the block size rounds up: 10,000,001 / 1000 gives 10,001.
// An empty file has no blocks but keeps the block size of 10,000. The sizes near 3,000,000,000 do
// not fit a 32-bit int.
TEST(BlocosAssinatura, TamanhoEQuantidade) {
  struct Caso {
    std::int64_t tamanho, blocos, tamanho_bloco;
  };
  const Caso casos[] = {{0, 0, 10000},
                        {1, 1, 10000},
                        {10000, 1, 10000},
                        {10001, 2, 10000},
                        {25000, 3, 10000},
                        {10000000, 1000, 10000},
                        {10000001, 1000, 10001},
                        {3000000000, 1000, 3000000},
                        {3000000001, 1000, 3000001}};
  for (const Caso& c : casos) {
    BlocosAssinatura b = CalcularBlocosAssinatura(c.tamanho);
    EXPECT_EQ(b.blocos, c.blocos) << c.tamanho;
    EXPECT_EQ(b.tamanho_bloco, c.tamanho_bloco) << c.tamanho;
  }
}

TEST_F(AssinaturaTest, TamanhoDoArquivoAssPorTamanhoDoArquivo) {
  struct Caso {
    std::int64_t tamanho, bytes_ass;
  };
  // Each block adds 16 bytes, so 25,000 bytes give 3 * 16 = 48, and 16,000 is reached at 1000
  // blocks.
  for (const Caso& c : {Caso{0, 0}, Caso{1, 16}, Caso{10000, 16}, Caso{10001, 32}, Caso{25000, 48},
                        Caso{10000000, 16000}, Caso{10000001, 16000}}) {
    SCOPED_TRACE(c.tamanho);
    CriarEsparso(c.tamanho);
    MudarHora(arquivo_, 1000000000);
    ASSERT_EQ(CriarAssinaturaArquivo(arquivo_.c_str(), msg_, sizeof msg_), 0) << msg_;
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(ass_)), c.bytes_ass);
    EXPECT_EQ(fs::status(ass_).permissions(), fs::perms(0640));
    // The next round sets the file back to the same old time, so a ".ass" left here would count as
    // later and be kept with the wrong size.
    fs::remove(ass_);
  }
}

TEST_F(AssinaturaTest, ConteudoConhecido) {
  std::string bytes(25000, '\0');
  // 251 does not divide 10,000, so the blocks start at different points of the pattern and swapped
  // or repeated blocks would change the result.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  std::ofstream(arquivo_, std::ios::binary) << bytes;
  ASSERT_EQ(CriarAssinaturaArquivo(arquivo_.c_str(), msg_, sizeof msg_), 0) << msg_;
  EXPECT_EQ(HexaMD5(Ler(ass_)), "b0aee33b4be4bd6fbfcca71ecb14e8fd");

  fs::remove(ass_);
  CriarEsparso(10000001);
  MudarHora(arquivo_, 1000000000);
  ASSERT_EQ(CriarAssinaturaArquivo(arquivo_.c_str(), msg_, sizeof msg_), 0) << msg_;
  const std::string ass = Ler(ass_);
  ASSERT_EQ(ass.size(), 16000u);
  DigestoMD5 primeiro{}, ultimo{};
  std::memcpy(primeiro.data(), ass.data(), 16);
  std::memcpy(ultimo.data(), ass.data() + ass.size() - 16, 16);
  EXPECT_EQ(DigestoHexa(primeiro), "a2507934facd1181b8fc7930b6f1c4bf");
  // The last block is shorter: 10,000,001 - 999 * 10,001 leaves 9,002 bytes.
  EXPECT_EQ(DigestoHexa(ultimo), "0431fb0030d5919d32983d03913f19f1");

  std::vector<DigestoMD5> tabela;
  // With the same count and block size, the table computed straight from the file must equal the
  // stored bytes.
  EXPECT_EQ(ObterAssinaturaArquivo(arquivo_, tabela, 1000, 10001), 1000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tabela.data()), tabela.size() * 16), ass);
}

// The inode tells the cases apart: a kept ".ass" has the same one, a rewritten one gets another.
TEST_F(AssinaturaTest, AssMaisNovoQueOArquivoFica) {
  std::ofstream(arquivo_, std::ios::binary) << "conteudo de um arquivo";
  MudarHora(arquivo_, 1000000000);
  ASSERT_EQ(CriarAssinaturaArquivo(arquivo_.c_str(), msg_, sizeof msg_), 0);
  struct stat antes {};
  ASSERT_EQ(::stat(ass_.c_str(), &antes), 0);
  ASSERT_EQ(CriarAssinaturaArquivo(arquivo_.c_str(), msg_, sizeof msg_), 0);
  struct stat depois {};
  ASSERT_EQ(::stat(ass_.c_str(), &depois), 0);
  EXPECT_EQ(depois.st_ino, antes.st_ino);

  // A file changed after its ".ass" gets a new one.
  std::ofstream(arquivo_, std::ios::binary) << "outro conteudo";
  // Counted from the time of the ".ass", not from the clock, so the file is later for certain.
  MudarHora(arquivo_, depois.st_mtim.tv_sec + 10);
  ASSERT_EQ(CriarAssinaturaArquivo(arquivo_.c_str(), msg_, sizeof msg_), 0);
  ASSERT_EQ(::stat(ass_.c_str(), &depois), 0);
  EXPECT_NE(depois.st_ino, antes.st_ino);
  // The text fits in one block, so the whole ".ass" is the raw digest of its 14 bytes.
  EXPECT_EQ(Ler(ass_), [] {
    DigestoMD5 d{};
    CalcularMD5("outro conteudo", 14, d);
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
  }());

  // Equal times are not "later": written again.
  const timespec t[2] = {depois.st_mtim, depois.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, arquivo_.c_str(), t, 0), 0);
  ASSERT_EQ(CriarAssinaturaArquivo(arquivo_.c_str(), msg_, sizeof msg_), 0);
  struct stat terceiro {};
  ASSERT_EQ(::stat(ass_.c_str(), &terceiro), 0);
  EXPECT_NE(terceiro.st_ino, depois.st_ino);
}

// Three causes give the same message, -1 and no ".ass".
TEST_F(AssinaturaTest, ArquivoIlegivelDaMenos1ESemAss) {
  const std::string esperado = "Não consegue abrir arquivo " + arquivo_ + "!\n";
  // Missing, a folder in its place, and a file cut after its size was taken.
  EXPECT_EQ(CriarAssinaturaArquivo(arquivo_.c_str(), msg_, sizeof msg_), -1);
  EXPECT_EQ(msg_, esperado);
  fs::create_directory(arquivo_);
  EXPECT_EQ(CriarAssinaturaArquivo(arquivo_.c_str(), msg_, sizeof msg_), -1);
  EXPECT_EQ(msg_, esperado);
  fs::remove(arquivo_);

  CriarEsparso(25000);
  // The hook runs once the size is known and before the blocks are read. Cut from 25,000 to 15,000
  // bytes, the file ends inside its second block.
  DefinirGanchoAssinatura([](const std::string& nome) { ASSERT_EQ(::truncate(nome.c_str(), 15000), 0); });
  // Clears the same text left by the call before, which would satisfy the check by itself.
  std::memset(msg_, 0, sizeof msg_);
  EXPECT_EQ(CriarAssinaturaArquivo(arquivo_.c_str(), msg_, sizeof msg_), -1);
  EXPECT_EQ(msg_, esperado);
  EXPECT_EQ(Nomes(), (std::vector<std::string>{"transf"}));

  std::string log = Ler(pasta_ + "/log.LOG");
  std::erase(log, '\r');  // written with CR LF line ends
  EXPECT_NE(log.find("E#C1700: " + esperado), std::string::npos) << log;
}

TEST_F(AssinaturaTest, FalhaAoGravarNaoDeixaAss) {
  // Passed on by address, so static keeps both tables alive for as long as they may be in use.
  static const OperacoesArquivo kSemEspaco{GravacaoSemEspaco, CopiaSistema};
  static const OperacoesArquivo kCurta{GravacaoCurta, CopiaSistema};
  std::ofstream(arquivo_, std::ios::binary) << std::string(20000, 'a');
  struct Caso {
    const OperacoesArquivo* ops;
    std::string esperado;
  };
  const Caso casos[] = {
      {&kSemEspaco, "Erro de gravação no arquivo " + ass_ + ".\n"},
      {&kCurta, "Gravação incompleta no arquivo " + ass_ + "."},
  };
  for (const Caso& c : casos) {
    // GravacaoCurta accepts bytes only while this is 0; a count left from an earlier run would
    // turn the short write into a plain failure. The 20,000 bytes need a 32-byte ".ass", so 5
    // bytes are too few.
    gravacoes = 0;
    DefinirOperacoesArquivo(c.ops);
    EXPECT_EQ(CriarAssinaturaArquivo(arquivo_.c_str(), msg_, sizeof msg_), -1);
    // Only the start is compared, as more text may follow it.
    EXPECT_EQ(std::string(msg_).substr(0, c.esperado.size()), c.esperado);
    EXPECT_EQ(Nomes(), (std::vector<std::string>{"transf"}));
  }
  // With the real write back in place, the next failure can come only from the folder.
  DefinirOperacoesArquivo(nullptr);

  // A folder where the ".ass" goes cannot be replaced.
  fs::create_directory(ass_);
  EXPECT_EQ(CriarAssinaturaArquivo(arquivo_.c_str(), msg_, sizeof msg_), -1);
  const std::string criar = "Erro ao tentar criar o arquivo " + ass_ + ".\n";
  EXPECT_EQ(std::string(msg_).substr(0, criar.size()), criar);
  EXPECT_TRUE(fs::is_directory(ass_));
  EXPECT_EQ(Nomes(), (std::vector<std::string>{"transf", "transf.ass"}));
}

// The third argument limits the number of blocks, and the result is how many were read: 25,000
// bytes give 3 although 10 are allowed. The table has one entry for each block read, not for each
// one allowed.
TEST_F(AssinaturaTest, ObterAssinaturaArquivoContaOsBlocosLidos) {
  std::ofstream(arquivo_, std::ios::binary) << std::string(25000, 'z');
  std::vector<DigestoMD5> tabela;
  EXPECT_EQ(ObterAssinaturaArquivo(arquivo_, tabela, 10, 10000), 3);
  ASSERT_EQ(tabela.size(), 3u);
  DigestoMD5 d{};
  // After two full blocks 5,000 bytes remain, and the digest covers just those, without padding to
  // 10,000.
  const std::string cauda(5000, 'z');
  CalcularMD5(cauda.data(), cauda.size(), d);
  EXPECT_EQ(tabela[2], d);
  EXPECT_EQ(ObterAssinaturaArquivo(arquivo_, tabela, 2, 10000), 2);
  // A missing file gives 0 and also empties the table, which still held two entries from the call
  // before.
  EXPECT_EQ(ObterAssinaturaArquivo(pasta_ + "/falta", tabela, 2, 10000), 0);
  EXPECT_TRUE(tabela.empty());
}

}  // namespace
