// Exchanges on rows 0, 1 and 1199 at once against one double: each row's
// slot, tables and files are its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cliente_ajuda.h"

namespace {

using namespace cliente;

using ClienteParalelo = ClienteTest;

TEST_F(ClienteParalelo, TresLinhasContraUmServidor) {
  Iniciar("", 3);
  // kMaxSessoes - 1 is the highest row the client accepts, so the three rows cover both ends of
  // the range.
  const std::vector<int> linhas = {0, 1, kMaxSessoes - 1};
  std::vector<std::string> pastas;
  for (int linha : linhas) {
    const std::string pasta = base_ + "/linha" + std::to_string(linha);
    std::filesystem::create_directories(pasta);
    // The remainder keeps the number to one digit: row 1199 gives DOC00009.zip. The names need not
    // be unique, because each row has its own folder.
    const std::string arquivo = pasta + "/DOC0000" + std::to_string(linha % 10) + ".zip";
    // The sizes 25000, 25001 and 26199 differ by row. The temporary stream closes at the end of
    // the statement, so the bytes are on file before the signature is made.
    std::ofstream(arquivo, std::ios::binary) << Conteudo(25000 + static_cast<std::size_t>(linha));
    char msg[512];
    ASSERT_EQ(CriarAssinaturaArquivo(arquivo.c_str(), msg, sizeof msg), 0) << msg;
    pastas.push_back(pasta);
  }
  // Both vectors get their final size before a thread starts, so references to their elements stay
  // valid and a thread writes just its own element. The -1 marks a row that never finished.
  std::vector<int> resultados(linhas.size(), -1);
  std::vector<SessaoTransmissao> sessoes(linhas.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    // i is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      SessaoTransmissao& s = sessoes[i];
      s.uf = kUF;
      s.documento = "TEF";
      s.indice_doc_vorn = 0;
      s.tipo = kSessaoTransmissaoArquivo;
      char recebido[kTamBufferRecebido];
      const std::string arquivo = "DOC0000" + std::to_string(linhas[i] % 10) + ".zip";
      resultados[i] = m_qmb_clnt("127.0.0.1", kUF, kSenha, "", "", pastas[i].c_str(), arquivo.c_str(),
                                 recebido, linhas[i], &s);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    SCOPED_TRACE(linhas[i]);
    EXPECT_EQ(resultados[i], 0);
    EXPECT_EQ(LerArquivo(pastas[i] + "/" + kReciboPadrao), kReciboClaro);
    EXPECT_EQ(TemAlarme(linhas[i]), 0);
    EXPECT_EQ(TemEvento(linhas[i]), 0);
    EXPECT_EQ(SlotDaLinha(linhas[i])->socket, -1);
  }
  const ResultadoProcesso& fim = servidor_.Aguardar();
  EXPECT_EQ(fim.status, 0) << fim.erros;
}

}  // namespace
