// The reader that reads and hashes on its own thread, against the one that
// reads in the caller's: the same pieces in the same order, and the hash of
// the pieces taken so far, wherever the caller stops.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/pasta_temporaria.h"
#include "validator/leitor_linhas.h"
#include "validator/leitor_paralelo.h"

namespace {

std::string Sha256(std::string_view dados) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(dados.data(), dados.size(), d, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(d), n);
}

std::vector<std::string> PecasDeReferencia(const std::string& caminho, std::size_t maximo) {
  const int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::string> pecas;
  LeitorLinhas leitor(fd, maximo, 64);
  std::string_view p;
  while (leitor.Proxima(p)) pecas.emplace_back(p);
  close(fd);
  return pecas;
}

struct Caso {
  const char* nome;
  std::string conteudo;
};

std::string Repetir(std::string_view linha, int vezes) {
  std::string s;
  for (int i = 0; i < vezes; ++i) s += linha;
  return s;
}

std::vector<Caso> Casos() {
  std::string variadas;
  for (int i = 0; i < 300; ++i) variadas += std::string(static_cast<std::size_t>(i % 23), static_cast<char>('a' + i % 26)) + "\r\n";
  return {
      {"vazio", ""},
      {"uma_linha_sem_lf", "|0000|abc|"},
      {"linhas_curtas", Repetir("|1|\r\n", 100)},
      {"tamanhos_variados", variadas},
      {"linha_maior_que_o_maximo", std::string(50, 'x') + "\n" + std::string(7, 'y') + "\n" + std::string(200, 'z')},
      {"bytes_zero", std::string("a\0b\n\0\0\n\n\n", 9) + std::string(40, '\0')},
      {"so_lf", std::string(100, '\n')},
  };
}

// What the preparation threads saw: each slot's pieces, as text.
// Each lote's preparer is one of the threads (0 to the count less one) or
// the caller's (the count).
struct Preparadas {
  Preparadas(std::size_t vagas, std::size_t trabalhadores)
      : porVaga(vagas), trabalhadores(trabalhadores) {}
  LeitorParalelo::Preparacao Funcao() {
    return [this](std::size_t trabalhador, std::size_t vaga, const char* dados, const LeitorParalelo::Peca* pecas,
                  std::size_t qtd) {
      EXPECT_LE(trabalhador, trabalhadores);
      std::vector<std::string>& v = porVaga[vaga];
      v.clear();
      for (std::size_t i = 0; i < qtd; ++i) v.emplace_back(dados + pecas[i].Inicio, pecas[i].Tamanho);
    };
  }
  std::vector<std::vector<std::string>> porVaga;
  std::size_t trabalhadores;
};

class LeitorParaleloCasos
    : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> {};

void ConferirCasos(std::size_t maximo, std::size_t bloco, std::size_t qtd, std::size_t trabalhadores,
                   const std::vector<Caso>& casos) {
  PastaTemporaria pasta("leitor_paralelo");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string caminho = pasta.Caminho() + "/" + c.nome;
    ASSERT_TRUE(EscreverArquivoTeste(caminho, c.conteudo));
    const std::vector<std::string> esperadas = PecasDeReferencia(caminho, maximo);
    // Stopping after k pieces, for every k: the hash is that of those pieces.
    for (std::size_t parada = 0; parada <= esperadas.size(); parada += 1 + esperadas.size() / 40) {
      const int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      std::string lido;
      {
        LeitorParalelo leitor(fd, maximo, bloco, qtd);
        Preparadas preparadas(leitor.QtdVagas(), trabalhadores);
        if (trabalhadores > 0) leitor.DefinirPreparacao(trabalhadores, preparadas.Funcao());
        ASSERT_TRUE(leitor.PrepararHash());
        leitor.Iniciar();
        EXPECT_EQ(leitor.Trabalhadores(), trabalhadores);
        std::string_view p;
        std::size_t i = 0;
        while (i < parada && leitor.Proxima(p)) {
          ASSERT_LT(i, esperadas.size());
          ASSERT_EQ(std::string(p), esperadas[i]) << "peça " << i;
          std::size_t vaga = 0, indice = 0;
          ASSERT_EQ(leitor.Preparada(vaga, indice), trabalhadores > 0);
          if (trabalhadores > 0) {
            ASSERT_LT(indice, preparadas.porVaga[vaga].size());
            EXPECT_EQ(preparadas.porVaga[vaga][indice], esperadas[i]) << "peça " << i;
          }
          lido += p;
          ++i;
        }
        ASSERT_EQ(i, parada);
        if (parada == esperadas.size()) {
          EXPECT_FALSE(leitor.Proxima(p));
          EXPECT_EQ(leitor.Erro(), 0);
          EXPECT_FALSE(leitor.ErroHash());
        }
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        ASSERT_TRUE(leitor.Digesto(d, n));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), n), Sha256(lido)) << "após " << parada << " peças";
      }
      close(fd);
    }
  }
}

TEST_P(LeitorParaleloCasos, MesmasPecasEHashDoQueFoiLido) {
  const auto [maximo, bloco, qtd, trabalhadores] = GetParam();
  ConferirCasos(maximo, bloco, qtd, trabalhadores, Casos());
}

// The validator's own sizes (9999-byte pieces, 64 KB blocks, 4 slots) and
// small ones, where every piece crosses blocks; without preparation threads
// and with them (the slots' results are read while later lotes are prepared).
std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> Tamanhos() {
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> v;
  for (const std::size_t trabalhadores : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    v.emplace_back(9999, 64 * 1024, 4, trabalhadores);
    v.emplace_back(9, 16, 2, trabalhadores);
    v.emplace_back(9, 1, 3, trabalhadores);
    v.emplace_back(30, 7, 2, trabalhadores);
    v.emplace_back(4, 64, 5, trabalhadores);
  }
  return v;
}
INSTANTIATE_TEST_SUITE_P(Tamanhos, LeitorParaleloCasos, ::testing::ValuesIn(Tamanhos()));

// Line feeds are found 64 bytes at a time: a line longer than the
// validator's maximum, line feeds on both sides of the 64-byte boundaries,
// runs without one longer than the maximum cut at it, in blocks larger than
// the search's step.
TEST(LeitorParalelo, PecasLongasENasFronteirasDaBusca) {
  std::string fronteiras;
  for (std::size_t n = 1; n <= 130; ++n) fronteiras += std::string(n, 'a') + "\n";
  const std::vector<Caso> casos = {
      {"linha_longa", std::string(10050, 'x') + "\r\n" + Repetir("|1115|abc|12|\r\n", 40) + std::string(20000, 'y')},
      {"fronteiras", fronteiras + std::string(63, 'b') + "\n\n" + std::string(64, 'c') + "\n"},
  };
  for (const std::size_t trabalhadores : {std::size_t{0}, std::size_t{2}}) {
    ConferirCasos(9999, 64 * 1024, 4, trabalhadores, casos);
    ConferirCasos(9999, 4096, 3, trabalhadores, casos);
    ConferirCasos(70, 1000, 3, trabalhadores, casos);
    ConferirCasos(64, 256, 2, trabalhadores, casos);
  }
}

TEST(LeitorParalelo, ArquivoGrandeEmMuitosBlocos) {
  PastaTemporaria pasta("leitor_paralelo");
  const std::string caminho = pasta.Caminho() + "/grande";
  std::string conteudo;
  for (int i = 0; i < 200000; ++i) conteudo += "|1115|" + std::to_string(i) + "|\r\n";
  ASSERT_TRUE(EscreverArquivoTeste(caminho, conteudo));
  const int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LeitorParalelo leitor(fd, 9999, 4096, 3);
  ASSERT_TRUE(leitor.PrepararHash());
  leitor.Iniciar();
  std::string lido;
  std::string_view p;
  while (leitor.Proxima(p)) lido += p;
  EXPECT_EQ(lido, conteudo);
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  ASSERT_TRUE(leitor.Digesto(d, n));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), n), Sha256(conteudo));
  close(fd);
}

TEST(LeitorParalelo, ErroDeLeituraDepoisDoQueFoiLido) {
  PastaTemporaria pasta("leitor_paralelo");
  const int fd = open(pasta.Caminho().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LeitorParalelo leitor(fd, 9999);
  ASSERT_TRUE(leitor.PrepararHash());
  leitor.Iniciar();
  std::string_view p;
  EXPECT_FALSE(leitor.Proxima(p));
  EXPECT_EQ(leitor.Erro(), EISDIR);
  EXPECT_FALSE(leitor.ErroHash());
  close(fd);
}

// A read that fails in the middle of the file (through this process's own
// memory, whose next page is not mapped): every whole line before it is
// given, with or without preparation threads, and then the error.
TEST(LeitorParalelo, ErroDeLeituraNoMeioDoArquivo) {
  const long pagina = sysconf(_SC_PAGESIZE);
  const auto tamanho = static_cast<std::size_t>(2 * pagina);
  void* mapa = mmap(nullptr, tamanho + static_cast<std::size_t>(pagina), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapa, MAP_FAILED);
  ASSERT_EQ(munmap(static_cast<char*>(mapa) + tamanho, static_cast<std::size_t>(pagina)), 0);
  const std::string linha = "|1115|0123456|\r\n";  // 16 bytes: the pages end at a line's end
  char* bytes = static_cast<char*>(mapa);
  for (std::size_t i = 0; i < tamanho; i += linha.size()) std::memcpy(bytes + i, linha.data(), linha.size());
  for (const std::size_t trabalhadores : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(trabalhadores);
    const int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(mapa)), SEEK_SET),
              static_cast<off_t>(reinterpret_cast<std::uintptr_t>(mapa)));
    Preparadas preparadas(3, trabalhadores);  // outlives the threads the reader stops, also when an assertion ends the test
    LeitorParalelo leitor(fd, 9999, 1000, 3);
    if (trabalhadores > 0) leitor.DefinirPreparacao(trabalhadores, preparadas.Funcao());
    ASSERT_TRUE(leitor.PrepararHash());
    leitor.Iniciar();
    std::string_view p;
    std::size_t n = 0;
    while (leitor.Proxima(p)) {
      ASSERT_EQ(p, linha);
      ++n;
    }
    EXPECT_EQ(n, tamanho / linha.size());
    EXPECT_EQ(leitor.Erro(), EIO);
    close(fd);
  }
  munmap(mapa, tamanho);
}

// Dropped before the end: the thread stops however far it had read, also
// while it sleeps on a full ring for half of it to be given back (the
// validator's ring of 10 slots), with preparation threads or without.
TEST(LeitorParalelo, AbandonadoNoMeio) {
  PastaTemporaria pasta("leitor_paralelo");
  const std::string caminho = pasta.Caminho() + "/meio";
  ASSERT_TRUE(EscreverArquivoTeste(caminho, Repetir("|0000|abc|\r\n", 50000)));
  for (const std::size_t vagas : {std::size_t{2}, std::size_t{10}}) {
    for (const std::size_t trabalhadores : {std::size_t{0}, std::size_t{3}}) {
      SCOPED_TRACE(testing::Message() << vagas << " slots, " << trabalhadores << " threads");
      const int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      {
        Preparadas preparadas(vagas, trabalhadores);  // outlives the threads the reader stops
        LeitorParalelo leitor(fd, 9999, 1024, vagas);
        if (trabalhadores > 0) leitor.DefinirPreparacao(trabalhadores, preparadas.Funcao());
        ASSERT_TRUE(leitor.PrepararHash());
        leitor.Iniciar();
        std::string_view p;
        ASSERT_TRUE(leitor.Proxima(p));
        EXPECT_EQ(p, "|0000|abc|\r\n");
      }
      close(fd);
    }
  }
}

// A caller slower than the reading thread, on the validator's ring: the
// thread refills half the ring at a time, and every piece is still the
// file's, in order, with the hash of the whole.
TEST(LeitorParalelo, AnelCheioDevolvidoAosPoucos) {
  PastaTemporaria pasta("leitor_paralelo");
  const std::string caminho = pasta.Caminho() + "/lento";
  std::vector<std::string> linhas;
  std::string conteudo;
  for (int i = 0; i < 20000; ++i) conteudo += linhas.emplace_back("|1115|" + std::to_string(i * 7919) + "|\r\n");
  ASSERT_TRUE(EscreverArquivoTeste(caminho, conteudo));
  for (const std::size_t trabalhadores : {std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE(trabalhadores);
    const int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Preparadas preparadas(10, trabalhadores);
    LeitorParalelo leitor(fd, 9999, 256, 10);
    if (trabalhadores > 0) leitor.DefinirPreparacao(trabalhadores, preparadas.Funcao());
    ASSERT_TRUE(leitor.PrepararHash());
    leitor.Iniciar();
    std::string_view p;
    std::size_t n = 0;
    while (leitor.Proxima(p)) {
      ASSERT_LT(n, linhas.size());
      ASSERT_EQ(p, linhas[n]);
      if (trabalhadores > 0) {
        std::size_t vaga = 0, indice = 0;
        ASSERT_TRUE(leitor.Preparada(vaga, indice));
        ASSERT_EQ(preparadas.porVaga[vaga].at(indice), linhas[n]);
      }
      // Now and then the caller lets the thread fill the ring.
      if (++n % 500 == 0) std::this_thread::yield();
    }
    EXPECT_EQ(n, linhas.size());
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int m = 0;
    ASSERT_TRUE(leitor.Digesto(d, m));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), m), Sha256(conteudo));
    close(fd);
  }
}

// The scheduling policy of each thread of this process, by its id, from the
// 41st field of its stat line (the fields after the name's ')').
std::map<std::string, int> PoliticasDasThreads() {
  std::map<std::string, int> politicas;
  DIR* pasta = opendir("/proc/self/task");
  if (pasta == nullptr) return politicas;
  while (const dirent* d = readdir(pasta)) {
    const std::string tid = d->d_name;
    if (tid == "." || tid == "..") continue;
    std::ifstream stat("/proc/self/task/" + tid + "/stat");
    std::string linha;
    std::getline(stat, linha);
    std::istringstream campos(linha.substr(linha.rfind(')') + 2));
    std::string campo;
    for (int i = 3; i <= 41 && campos >> campo; ++i) {
    }
    politicas[tid] = std::stoi(campo);
  }
  closedir(pasta);
  return politicas;
}

// The reading and preparation threads work ahead for the caller: marked so
// that their wake-ups never take its core. The caller keeps its own policy,
// also for the lotes it prepares itself.
TEST(LeitorParalelo, ThreadsDeApoioNaoTomamONucleoDoChamador) {
  PastaTemporaria pasta("leitor_paralelo");
  const std::string caminho = pasta.Caminho() + "/apoio";
  ASSERT_TRUE(EscreverArquivoTeste(caminho, Repetir("|1115|abc|\r\n", 20000)));
  const int politica_chamador = sched_getscheduler(0);
  constexpr std::size_t kTrabalhadores = 2;
  // The policies the caller's own lotes were prepared under (a thread may
  // take its first lote before its maker marks it: only these are looked at).
  std::set<int> do_chamador;
  const int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    LeitorParalelo leitor(fd, 9999, 256, 4);
    leitor.DefinirPreparacao(kTrabalhadores, [&](std::size_t trabalhador, std::size_t, const char*,
                                                 const LeitorParalelo::Peca*, std::size_t) {
      if (trabalhador == kTrabalhadores) do_chamador.insert(sched_getscheduler(0));
    });
    ASSERT_TRUE(leitor.PrepararHash());
    // A sanitizer starts a thread of its own with the process's first.
    std::thread([] {}).join();
    const std::map<std::string, int> antes = PoliticasDasThreads();
    leitor.Iniciar();
    std::string_view p;
    ASSERT_TRUE(leitor.Proxima(p));
    // The ring is far smaller than the file: the reading thread is still there.
    std::size_t novas = 0;
    for (const auto& [tid, politica] : PoliticasDasThreads()) {
      if (antes.count(tid) != 0) continue;
      ++novas;
      EXPECT_EQ(politica, SCHED_BATCH) << "thread " << tid;
    }
    EXPECT_EQ(novas, kTrabalhadores + 1);
    while (leitor.Proxima(p)) {
    }
  }
  close(fd);
  EXPECT_EQ(sched_getscheduler(0), politica_chamador);
  for (const int politica : do_chamador) EXPECT_EQ(politica, politica_chamador);
}

}  // namespace
