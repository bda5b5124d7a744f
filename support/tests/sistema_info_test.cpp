/*
 * Checks how the program's folder, the disk serial and the user, computer and system texts are
 * found, using a fake proc tree, a provider whose answers the test picks, and once the real
 * machine. The fixture builds the folder, points the log into it and at the end puts back the
 * global state the tests change. A test sets up the fake parts first, calls the routine, then
 * looks at the result, the caller's buffers, the message and the log file.
 */
#include "support/sistema_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sistema.h"
#include "platform/texto_erro.h"
#include "support/log.h"
#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"

namespace {

namespace fs = std::filesystem;

// A status other than 0 is recorded as a test failure, but the output is still returned. Line ends
// are stripped so that the tool's answer compares directly with a buffer.
std::string Executar(const std::string& programa, std::vector<std::string> argumentos) {
  PedidoProcesso pedido;
  pedido.programa = programa;
  pedido.argumentos = std::move(argumentos);
  ResultadoProcesso r = ExecutarProcesso(pedido);
  EXPECT_EQ(r.status, 0) << programa << ": " << r.erros;
  while (!r.saida.empty() && r.saida.back() == '\n') r.saida.pop_back();
  return r.saida;
}

// Facts and failures chosen by the test.
struct SistemaFixo final : ProvedorSistema {
  // Zero means success; another value is returned as the error code, and the caller's string or
  // number is then left as it was.
  int erro_usuario = 0, erro_computador = 0, erro_sistema = 0, erro_disco = 0;
  std::string usuario = "operador-de-nome-bem-comprido", computador = "caixa-01";
  std::string sistema = "Debian GNU/Linux 12 (bookworm), 64-bit (Build 6.1.0-28-amd64)";
  std::string pasta_pedida;
  int ObterUsuario(std::string& n) override { return erro_usuario != 0 ? erro_usuario : (n = usuario, 0); }
  int ObterComputador(std::string& n) override {
    return erro_computador != 0 ? erro_computador : (n = computador, 0);
  }
  int ObterTextoSistema(std::string& t) override {
    return erro_sistema != 0 ? erro_sistema : (t = sistema, 0);
  }
  // The folder is recorded before the error is looked at, so it can be read after a failure too.
  // The serial's two leading zeros show whether the text is padded to eight digits.
  int ObterIdentidadeDisco(const std::string& caminho, std::uint32_t& s) override {
    pasta_pedida = caminho;
    return erro_disco != 0 ? erro_disco : (s = 0x00c0ffee, 0);
  }
};

class SistemaInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The exe link itself is not made here: a test that calls ApontarPrograma gets the fake tree,
    // one that does not stays with the real /proc.
    fs::create_directories(pasta_ + "/proc/self");
    fs::create_directories(pasta_ + "/Programa ZUV");
    std::ofstream(pasta_ + "/Programa ZUV/zuvsend") << "x";
    DefinirNomeArquivoLog(pasta_ + "/log");
    NivelLog = 3;
  }
  // The tests install providers that are locals of the test body, gone by the time this runs, so
  // the pointer must be dropped before another test asks for facts.
  void TearDown() override {
    DefinirProvedorSistema(nullptr);
    DefinirRaizProcPrograma(kRaizProcReal);
    ReiniciarLog();
  }
  // The old link goes first because create_symlink fails on an existing name; removing an absent
  // one is no error. The root is set last, when its link is in place.
  void ApontarPrograma(const std::string& alvo) {
    fs::remove(pasta_ + "/proc/self/exe");
    fs::create_symlink(alvo, pasta_ + "/proc/self/exe");
    DefinirRaizProcPrograma(pasta_ + "/proc");
  }
  static constexpr const char* kRaizProcReal = "/proc";
  // Must stay above pasta_: members are built in order of declaration, and pasta_ takes its value
  // from this one.
  PastaTemporaria temporaria_{"sistema_info"};
  const std::string pasta_ = temporaria_.Caminho();
  char msg_[300] = {};
};

TEST_F(SistemaInfoTest, PastaDoProgramaSemBarraFinalESemMudarCaixa) {
  ApontarPrograma(pasta_ + "/Programa ZUV/zuvsend");
  const std::string esperado = pasta_ + "/Programa ZUV";
  char buffer[512];
  int comprimento = -1;
  ASSERT_EQ(AcharCaminhoPrograma(buffer, sizeof buffer, msg_, sizeof msg_, &comprimento), 0) << msg_;
  EXPECT_EQ(buffer, esperado);
  EXPECT_EQ(comprimento, static_cast<int>(esperado.size()));

  // Exactly room for the folder and its zero byte; one less fails.
  const int justo = static_cast<int>(esperado.size()) + 1;
  EXPECT_EQ(AcharCaminhoPrograma(buffer, justo, msg_, sizeof msg_, &comprimento), 0);
  EXPECT_EQ(AcharCaminhoPrograma(buffer, justo - 1, msg_, sizeof msg_, &comprimento), -1);
  EXPECT_STREQ(msg_, "Espaço insuficiente para fornecer diretório do programa!");

  // Read once per process: a later change of the link is not seen.
  fs::remove(pasta_ + "/proc/self/exe");
  fs::create_symlink("/outro/lugar/zuvsend", pasta_ + "/proc/self/exe");
  ASSERT_EQ(AcharCaminhoPrograma(buffer, sizeof buffer, msg_, sizeof msg_, &comprimento), 0);
  EXPECT_EQ(buffer, esperado);
}

TEST_F(SistemaInfoTest, FalhasDoCaminhoDoPrograma) {
  char buffer[512];
  int comprimento = 0;
  // Linux adds " (deleted)" to the exe link of a program whose file was removed. The suffix stays
  // in the path, stat finds no such file, and the message shows it in full.
  ApontarPrograma(pasta_ + "/Programa ZUV/removido (deleted)");
  EXPECT_EQ(AcharCaminhoPrograma(buffer, sizeof buffer, msg_, sizeof msg_, &comprimento), -1);
  EXPECT_EQ(std::string(msg_),
            "Não consegue executar stat em " + pasta_ + "/Programa ZUV/removido (deleted)!\n");

  fs::remove(pasta_ + "/proc/self/exe");
  // The root is given again, with the same value, so that the lookup starts over and meets the
  // missing link.
  DefinirRaizProcPrograma(pasta_ + "/proc");
  EXPECT_EQ(AcharCaminhoPrograma(buffer, sizeof buffer, msg_, sizeof msg_, &comprimento), -1);
  EXPECT_STREQ(msg_, "Não consegue executar GetModuleFileName()!\n");
  std::uint32_t serie = 1;
  EXPECT_EQ(ObterNumeroSerie(&serie, msg_, sizeof msg_), -1);
  EXPECT_EQ(std::string(msg_),
            "Não conseguiu obter nome completo do ZUV!\n" + TextoErroSistema(ENOENT) + "\n");
  const std::string log = [&] {
    std::ifstream in(pasta_ + "/log.LOG", std::ios::binary);
    std::string texto(std::istreambuf_iterator<char>(in), {});
    std::erase(texto, '\r');  // written with CR LF line ends
    return texto;
  }();
  EXPECT_NE(log.find("E#C0700: Não consegue executar GetModuleFileName()!\n"), std::string::npos) << log;
}

// No provider and no fake root are set, so the answers come from the machine and are compared with
// those of the system's tools.
TEST_F(SistemaInfoTest, FatosReaisConferemComAsFerramentas) {
  char usuario[64], computador[64], sistema[128], serie[16];
  ASSERT_EQ(InformacoesAdicionais(usuario, sizeof usuario, computador, sizeof computador, sistema,
                                  sizeof sistema, serie, sizeof serie, msg_, sizeof msg_),
            0)
      << msg_;
  EXPECT_EQ(usuario, Executar("/usr/bin/id", {"-un"}));
  EXPECT_EQ(computador, Executar("/bin/uname", {"-n"}));
  const std::string nucleo = Executar("/bin/uname", {"-r"});
  const std::string fim = " (Build " + nucleo + ")";
  const std::string texto = sistema;
  // Without this the unsigned subtraction below would wrap round for a shorter text and substr
  // would throw.
  ASSERT_GE(texto.size(), fim.size());
  EXPECT_EQ(texto.substr(texto.size() - fim.size()), fim);

  // The serial is that of the file system holding the test program's folder.
  std::string programa;
  const std::string pasta = fs::canonical("/proc/self/exe").parent_path().string();
  // stat prints the file system id in hexadecimal, hence base 16, and the device number in
  // decimal.
  std::uint64_t fsid = std::stoull(Executar("/usr/bin/stat", {"-f", "-c", "%i", pasta}), nullptr, 16);
  std::uint64_t dispositivo = std::stoull(Executar("/usr/bin/stat", {"-c", "%d", pasta}));
  char esperado[16];
  // The id goes in as its low half, then its high half: 0x1122334455667788 is passed as 0x55667788
  // and 0x11223344.
  std::snprintf(esperado, sizeof esperado, "%08x",
                DobrarIdentidadeDisco(static_cast<std::uint32_t>(fsid),
                                      static_cast<std::uint32_t>(fsid >> 32), dispositivo));
  EXPECT_STREQ(serie, esperado);
}

TEST_F(SistemaInfoTest, TextosCortadosAoBufferEFalhasQueNaoParam) {
  ApontarPrograma(pasta_ + "/Programa ZUV/zuvsend");
  SistemaFixo fixo;
  DefinirProvedorSistema(&fixo);
  char usuario[21], computador[21], sistema[72], serie[9];
  // With 8 bytes offered, "operado" and its zero fill positions 0 to 7; the '#' at position 8 must
  // survive.
  std::memset(usuario, '#', sizeof usuario);
  ASSERT_EQ(InformacoesAdicionais(usuario, 8, computador, sizeof computador, sistema, 20, serie, sizeof serie,
                                  msg_, sizeof msg_),
            0);
  EXPECT_STREQ(usuario, "operado");
  EXPECT_EQ(usuario[8], '#');
  EXPECT_STREQ(computador, "caixa-01");
  EXPECT_STREQ(sistema, "Debian GNU/Linux 12");
  EXPECT_STREQ(serie, "00c0ffee");
  EXPECT_EQ(fixo.pasta_pedida, pasta_ + "/Programa ZUV/");

  // No user or computer name: reported, left empty, the routine goes on.
  fixo.erro_usuario = ENOENT;
  fixo.erro_computador = EFAULT;
  ASSERT_EQ(InformacoesAdicionais(usuario, sizeof usuario, computador, sizeof computador, sistema,
                                  sizeof sistema, serie, sizeof serie, msg_, sizeof msg_),
            0);
  EXPECT_STREQ(usuario, "");
  EXPECT_STREQ(computador, "");
  EXPECT_STREQ(serie, "00c0ffee");
  // Both names failed, yet only the later message is left in the buffer; the user's failure is
  // looked for in the log further down.
  EXPECT_EQ(std::string(msg_), "Não conseguiu obter nome do computador!\n" + TextoErroSistema(EFAULT) + "\n");

  struct Caso {
    int SistemaFixo::*erro;
    std::string esperado;
  };
  const Caso casos[] = {
      {&SistemaFixo::erro_sistema,
       "Não conseguiu obter a versão do sistema operacional!\n" + TextoErroSistema(EFAULT) + "\n"},
      {&SistemaFixo::erro_disco,
       "Não conseguiu obter número de série do drive do ZUV!\n" + TextoErroSistema(EFAULT) + "\n"},
  };
  for (const Caso& c : casos) {
    SistemaFixo falho;
    falho.*c.erro = EFAULT;
    DefinirProvedorSistema(&falho);
    EXPECT_EQ(InformacoesAdicionais(usuario, sizeof usuario, computador, sizeof computador, sistema,
                                    sizeof sistema, serie, sizeof serie, msg_, sizeof msg_),
              -1);
    EXPECT_EQ(std::string(msg_), c.esperado);
    // falho ends with this round, so the global pointer goes back to fixo first.
    DefinirProvedorSistema(&fixo);
  }
  const std::string log = [&] {
    std::ifstream in(pasta_ + "/log.LOG", std::ios::binary);
    std::string texto(std::istreambuf_iterator<char>(in), {});
    std::erase(texto, '\r');  // written with CR LF line ends
    return texto;
  }();
  EXPECT_NE(log.find("E#C0711: Não conseguiu obter nome do usuário!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  Número de Série do Disco do ZUV: 00c0ffee\n"), std::string::npos) << log;
}

}  // namespace
