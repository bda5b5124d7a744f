// The component checks on copies of the built libraries in a program folder
// of the test's own.
#include "transmitter/validacao/componentes_validacao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "support/log.h"
#include "support/versoes.h"
#include "testing/dimp_municipios.h"
#include "testing/pasta_temporaria.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

const std::string kProgramas = ZUV_PASTA_PROGRAMA;

std::string Hexa(std::uint32_t v) {
  char texto[16];
  std::snprintf(texto, sizeof texto, "0x%08X", v);
  return texto;
}

std::uint32_t Crc(const std::string& caminho) {
  std::uint32_t crc = 0;
  EXPECT_EQ(CalcularCrcArquivo(caminho, crc), LeituraCrc::Ok) << caminho;
  return crc;
}

class Componentes {
 public:
  Componentes() {
    fs::create_directories(pasta);
    for (const char* m : {kModuloZuvCheckFile, kModuloZuvCheck, kModuloZuvPack}) {
      fs::copy_file(kProgramas + "/" + m, pasta + "/" + m);
    }
    GravarTabelaMunicipios(pasta);
    esperados = ComponentesInstalados();
    esperados.municipios.crc = Crc(pasta + "/" + kArquivoMunicipios);
    ReiniciarLog();
    DefinirNomeArquivoLog(raiz_.Caminho() + "/log");
    NivelLog = 0;
  }
  ~Componentes() { ReiniciarLog(); }
  Componentes(const Componentes&) = delete;
  Componentes& operator=(const Componentes&) = delete;

  std::string Log() const {
    std::string texto = LerArquivoTeste(raiz_.Caminho() + "/log.LOG");
    return texto == "<ausente>" ? "" : texto;
  }
  std::string Em(const char* arquivo) const { return pasta + "/" + arquivo; }
  void Acrescentar(const char* arquivo) const {
    std::FILE* f = std::fopen(Em(arquivo).c_str(), "ab");
    std::fputc('x', f);
    std::fclose(f);
  }
  void Substituir(const char* arquivo, const char* por) const {
    fs::copy_file(kProgramas + "/" + por, Em(arquivo), fs::copy_options::overwrite_existing);
  }

 private:
  PastaTemporaria raiz_{"componentes"};

 public:
  const std::string pasta = raiz_.Caminho() + "/programa";
  ComponentesEsperados esperados;
};

// The check of the built files themselves: the built-in values are theirs.
TEST(ComponentesInstalados, SaoOsArquivosConstruidos) {
  Componentes c;
  VersoesComponentes v;
  EXPECT_EQ(VerificarComponentes(c.pasta + "/", c.esperados, MomentoVerificacao::Partida, v), 0) << c.Log();
  EXPECT_EQ(c.Log(), "");
  EXPECT_EQ(v.zuvcheckfile, (std::array<std::string, 3>{"1", "16", "0"}));
  EXPECT_EQ(v.zuvcheck, (std::array<std::string, 3>{"10", "0", "6"}));
  EXPECT_EQ(v.zuvpack, (std::array<std::string, 3>{"5", "9", "0"}));
  const ComponentesEsperados instalados = ComponentesInstalados();
  EXPECT_EQ(instalados.zuvcheck.crc, Crc(kProgramas + "/" + kModuloZuvCheck));
  EXPECT_EQ(instalados.zuvpack.crc, Crc(kProgramas + "/" + kModuloZuvPack));
  EXPECT_EQ(instalados.zuvcheckfile.crc, Crc(kProgramas + "/" + kModuloZuvCheckFile));
}

TEST(CalcularCrcArquivo, CrcSemInversaoFinal) {
  PastaTemporaria p{"crc"};
  ASSERT_TRUE(EscreverArquivoTeste(p.Caminho() + "/a", "123456789"));
  std::uint32_t crc = 0;
  ASSERT_EQ(CalcularCrcArquivo(p.Caminho() + "/a", crc), LeituraCrc::Ok);
  EXPECT_EQ(crc, ~0xCBF43926u);  // the standard check value, not inverted
  EXPECT_EQ(CalcularCrcArquivo(p.Caminho() + "/b", crc), LeituraCrc::NaoEncontrado);
  EXPECT_EQ(CalcularCrcArquivo(p.Caminho(), crc), LeituraCrc::NaoEncontrado);
}

struct Caso {
  const char* nome;
  std::function<void(Componentes&)> preparar;
  // The message of each moment, from the component folder.
  std::function<std::string(const Componentes&)> partida;
  std::function<std::string(const Componentes&)> execucao;
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

std::string ConteudoZuvCheck(const Componentes& c, const char* codigo) {
  return std::string(codigo) + ": A " + c.Em(kModuloZuvCheck) +
         " tem conteúdo inválido! CRC calculado: " + Hexa(Crc(c.Em(kModuloZuvCheck))) +
         ", CRC esperado: " + Hexa(*c.esperados.zuvcheck.crc) + "\n";
}

const Caso kCasos[] = {
    {"ZuvCheckFileAusente", [](Componentes& c) { unlink(c.Em(kModuloZuvCheckFile).c_str()); },
     [](const Componentes& c) { return "E#C8118: Não encontrou arquivo " + c.Em(kModuloZuvCheckFile) + ".\n"; },
     [](const Componentes& c) { return "E#C8102: Não encontrou arquivo " + c.Em(kModuloZuvCheckFile) + ".\n"; }},
    {"ZuvCheckFileAlterada", [](Componentes& c) { c.Acrescentar(kModuloZuvCheckFile); },
     [](const Componentes& c) { return "E#C8120: A " + c.Em(kModuloZuvCheckFile) + " tem conteúdo inválido!\n"; },
     [](const Componentes& c) { return "E#C8104: A " + c.Em(kModuloZuvCheckFile) + " tem conteúdo inválido!\n"; }},
    {"ZuvCheckDeOutraVersao", [](Componentes& c) { c.Substituir(kModuloZuvCheck, kModuloZuvCheckFile); },
     [](const Componentes&) {
       return std::string("E#C8137: A versão da libzuvcheck.so está incorreta! Deveria ser 10.0.6.6 mas é 1.16.0.\n");
     },
     [](const Componentes&) {
       return std::string("E#C8142: A versão da libzuvcheck.so está incorreta! Deveria ser 10.0.6.6 mas é 1.16.0.\n");
     }},
    {"ZuvCheckAlterada", [](Componentes& c) { c.Acrescentar(kModuloZuvCheck); },
     [](const Componentes& c) { return ConteudoZuvCheck(c, "E#C8141"); },
     [](const Componentes& c) { return ConteudoZuvCheck(c, "E#C8146"); }},
    // A missing library fails in the version reader, with its own message.
    {"ZuvCheckAusente", [](Componentes& c) { unlink(c.Em(kModuloZuvCheck).c_str()); },
     [](const Componentes& c) { return c.Em(kModuloZuvCheck); },
     [](const Componentes& c) { return c.Em(kModuloZuvCheck); }},
    {"MunicipiosAusente", [](Componentes& c) { unlink(c.Em(kArquivoMunicipios).c_str()); },
     [](const Componentes& c) { return "E#C8150: Não encontrou arquivo " + c.Em(kArquivoMunicipios) + ".\n"; },
     [](const Componentes& c) { return "E#C8147: Não encontrou arquivo " + c.Em(kArquivoMunicipios) + ".\n"; }},
    {"MunicipiosAlterado", [](Componentes& c) { c.Acrescentar(kArquivoMunicipios); },
     [](const Componentes& c) {
       return "E#C8152: O arquivo " + c.Em(kArquivoMunicipios) + " tem conteúdo inválido!\n";
     },
     [](const Componentes& c) {
       return "E#C8149: O arquivo " + c.Em(kArquivoMunicipios) + " tem conteúdo inválido!\n";
     }},
    // With no value built in, no table is accepted.
    {"MunicipiosSemValor", [](Componentes& c) { c.esperados.municipios.crc.reset(); },
     [](const Componentes& c) {
       return "E#C8152: O arquivo " + c.Em(kArquivoMunicipios) + " tem conteúdo inválido!\n";
     },
     [](const Componentes& c) {
       return "E#C8149: O arquivo " + c.Em(kArquivoMunicipios) + " tem conteúdo inválido!\n";
     }},
    {"ZuvPackDeOutraVersao", [](Componentes& c) { c.Substituir(kModuloZuvPack, kModuloZuvCheck); },
     [](const Componentes&) {
       return std::string("E#C8121: A versão da libzuvpack.so está incorreta! Deveria ser 5.9.0.0 mas é 10.0.6.6.\n");
     },
     [](const Componentes&) {
       return std::string("E#C8105: A versão da libzuvpack.so está incorreta! Deveria ser 5.9.0.0 mas é 10.0.6.6.\n");
     }},
    {"ZuvPackAlterada", [](Componentes& c) { c.Acrescentar(kModuloZuvPack); },
     [](const Componentes& c) { return "E#C8125: A " + c.Em(kModuloZuvPack) + " tem conteúdo inválido!\n"; },
     [](const Componentes& c) { return "E#C8109: A " + c.Em(kModuloZuvPack) + " tem conteúdo inválido!\n"; }},
    {"ZuvPackAusente", [](Componentes& c) { unlink(c.Em(kModuloZuvPack).c_str()); },
     [](const Componentes& c) { return c.Em(kModuloZuvPack); },
     [](const Componentes& c) { return c.Em(kModuloZuvPack); }},
};

class ComponentesTest : public ::testing::TestWithParam<std::tuple<Caso, MomentoVerificacao>> {};

TEST_P(ComponentesTest, PrimeiraFalhaEncerraComSuaMensagem) {
  const auto& [caso, momento] = GetParam();
  Componentes c;
  caso.preparar(c);
  VersoesComponentes v;
  EXPECT_EQ(VerificarComponentes(c.pasta, c.esperados, momento, v), 1);
  const std::string log = c.Log();
  const std::string esperado = momento == MomentoVerificacao::Partida ? caso.partida(c) : caso.execucao(c);
  // The log holds Latin-1 with CR LF line ends.
  std::string sem_cr = log;
  std::erase(sem_cr, '\r');
  EXPECT_THAT(sem_cr, HasSubstr(esperado));
  // One message: the check stops at the first failure.
  std::size_t linhas = 0;
  for (std::size_t i = 0; (i = sem_cr.find("E#C", i)) != std::string::npos; ++i) ++linhas;
  EXPECT_EQ(linhas, 1u) << sem_cr;
}

INSTANTIATE_TEST_SUITE_P(Casos, ComponentesTest,
                         ::testing::Combine(::testing::ValuesIn(kCasos),
                                            ::testing::Values(MomentoVerificacao::Partida,
                                                              MomentoVerificacao::Execucao)),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param).nome) +
                                  (std::get<1>(i.param) == MomentoVerificacao::Partida ? "_Partida" : "_Execucao");
                         });

// The start-up check looks in the running program's folder: the tests folder
// holds no components.
TEST(VerificarDLLs, PastaDoProgramaEmExecucao) {
  PastaTemporaria raiz{"verificar_dlls"};
  ReiniciarLog();
  DefinirNomeArquivoLog(raiz.Caminho() + "/log");
  NivelLog = 0;
  EXPECT_EQ(VerificarDLLs(), 1);
  char caminho[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", caminho, sizeof caminho - 1), 0);
  const std::string pasta = fs::path(caminho).parent_path().string();
  EXPECT_THAT(LerArquivoTeste(raiz.Caminho() + "/log.LOG"),
              HasSubstr("E#C8118: Não encontrou arquivo " + pasta + "/" + kModuloZuvCheckFile + "."));
  ReiniciarLog();
}

}  // namespace
