/*
 * Exercises the command-line option scanner. Rodar builds an argument vector, calls ObterOpcao on
 * a fresh state until it returns -1, and gathers the results, the final index and the captured
 * standard error for the tests to compare. The last test uses the overload that keeps its state in
 * the process-wide EstadoOpcoes.
 */
#include "support/opcoes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/tests/log_ajuda.h"
#include "testing/pasta_temporaria.h"

namespace {

// Runs ObterOpcao over the arguments, collecting (result, argument) pairs and
// what reached standard error.
struct Rodada {
  std::vector<std::pair<int, std::string>> lidas;
  std::string erros;
  int indice_final = 0;
};

Rodada Rodar(std::vector<std::string> args, const char* letras, bool avisar = true) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must not be changed or resized while argv is
  // in use.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  EstadoOpcao estado;
  estado.AvisarErroOpcao = avisar;
  Rodada rodada;
  std::string modelo = ModeloTemporario("zuvopcoes_XXXXXX");
  const int fd = mkstemp(modelo.data());
  close(fd);
  {
    CapturaErroPadrao captura(modelo);
    // The limit of 20 calls ends the test even if the scanner never reports the end.
    for (int i = 0; i < 20; ++i) {
      const int r = ObterOpcao(estado, static_cast<int>(args.size()), argv.data(), letras);
      if (r == -1) break;
      // The marker keeps a null argument apart from an empty one.
      rodada.lidas.emplace_back(r, estado.ArgumentoOpcao != nullptr ? estado.ArgumentoOpcao : "<none>");
    }
    // The text is taken while the capture is still alive; the file is removed only after the block
    // ends.
    rodada.erros = captura.Texto();
  }
  unlink(modelo.c_str());
  rodada.indice_final = estado.IndiceArgumento;
  return rodada;
}

using Lidas = std::vector<std::pair<int, std::string>>;

TEST(ObterOpcao, LetraComArgumento) {
  Rodada r = Rodar({"prog", "-e", "arquivo.txt", "resto"}, "e:?");
  EXPECT_EQ(r.lidas, (Lidas{{'e', "arquivo.txt"}}));
  // Index 3 is "resto": the switch and its separate argument used up positions 1 and 2.
  EXPECT_EQ(r.indice_final, 3);
  EXPECT_EQ(r.erros, "");
  r = Rodar({"prog", "-earquivo"}, "e:?");
  EXPECT_EQ(r.lidas, (Lidas{{'e', "arquivo"}}));
}

TEST(ObterOpcao, FaltaArgumento) {
  Rodada r = Rodar({"prog", "-e"}, "e:?");
  // A missing argument gives 0, the same result as an unknown letter; only the message differs.
  EXPECT_EQ(r.lidas, (Lidas{{0, "<none>"}}));
  EXPECT_EQ(r.erros, "prog: option requires an argument -- e\n");
}

TEST(ObterOpcao, LetraDesconhecidaEInterrogacao) {
  Rodada r = Rodar({"prog", "-x", "-?"}, "e:?");
  EXPECT_EQ(r.lidas, (Lidas{{0, "<none>"}, {'?', "<none>"}}));
  EXPECT_EQ(r.erros, "prog: illegal option -- x\n");
  // Without ? among the letters the result is still '?', but now with a message.
  r = Rodar({"prog", "-?"}, "e:");
  EXPECT_EQ(r.lidas, (Lidas{{'?', "<none>"}}));
  EXPECT_EQ(r.erros, "prog: illegal option -- ?\n");
  r = Rodar({"prog", "-x"}, "e:", false);
  EXPECT_EQ(r.erros, "");
}

TEST(ObterOpcao, VariasLetrasMaisEFimDasOpcoes) {
  Rodada r = Rodar({"prog", "-ab", "+texto", "--", "-a"}, "ab");
  EXPECT_EQ(r.lidas, (Lidas{{'a', "<none>"}, {'b', "<none>"}, {'+', "texto"}}));
  // The "--" at index 3 is consumed, so the index rests on the "-a" that is left unread.
  EXPECT_EQ(r.indice_final, 4);
  r = Rodar({"prog", "/caminho/absoluto", "-a"}, "a");
  EXPECT_TRUE(r.lidas.empty());
  EXPECT_EQ(r.indice_final, 1);
  r = Rodar({"prog", "-", "-a"}, "a");
  EXPECT_TRUE(r.lidas.empty());
  r = Rodar({"-a"}, "a");  // the program path is never a switch
  EXPECT_TRUE(r.lidas.empty());
}

TEST(ObterOpcao, EstadoDoProcesso) {
  std::string a0 = "prog", a1 = "-a";
  char* argv[] = {a0.data(), a1.data(), nullptr};
  // This state is shared by the whole process, so it is reset before the calls and again
  // afterwards for other tests.
  EstadoOpcoes = EstadoOpcao{};
  EXPECT_EQ(ObterOpcao(2, argv, "a"), 'a');
  EXPECT_EQ(EstadoOpcoes.OpcaoLida, 'a');
  EXPECT_EQ(ObterOpcao(2, argv, "a"), -1);
  EstadoOpcoes = EstadoOpcao{};
}

}  // namespace
