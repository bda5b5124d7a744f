// Message boxes: standard error in UTF-8 and one event under the box's title.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/caixa_mensagem.h"
#include "platform/eventos.h"
#include "testing/pasta_temporaria.h"

namespace {

// One recorded call. The type and the id are filled in for "P"; the other two kinds keep the
// defaults.
struct Chamada {
  std::string qual;  // "R", "P" or "L"
  std::string texto;
  TipoEvento tipo = TipoEvento::Erro;
  std::uint32_t id = 0;
};

// Records the calls in the order they arrive, so that tests can check the sequence register,
// report, release. Setting erro_registrar makes the registration fail; the other two calls
// succeed.
class GravadorEventos final : public DestinoEventos {
 public:
  int Registrar(const std::string& fonte) override {
    chamadas.push_back({"R", fonte});
    return erro_registrar;
  }
  int Reportar(TipoEvento tipo, std::uint32_t id, const std::string& texto) override {
    chamadas.push_back({"P", texto, tipo, id});
    return 0;
  }
  int Liberar() override {
    chamadas.push_back({"L", ""});
    return 0;
  }
  std::vector<Chamada> chamadas;
  int erro_registrar = 0;
};

// Standard error into a file for the duration of one call.
std::string CapturarErroPadrao(const std::function<void()>& f) {
  std::string modelo = ModeloTemporario("zuv_caixa_XXXXXX");
  int fd = mkstemp(modelo.data());
  EXPECT_GE(fd, 0);
  // With its name removed, the file lives as long as its descriptor and leaves nothing to clean
  // up.
  unlink(modelo.c_str());
  // Keeps the real standard error, which the second dup2 puts back after the call.
  int salvo = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  f();
  dup2(salvo, STDERR_FILENO);
  close(salvo);
  std::string lido;
  char buf[4096];
  // Both descriptors share one file offset, which the writes left at the end; without going back
  // to 0 nothing would be read.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) lido.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return lido;
}

class Caixa : public ::testing::Test {
 protected:
  // The installed pointer refers to a member of this fixture, so TearDown withdraws it before the
  // fixture is destroyed.
  void SetUp() override { DefinirDestinoEventos(&eventos_); }
  void TearDown() override { DefinirDestinoEventos(nullptr); }
  GravadorEventos eventos_;
};

struct CasoCaixa {
  std::string texto;  // Latin-1
  TipoCaixa tipo;
  std::string erro_padrao;  // UTF-8
  TipoEvento evento;
};

TEST_F(Caixa, WritesUtf8ToStandardErrorAndReportsTheLatin1Text) {
  // A line break is added when the text does not end in one: the first text gains it, the second
  // keeps its two, and the empty text becomes a lone one. Byte e7 becomes c3 a7 on standard error,
  // while the event keeps the Latin-1 byte.
  const CasoCaixa casos[] = {
      {"Faltou informar a sigla da UF!", TipoCaixa::Exclamacao, "Faltou informar a sigla da UF!\n",
       TipoEvento::Aviso},
      {"Instalar o servi\xe7o\n\n", TipoCaixa::Ok, "Instalar o servi\xc3\xa7o\n\n", TipoEvento::Informacao},
      {"", TipoCaixa::Ok, "\n", TipoEvento::Informacao},
  };
  for (const auto& c : casos) {
    // Cleared for each case, since exactly three calls are expected per box.
    eventos_.chamadas.clear();
    std::string saida = CapturarErroPadrao([&] { MostrarCaixaMensagem("zuvsend", c.texto, c.tipo); });
    EXPECT_EQ(saida, c.erro_padrao);
    ASSERT_EQ(eventos_.chamadas.size(), 3u);
    EXPECT_EQ(eventos_.chamadas[0].qual, "R");
    EXPECT_EQ(eventos_.chamadas[0].texto, "zuvsend");
    EXPECT_EQ(eventos_.chamadas[1].qual, "P");
    EXPECT_EQ(eventos_.chamadas[1].texto, c.texto);
    EXPECT_EQ(eventos_.chamadas[1].tipo, c.evento);
    EXPECT_EQ(eventos_.chamadas[1].id, kIdMensagemEvento);
    EXPECT_EQ(eventos_.chamadas[2].qual, "L");
  }
}

TEST_F(Caixa, AnEventDestinationThatCannotRegisterStillLeavesTheText) {
  // Any nonzero result from the recorder's Registrar stands for a refusal here; the box's text
  // must still be written.
  eventos_.erro_registrar = 120;
  std::string saida = CapturarErroPadrao([] { MostrarCaixaMensagem("t", "x", TipoCaixa::Exclamacao); });
  EXPECT_EQ(saida, "x\n");
  ASSERT_EQ(eventos_.chamadas.size(), 1u);  // no report and no release after a refused registration
}

// Joins what it was given into one string, so a single comparison covers title, text and type.
class Exibidor final : public ExibidorCaixas {
 public:
  void Mostrar(const std::string& titulo, const std::string& texto, TipoCaixa tipo) override {
    visto = titulo + "|" + texto + "|" + (tipo == TipoCaixa::Ok ? "ok" : "!");
  }
  std::string visto;
};

TEST_F(Caixa, AnInstalledExhibitorTakesTheBoxInstead) {
  Exibidor e;
  DefinirExibidorCaixas(&e);
  std::string saida = CapturarErroPadrao([] { MostrarCaixaMensagem("t", "x", TipoCaixa::Ok); });
  // Withdrawn before e goes out of scope, and so that later boxes reach standard error again.
  DefinirExibidorCaixas(nullptr);
  EXPECT_EQ(e.visto, "t|x|ok");
  EXPECT_EQ(saida, "");
  EXPECT_TRUE(eventos_.chamadas.empty());
}

}  // namespace
