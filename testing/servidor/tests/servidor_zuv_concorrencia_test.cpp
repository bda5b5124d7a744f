// Several clients at once against one double: one thread per connection on
// both sides, each with its own file and its own script block.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/servidor/tests/cliente_teste.h"
#include "testing/servidor_zuv_teste.h"
#include "testing/pasta_temporaria.h"

namespace {

// Runs three clients in parallel against one double whose script echoes each file back. Each
// thread has its own name, content and result slot, so a mix-up between connections shows as a
// wrong echo. The threads are joined before results are read, and the double's exit is awaited
// before its saved files are compared.
TEST(ServidorZuvConcorrencia, TresConexoesEmParalelo) {
  std::string modelo = ModeloTemporario("zuvservidor_XXXXXX");
  ASSERT_NE(mkdtemp(modelo.data()), nullptr);
  std::string pasta = modelo;
  constexpr int kConexoes = 3;
  {
    ServidorZuvTeste servidor;
    OpcoesServidorZuv o;
    o.pasta = pasta;
    o.conexoes = kConexoes;
    o.texto_roteiro = "resposta eco\n";
    std::string erro;
    ASSERT_TRUE(servidor.Iniciar(o, erro)) << erro;

    std::vector<std::string> conteudos;
    // Letter and length both differ: 30000 times a, 30001 times b, 30002 times c. The last two
    // need a fourth, short piece.
    for (int i = 0; i < kConexoes; ++i) conteudos.push_back(std::string(30000 + i, static_cast<char>('a' + i)));
    std::vector<ResultadoCliente> resultados(kConexoes);
    std::vector<std::thread> clientes;
    for (int i = 0; i < kConexoes; ++i) {
      clientes.emplace_back([&, i] {
        resultados[i] = ExecutarCliente(servidor.Porta(), "DOC" + std::to_string(i) + ".zip", conteudos[i],
                                        o.uf, o.senha);
      });
    }
    for (auto& t : clientes) t.join();
    for (int i = 0; i < kConexoes; ++i) {
      EXPECT_TRUE(resultados[i].completo);
      EXPECT_EQ(resultados[i].recebido, conteudos[i]);  // each connection echoes its own file
    }
    const ResultadoProcesso& fim = servidor.Aguardar();
    EXPECT_EQ(fim.status, 0) << fim.erros;
    std::set<std::string> recebidos;
    // Connection numbers need not match client indices when threads race, so the files are
    // compared as a set.
    for (int n = 1; n <= kConexoes; ++n) recebidos.insert(servidor.Recebido(n));
    EXPECT_EQ(recebidos, std::set<std::string>(conteudos.begin(), conteudos.end()));
  }
  std::filesystem::remove_all(pasta);
}

}  // namespace
