/*
 * Checks the facts reported about the machine: user, computer, system text and disk identity. The
 * pure steps, which read the name, build the text and fold the identity, get fixed inputs with
 * worked results. SistemaLinux is then run on a temporary root for the order of its os-release
 * files, and on the real system, where sh, id, uname and stat give the expected values. Last, the
 * replaceable provider is swapped and put back.
 */
#include "platform/sistema.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"

namespace {

namespace fs = std::filesystem;

// Runs a tool directly from its argument list and returns its output without the trailing
// newlines, as a shell's command substitution would. It uses EXPECT because ASSERT cannot be used
// in a function that returns a value.
std::string Executar(const std::string& programa, std::vector<std::string> argumentos) {
  PedidoProcesso pedido;
  pedido.programa = programa;
  pedido.argumentos = std::move(argumentos);
  ResultadoProcesso r = ExecutarProcesso(pedido);
  EXPECT_EQ(r.erro_partida, 0) << programa;
  EXPECT_EQ(r.status, 0) << programa << ": " << r.erros;
  while (!r.saida.empty() && r.saida.back() == '\n') r.saida.pop_back();
  return r.saida;
}

// raiz_ plays the part of "/" and starts with the two folders but no os-release in them.
class SistemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(raiz_ + "/etc");
    fs::create_directories(raiz_ + "/usr/lib");
  }
  void Gravar(const std::string& nome, const std::string& conteudo) {
    std::ofstream(raiz_ + "/" + nome, std::ios::binary) << conteudo;
  }
  // Declared before raiz_, which is initialised from it; members are built in this order.
  PastaTemporaria temporaria_{"sistema"};
  const std::string raiz_ = temporaria_.Caminho();
};

// The shell that os-release is written for is the oracle of the unquoting.
TEST_F(SistemaTest, NomeDoSistemaComoOShellOLe) {
  const char* valores[] = {
      "\"Debian GNU/Linux 12 (bookworm)\"",
      "'Fedora Linux 40 (Workstation Edition)'",
      "Alpine",
      "\"Say \\\"hi\\\" \\\\ \\$HOME \\`x\\`\"",
      "\"  com brancos  \"",
  };
  for (const char* valor : valores) {
    SCOPED_TRACE(valor);
    // The neighbouring lines and the indent check that the right line is found among others, as
    // the shell would find it.
    std::string texto = std::string("NAME=x\n  PRETTY_NAME=") + valor + "\nID=x\n";
    Gravar("os", texto);
    // The path travels as $1 and not inside the script text, so no character in it can change the
    // script.
    std::string esperado =
        Executar("/bin/sh", {"-c", ". \"$1\"; printf %s \"$PRETTY_NAME\"", "sh", raiz_ + "/os"});
    EXPECT_EQ(LerNomeSistema(texto), esperado);
  }
}

// The two UTF-8 pairs become single Latin-1 bytes, e7 and e3, while the euro sign has no place
// there and turns into "?". A missing name gives an empty text, the carriage return is dropped and
// a tab becomes a blank.
TEST(NomeSistema, SemNomeOuComLetrasForaDoLatin1) {
  EXPECT_EQ(LerNomeSistema("NAME=\"Debian\"\nID=debian\n"), "");
  EXPECT_EQ(LerNomeSistema(""), "");
  EXPECT_EQ(LerNomeSistema("PRETTY_NAME=\"Distribui\xc3\xa7\xc3\xa3o \xe2\x82\xac\"\r\n"),
            "Distribui\xe7\xe3o ?");
  EXPECT_EQ(LerNomeSistema("PRETTY_NAME=\"a\tb\"\n"), "a b");
}

// The bit width is added just for machine names that are known: i386 and i686 get 32-bit, while
// i786 and aarch64 get none. An empty system name is shown as Linux.
TEST(TextoSistema, PorMaquina) {
  struct Caso {
    const char* nome;
    const char* maquina;
    const char* esperado;
  };
  const Caso casos[] = {
      {"Debian GNU/Linux 12 (bookworm)", "x86_64",
       "Debian GNU/Linux 12 (bookworm), 64-bit (Build 6.1.0-28-amd64)"},
      {"Debian", "i686", "Debian, 32-bit (Build 6.1.0-28-amd64)"},
      {"Debian", "i386", "Debian, 32-bit (Build 6.1.0-28-amd64)"},
      {"Debian", "aarch64", "Debian (Build 6.1.0-28-amd64)"},
      {"Debian", "i786", "Debian (Build 6.1.0-28-amd64)"},
      {"", "x86_64", "Linux, 64-bit (Build 6.1.0-28-amd64)"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(MontarTextoSistema(c.nome, c.maquina, "6.1.0-28-amd64"), c.esperado) << c.maquina;
  }
}

// Two words that differ are combined by exclusive or. Equal words, 0 and 0 or 7 and 7, would
// cancel to zero, so the device number stands in, its halves folded together: 5 and 0xfe0 give
// 0xfe5.
TEST(IdentidadeDisco, DobraOsDoisWordsOuODispositivo) {
  EXPECT_EQ(DobrarIdentidadeDisco(0x9d709104u, 0xfc694470u, 0xfe00), 0x9d709104u ^ 0xfc694470u);
  EXPECT_EQ(DobrarIdentidadeDisco(0, 0, 0x0000000500000fe0ull), 0x00000fe5u);
  EXPECT_EQ(DobrarIdentidadeDisco(7, 7, 0x12345678ull), 0x12345678u);
}

TEST_F(SistemaTest, OsReleaseDaEtcDepoisDaUsrLibDepoisLinux) {
  SistemaLinux sistema(raiz_);
  const std::string nucleo = Executar("/bin/uname", {"-r"});
  const std::string maquina = Executar("/bin/uname", {"-m"});
  std::string texto;

  ASSERT_EQ(sistema.ObterTextoSistema(texto), 0);
  EXPECT_EQ(texto, MontarTextoSistema("Linux", maquina, nucleo));

  Gravar("usr/lib/os-release", "PRETTY_NAME=\"Da usr/lib\"\n");
  // The target is relative, so the link stays inside the temporary root; an absolute one would
  // lead to the real /usr/lib.
  ASSERT_EQ(::symlink("../usr/lib/os-release", (raiz_ + "/etc/os-release").c_str()), 0);
  ASSERT_EQ(sistema.ObterTextoSistema(texto), 0);
  EXPECT_EQ(texto, MontarTextoSistema("Da usr/lib", maquina, nucleo));

  // The link has to go first: writing through it would overwrite the usr/lib file that the next
  // check still needs.
  fs::remove(raiz_ + "/etc/os-release");
  Gravar("etc/os-release", "NAME=sem nome bonito\n");
  ASSERT_EQ(sistema.ObterTextoSistema(texto), 0);
  // A file in etc without PRETTY_NAME does not end the search; the one in usr/lib still supplies
  // the name.
  EXPECT_EQ(texto, MontarTextoSistema("Da usr/lib", maquina, nucleo));

  Gravar("etc/os-release", "PRETTY_NAME='Da etc'\n");
  ASSERT_EQ(sistema.ObterTextoSistema(texto), 0);
  EXPECT_EQ(texto, MontarTextoSistema("Da etc", maquina, nucleo));
}

TEST_F(SistemaTest, FatosReaisConferemComAsFerramentasDoSistema) {
  SistemaLinux sistema;
  std::string texto;
  ASSERT_EQ(sistema.ObterUsuario(texto), 0);
  EXPECT_EQ(texto, Executar("/usr/bin/id", {"-un"}));
  ASSERT_EQ(sistema.ObterComputador(texto), 0);
  EXPECT_EQ(texto, Executar("/bin/uname", {"-n"}));
  ASSERT_EQ(sistema.ObterTextoSistema(texto), 0);
  const std::string nome = Executar(
      "/bin/sh", {"-c",
                  "if [ -e /etc/os-release ]; then . /etc/os-release; else . /usr/lib/os-release; fi;"
                  " printf %s \"${PRETTY_NAME:-Linux}\""});
  EXPECT_EQ(texto, MontarTextoSistema(nome, Executar("/bin/uname", {"-m"}), Executar("/bin/uname", {"-r"})));

  // stat prints the file-system id as one hex number, high word first.
  std::uint32_t serie = 0;
  ASSERT_EQ(sistema.ObterIdentidadeDisco(raiz_, serie), 0);
  std::uint64_t fsid = std::stoull(Executar("/usr/bin/stat", {"-f", "-c", "%i", raiz_}), nullptr, 16);
  std::uint64_t dispositivo = std::stoull(Executar("/usr/bin/stat", {"-c", "%d", raiz_}));
  // The low 32 bits are the first word and the high ones the second, with the device number as the
  // fallback.
  EXPECT_EQ(serie, DobrarIdentidadeDisco(static_cast<std::uint32_t>(fsid),
                                         static_cast<std::uint32_t>(fsid >> 32), dispositivo));
  EXPECT_NE(serie, 0u);
  EXPECT_EQ(sistema.ObterIdentidadeDisco(raiz_ + "/falta", serie), ENOENT);
}

TEST(ProvedorSistema, TrocaERestaura) {
  struct Fixo final : ProvedorSistema {
    // The comma expression stores the text first and then returns 0, the success result.
    int ObterUsuario(std::string& n) override { return n = "u", 0; }
    int ObterComputador(std::string& n) override { return n = "c", 0; }
    int ObterTextoSistema(std::string& t) override { return t = "s", 0; }
    int ObterIdentidadeDisco(const std::string&, std::uint32_t& s) override { return s = 1, 0; }
  } fixo;
  DefinirProvedorSistema(&fixo);
  std::string texto;
  ProvedorSistemaAtual().ObterUsuario(texto);
  EXPECT_EQ(texto, "u");
  DefinirProvedorSistema(nullptr);
  // The cast succeeds only if the default provider is a SistemaLinux again; fixo, a local, must
  // not stay installed.
  EXPECT_NE(dynamic_cast<SistemaLinux*>(&ProvedorSistemaAtual()), nullptr);
}

}  // namespace
