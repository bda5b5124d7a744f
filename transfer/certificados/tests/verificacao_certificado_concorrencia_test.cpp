// SalvarCRL_URIs from several threads at once: one list, nothing lost or
// doubled, one extension file per authority.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "transfer/certificados/tests/certificados_ajuda.h"
#include "transfer/certificados/verificacao_certificado.h"

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 6;
constexpr int kRepeticoes = 3;

struct Peer {
  std::string subject, issuer, pem, extensoes;
};

// The subject and issuer are written by hand in the one-line form rather than taken from the
// certificate, so peer 3 has the authority "AC 3". SalvarCRL_URIs takes that name from the issuer,
// and it decides both the list entries and the extension file.
Peer FazerPeer(int n) {
  PedidoCertificado pedido = PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste);
  pedido.chave = TipoChaveFabrica::EcP256;
  pedido.uris_crl = {"http://lcr.example/" + std::to_string(n) + "a.crl",
                     "http://lcr.example/" + std::to_string(n) + "b.crl"};
  CertificadoFabricado c = Fabrica().Emitir(pedido);
  Peer p;
  p.subject = "/C=BR/CN=PEER " + std::to_string(n);
  p.issuer = "/C=BR/O=ICP-Brasil/CN=AC " + std::to_string(n);
  p.pem = c.PemCertificado();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  X509V3_extensions_print(bio.get(), nullptr, X509_get0_extensions(c.certificado.get()), 0, 0);
  char* dados = nullptr;
  // The BIO owns the memory behind dados, so the text is copied before the BIO is freed on return.
  long tamanho = BIO_get_mem_data(bio.get(), &dados);
  p.extensoes.assign(dados, static_cast<std::size_t>(tamanho));
  return p;
}

class CrlConcorrenciaTeste : public CertificadosTeste {};

TEST_F(CrlConcorrenciaTeste, VariasThreadsUmaLista) {
  fs::create_directories(Caminho("bin"));
  fs::create_directories(Caminho("ssl/crl-X509v3_extensions"));
  // The list goes to "bin/../ssl", so bin has to exist for the path to resolve.
  DefinirPastaListaCRL(Caminho("bin"));
  ReiniciarListaURIsCRL();
  std::vector<Peer> peers;
  for (int i = 0; i < kThreads; ++i) peers.push_back(FazerPeer(i));

  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&peers, i] {
      for (int r = 0; r < kRepeticoes; ++r) {
        for (int j = 0; j < kThreads; ++j) {
          // Each thread starts at a different peer: thread 2 saves 2, 3, 4, 5, 0, 1. With three
          // rounds, each peer is saved 18 times, and the first saves compete for the list.
          const Peer& p = peers[static_cast<std::size_t>((i + j) % kThreads)];
          SalvarCRL_URIs(p.subject.c_str(), p.issuer.c_str(), p.pem.c_str(), p.extensoes.c_str());
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::string lista = LerArquivoTeste(Caminho("ssl/ListaURIsCRL.txt"));
  std::vector<std::string> entradas;
  std::istringstream linhas(lista);
  for (std::string linha; std::getline(linhas, linha);) {
    if (!linha.empty() && linha[0] != '#') entradas.push_back(linha);
  }
  std::vector<std::string> esperadas;
  for (int i = 0; i < kThreads; ++i) {
    std::string n = std::to_string(i);
    // The file has CR LF ends and getline drops only the LF, so the CR is still part of each
    // entry.
    esperadas.push_back("1|AC " + n + "|http://lcr.example/" + n + "a.crl\r");
    esperadas.push_back("2|AC " + n + "|http://lcr.example/" + n + "b.crl\r");
  }
  // The order of the entries depends on which thread came first, so both sides are sorted.
  std::sort(entradas.begin(), entradas.end());
  std::sort(esperadas.begin(), esperadas.end());
  EXPECT_EQ(entradas, esperadas);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_TRUE(ExisteCaminho(Caminho("ssl/crl-X509v3_extensions/AC " + std::to_string(i) + ".txt")));
  }
  EXPECT_FALSE(ExisteCaminho(Caminho("ssl/ListaURIsCRL.temp")));
  // The list and the folder are process-wide state; later tests must not inherit them.
  ReiniciarListaURIsCRL();
  DefinirPastaListaCRL({});
}

}  // namespace
