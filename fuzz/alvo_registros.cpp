// The readers of scrambled record files (parameter file, receipts, agenda
// files). The first byte picks the reader and the buffer it reads into; the
// rest is the file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/ambiente_fuzz.h"
#include "support/arquivo_cripto.h"
#include "support/leitor_cripto_rebobinavel.h"
#include "tools/zuvreceipt/zuvreceipt.h"

namespace {

std::string g_pasta;
std::FILE* g_nulo = nullptr;

constexpr int kMaxRegistros = 4096;  // a file of the input's size holds fewer

int TamanhoBuffer(std::uint8_t escolha) {
  static constexpr int kTamanhos[] = {1, 2, 11, 200, 256, 10000};
  return kTamanhos[(escolha >> 3) % std::size(kTamanhos)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (g_pasta.empty()) {
    g_pasta = PastaDoAlvo("registros");
    g_nulo = std::fopen("/dev/null", "w");
    DefinirProvedorNumeroSerie([](std::uint32_t& serie, std::string&) {
      serie = 0x12345678u;
      return 0;
    });
  }
  if (tamanho == 0) return 0;
  const std::uint8_t escolha = dados[0];
  const std::string arquivo = g_pasta + "/registros.RCB";
  if (!GravarArquivoFuzz(arquivo, std::string_view(reinterpret_cast<const char*>(dados) + 1, tamanho - 1))) {
    return 0;
  }
  const int tam = TamanhoBuffer(escolha);
  std::vector<char> buffer(static_cast<std::size_t>(tam));
  std::string msg;
  int comprimento = 0;
  switch (escolha % 6) {
    case 0: {
      LeitorCripto leitor;
      if (leitor.Abrir(arquivo, msg) != 0) break;
      for (int i = 0; i < kMaxRegistros && leitor.Ler(buffer.data(), tam, msg, comprimento) == 0; ++i) {
      }
      break;
    }
    case 1: {
      LeitorCripto leitor;
      if (leitor.Abrir(arquivo, msg) != 0) break;
      char hexa[33];
      for (int i = 0; i < kMaxRegistros && leitor.LerEx(buffer.data(), tam, msg, comprimento,
                                                        (escolha & 64) ? hexa : nullptr) >= 0;
           ++i) {
      }
      break;
    }
    case 2: {
      LeitorCripto leitor;
      if (leitor.Abrir(arquivo, msg) != 0) break;
      for (int i = 0; i < kMaxRegistros && leitor.LerAgenda(buffer.data(), tam, msg, comprimento) != -1; ++i) {
      }
      break;
    }
    case 3: {
      LeitorCriptoRebobinavel leitor;
      if (leitor.Abrir(arquivo, msg) != 0) break;
      for (int passada = 0; passada < 2; ++passada) {
        for (int i = 0; i < kMaxRegistros && leitor.Ler(buffer.data(), tam, msg, comprimento) == 0; ++i) {
        }
        if (!leitor.Aberto() || leitor.Rebobinar(msg) != 0) break;
      }
      break;
    }
    case 4: {  // the exports over the process's reader
      char mensagem[400];
      if (AbrirArquivoCripto(arquivo.c_str(), mensagem, sizeof mensagem) != 0) break;
      for (int i = 0; i < kMaxRegistros &&
                      LerArquivoCripto(buffer.data(), tam, mensagem, sizeof mensagem, &comprimento) == 0;
           ++i) {
      }
      FecharArquivoCripto();
      break;
    }
    default: {  // zuvreceipt printing the file
      std::string programa = "zuvreceipt";
      std::string opcao = "-e";
      std::string nome = arquivo;
      char* argv[] = {programa.data(), opcao.data(), nome.data(), nullptr};
      ExecutarZuvReceipt(3, argv, g_nulo, g_nulo);
      FecharArquivoCripto();
    }
  }
  return 0;
}
