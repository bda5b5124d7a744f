/*
 * Drives the counter reader over a made-up proc tree with a clock the tests set, so percentages,
 * times and peaks can be checked exactly. The fixture writes a base set of figures; a test changes
 * a copy, writes it again, moves agora_ if time matters, and reads once more. A reader's first
 * good reading only primes it, which is why the tests read before they check anything. Log lines
 * are checked in the file on disk, and one last test reads the real /proc.
 */
#include "support/contadores_processo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "support/log.h"
#include "testing/arvore_proc.h"
#include "testing/pasta_temporaria.h"

namespace {

// Ticks per second handed to the reader: 400 ticks spent over 4 s of uptime make 100 %.
constexpr long kTicks = 100;
// 14/11/2023 22:13:20 UTC
constexpr std::int64_t kInicio = 1700000000;

class ContadoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The time zone is fixed because DataHoraLeitura is built from local time; its expected digits
    // hold only in UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    ReiniciarLog();
    DefinirNomeArquivoLog(pasta_ + "/log");
    NivelLog = 3;
    arvore_ = std::make_unique<ArvoreProc>(pasta_);
    arvore_->Programa("/opt/zuv/zuvsend.bin");
    base_.utime = 1000;
    base_.stime = 500;
    base_.inicio = 100 * kTicks;  // started 100 s after boot
    // Anonymous and swapped memory add up to the private figure: 4000 + 96 = 4096 kB, the number
    // most checks below look for.
    base_.rss_anon_kb = 4000;
    base_.vm_swap_kb = 96;
    base_.vm_size_kb = 200000;
    base_.vm_rss_kb = 9000;
    base_.threads = 6;
    base_.descritores = 9;
    // Elapsed time is uptime less start: 1000 s - 100 s = 900 s for the base figures.
    base_.uptime = 1000.0;
    arvore_->Escrever(base_);
  }
  void TearDown() override {
    ReiniciarLog();
    arvore_.reset();
  }

  // The clock lambda reads agora_ through this at each call, so a test moves time by assigning to
  // agora_. The reader must therefore not outlive the fixture.
  LeitorContadores NovoLeitor() {
    LeitorContadores::Opcoes opcoes;
    opcoes.raiz_proc = arvore_->Raiz();
    opcoes.relogio = [this] { return Instante{agora_, 0}; };
    opcoes.ticks_por_segundo = kTicks;
    return LeitorContadores(std::move(opcoes));
  }

  // Resets the log before opening its file, then sets the name and level again, as the reset
  // undoes both. A file that cannot be opened gives an empty string.
  std::string Log() {
    ReiniciarLog();
    std::string conteudo;
    FILE* f = std::fopen((pasta_ + "/log.LOG").c_str(), "rb");
    if (f == nullptr) return conteudo;
    char b[65536];
    for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) conteudo.append(b, n);
    std::fclose(f);
    DefinirNomeArquivoLog(pasta_ + "/log");
    NivelLog = 3;
    return conteudo;
  }

  // Must stay declared before pasta_, which is initialised from it, and it keeps the folder alive
  // until the other members are gone.
  PastaTemporaria temporaria_{"contadores"};
  const std::string pasta_ = temporaria_.Caminho();
  std::unique_ptr<ArvoreProc> arvore_;
  FigurasProc base_;
  std::int64_t agora_ = kInicio;
};

// Sentinel record: any field written shows.
ContadoresProcesso Sentinela() {
  ContadoresProcesso r;
  r.PercentualProcessador = r.TempoDecorrido = r.BytesPrivados = r.DataHoraLeitura = -7;
  return r;
}

// The peak is compared with 0, not -7, because Sentinela leaves that field at its initial value.
bool Intocado(const ContadoresProcesso& r) {
  return r.PercentualProcessador == -7 && r.TempoDecorrido == -7 && r.BytesPrivados == -7 &&
         r.DataHoraLeitura == -7 && r.PicoBytesPrivados == 0;
}

TEST_F(ContadoresTest, PrimeiraLeituraSoPreparaASegundaDaAsFiguras) {
  LeitorContadores leitor = NovoLeitor();
  ContadoresProcesso r = Sentinela();
  EXPECT_EQ(leitor.Ler("Run", 2, &r), 0);
  EXPECT_TRUE(Intocado(r));

  // 4 s later: 300 user and 100 system ticks, four threads' worth of CPU.
  FigurasProc f = base_;
  // 1200 + 400 ticks are 16 s of CPU in 4 s of uptime, so 400 %: 300 % user and 100 % privileged.
  f.utime += 1200;
  f.stime += 400;
  f.uptime += 4.0;
  arvore_->Escrever(f);
  agora_ += 4;
  // The return value is in kB while the record holds bytes, hence the factor of 1024 in the checks
  // below.
  EXPECT_EQ(leitor.Ler("Run", 2, &r), (4000 + 96));
  EXPECT_EQ(r.PercentualProcessador, 400) << "not capped at 100 %";
  EXPECT_EQ(r.PercentualPrivilegiado, 100);
  EXPECT_EQ(r.PercentualUsuario, 300);
  EXPECT_EQ(r.TempoDecorrido, 1004 - 100);
  EXPECT_EQ(r.NumeroHandles, 9);
  EXPECT_EQ(r.BytesPrivados, (4000 + 96) * 1024);
  EXPECT_EQ(r.PicoBytesPrivados, (4000 + 96) * 1024);
  EXPECT_EQ(r.HoraPicoBytesPrivados, kInicio + 4);
  EXPECT_EQ(r.NumeroThreads, 6);
  EXPECT_EQ(r.BytesVirtuais, 200000LL * 1024);
  EXPECT_EQ(r.ConjuntoTrabalho, 9000LL * 1024);
  // The digits are day, month, year, hour, minute and second: 14/11/23 22:13:24, four seconds
  // after kInicio.
  EXPECT_EQ(r.DataHoraLeitura, 141123221324LL);
}

TEST_F(ContadoresTest, ModoIntervaloEModoNenhum) {
  LeitorContadores leitor = NovoLeitor();
  ASSERT_EQ(leitor.Ler("x", 2, nullptr), 0);  // primes at kInicio
  // Mode 1 reads only when 10 s have passed since the last reading that was really made. The
  // reading at 10 s makes 19 s too early and 20 s due; the mode 2 reading at 21 s restarts the
  // count, so 22 s is too early again.
  struct Passo {
    std::int64_t segundos;  // since kInicio
    int modo;
    bool le;
  } passos[] = {
      {9, 1, false},   // 9 s after the priming reading
      {10, 1, true},   // 10 s: reads, and this becomes the last reading
      {15, 0, false},  // mode 0 reads nothing and does not move the last time
      {19, 1, false},
      {20, 1, true},
      {21, 2, true},  // any other mode reads at once
      {22, 1, false},
  };
  for (const Passo& p : passos) {
    agora_ = kInicio + p.segundos;
    // A fresh sentinel for each step shows whether this very call wrote to the record.
    ContadoresProcesso r = Sentinela();
    std::int64_t kb = leitor.Ler("x", p.modo, &r);
    EXPECT_EQ(kb != 0, p.le) << "t+" << p.segundos << " modo " << p.modo;
    EXPECT_EQ(Intocado(r), !p.le) << "t+" << p.segundos << " modo " << p.modo;
  }
}

TEST_F(ContadoresTest, PicoSoSobeQuandoPassaOAnterior) {
  LeitorContadores leitor = NovoLeitor();
  ContadoresProcesso r;
  // This priming reading must not count for the peak: the base figure of 4096 kB would otherwise
  // beat all five values below.
  leitor.Ler("x", 2, &r);
  const std::int64_t figuras_kb[] = {1000, 3000, 2000, 3000, 3001};
  const std::int64_t pico_esperado[] = {1000, 3000, 3000, 3000, 3001};
  // Seconds after kInicio at which the peak was set. The second 3000 only equals the peak, so its
  // time stays at 2; 3001 passes it and moves the time to 5.
  const std::int64_t hora_esperada[] = {1, 2, 2, 2, 5};
  for (int i = 0; i < 5; ++i) {
    FigurasProc f = base_;
    f.rss_anon_kb = figuras_kb[i];
    f.vm_swap_kb = 0;
    arvore_->Escrever(f);
    agora_ = kInicio + i + 1;
    ASSERT_EQ(leitor.Ler("x", 2, &r), figuras_kb[i]);
    EXPECT_EQ(r.BytesPrivados, figuras_kb[i] * 1024);
    EXPECT_EQ(r.PicoBytesPrivados, pico_esperado[i] * 1024) << i;
    EXPECT_EQ(r.HoraPicoBytesPrivados, kInicio + hora_esperada[i]) << i;
  }
}

TEST_F(ContadoresTest, UptimeIgualDaZeroPorCento) {
  LeitorContadores leitor = NovoLeitor();
  ContadoresProcesso r;
  leitor.Ler("x", 2, &r);
  FigurasProc f = base_;
  // Elapsed uptime is what the ticks are divided by, so a zero difference has to give 0 % and not
  // a division by zero. The memory figures are still returned.
  f.utime += 500;  // ticks spent, but no uptime elapsed
  arvore_->Escrever(f);
  ASSERT_GT(leitor.Ler("x", 2, &r), 0);
  EXPECT_EQ(r.PercentualProcessador, 0);
  EXPECT_EQ(r.PercentualUsuario, 0);
}

TEST_F(ContadoresTest, ArquivoIlegivelDaE5902EDeixaORegistro) {
  LeitorContadores leitor = NovoLeitor();
  leitor.Ler("x", 2, nullptr);
  // The file goes away after the priming, so the failure hits a reading that would otherwise have
  // filled the record.
  arvore_->Remover("self/status");
  ContadoresProcesso r = Sentinela();
  agora_ += 1;
  EXPECT_EQ(leitor.Ler("Rotulo", 2, &r), 0);
  EXPECT_TRUE(Intocado(r));
  std::string log = Log();
  EXPECT_NE(log.find("LerContadores(Rotulo, 2)"), std::string::npos) << log;
  EXPECT_NE(log.find("E#C5902: Falhou a leitura de " + arvore_->Raiz() + "/self/status: "),
            std::string::npos)
      << log;

  // Readable again: the next reading gives the figures.
  arvore_->Escrever(base_);
  agora_ += 1;
  EXPECT_EQ(leitor.Ler("x", 2, &r), 4096);
}

TEST_F(ContadoresTest, ProgramaIlegivelDaE5900ENadaLe) {
  // The program link is removed before the reader exists, so neither of the two calls gets as far
  // as priming. Once the link is back, one call primes and the next gives figures.
  arvore_->Remover("self/exe");
  LeitorContadores leitor = NovoLeitor();
  EXPECT_EQ(leitor.Ler("x", 2, nullptr), 0);
  EXPECT_EQ(leitor.Ler("x", 2, nullptr), 0);
  std::string log = Log();
  EXPECT_NE(log.find("E#C5900: Falhou GetModuleFileName() com erro: 2\r\n"), std::string::npos) << log;
  // The name is looked for again until found; then the first reading primes.
  arvore_->Programa("/opt/zuv/zuvsend");
  EXPECT_EQ(leitor.Ler("x", 2, nullptr), 0);
  EXPECT_GT(leitor.Ler("x", 2, nullptr), 0);
}

TEST_F(ContadoresTest, LinhasDoLogComORotulo) {
  // These counters are global: they supply the 3/1 in the Private Bytes line and are put back to 0
  // before the checks, so that other tests do not see them.
  ConexoesAbertas = 3;
  ConexoesTLS = 1;
  LeitorContadores leitor = NovoLeitor();
  leitor.Ler("Run", 2, nullptr);
  FigurasProc f = base_;
  // 150 + 50 ticks over 2 s make 100 %, split 75 % and 25 %. Elapsed time is 1002 - 100 = 902 s.
  f.utime += 150;
  f.stime += 50;
  f.uptime += 2.0;
  arvore_->Escrever(f);
  leitor.Ler("Run", 2, nullptr);
  ConexoesAbertas = 0;
  ConexoesTLS = 0;
  std::string log = Log();
  const char* linhas[] = {
      "NOME do programa: zuvsend\r\n",
      "Run: % Processor Time  : 100 %\r\n",
      "Run: % Privileged Time :  25 %\r\n",
      "Run: % User Time       :  75 %\r\n",
      "Run: Elapsed Time :          902 seg\r\n",
      "Run: Handle Count :            9\r\n",
      "Run: Private Bytes:         4096 K 3/1 conexões/SSL\r\n",
      "Run: Thread Count :            6\r\n",
      "Run: Virtual Bytes:       200000 K\r\n",
      "Run: Working Set  :         9000 K\r\n",
  };
  for (const char* linha : linhas) EXPECT_NE(log.find(linha), std::string::npos) << linha << log;
}

// Two failures in a row log one line. The good reading in between arms the message again, so the
// third failure logs the second and last line.
TEST_F(ContadoresTest, MemoriaPrivadaRegistraFalhaUmaVezAteVoltar) {
  LeitorMemoriaPrivada leitor(arvore_->Raiz());
  EXPECT_EQ(leitor.LerKB(), 4096);
  arvore_->Remover("self/status");
  EXPECT_EQ(leitor.LerKB(), 0);
  EXPECT_EQ(leitor.LerKB(), 0);
  arvore_->Escrever(base_);
  EXPECT_EQ(leitor.LerKB(), 4096);
  arvore_->Remover("self/status");
  EXPECT_EQ(leitor.LerKB(), 0);
  std::string log = Log();
  std::size_t vezes = 0;
  for (std::size_t p = log.find("E#C5902"); p != std::string::npos; p = log.find("E#C5902", p + 1)) {
    ++vezes;
  }
  EXPECT_EQ(vezes, 2u) << log;
}

// The process's own reader over the real /proc.
TEST(ContadoresReal, ThreadEDescritorAparecem) {
  ContadoresProcesso r;
  LeitorContadores leitor;
  leitor.Ler("teste", 2, &r);  // primes
  ASSERT_GT(leitor.Ler("teste", 2, &r), 0);
  const ContadoresProcesso antes = r;
  std::atomic<bool> parar{false};
  // The thread only has to exist during the reading, so it spins until parar is set; join would
  // never return if it came before that.
  std::thread t([&] {
    while (!parar.load()) std::this_thread::yield();
  });
  // The descriptor stays open across the reading and accounts for the one extra handle expected
  // below.
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::int64_t kb = leitor.Ler("teste", 2, &r);
  close(fd);
  parar = true;
  t.join();
  EXPECT_GT(kb, 0);
  EXPECT_GT(r.BytesPrivados, 0);
  EXPECT_GT(r.NumeroThreads, antes.NumeroThreads);  // sanitizers may add threads of their own
  EXPECT_EQ(r.NumeroHandles, antes.NumeroHandles + 1);
  EXPECT_GE(r.TempoDecorrido, 0);
}

}  // namespace
