// The packing record across a kill: each state a batch child killed between
// the record's write and its removal can leave, and what the next run makes
// of it; the unfinished packages a record still owes are not swept away.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "configuracao/configuracao.h"
#include "platform/processo.h"
#include "testing/pasta_temporaria.h"
#include "transmitter/lote/lote.h"
#include "transmitter/lote/registro_empacotamento.h"

namespace {

// The id of a process that has ended and been collected.
int PidMorto() {
  const pid_t morto = ::fork();
  if (morto == 0) ::_exit(0);
  ::waitpid(morto, nullptr, 0);
  return static_cast<int>(morto);
}

std::string Campo(int pid) {
  char texto[16];
  std::snprintf(texto, sizeof texto, "%05d", pid);
  return texto;
}

// The folders of one case and a TEF-DIMP's packing by process pid: the main
// package, the RCAD package, the document and its companions.
struct Cena {
  explicit Cena(int pid)
      : raiz("zuv_registro_empacotamento"),
        enc(raiz.Caminho() + "/encriptados"),
        tmp(raiz.Caminho() + "/tmp"),
        docs(raiz.Caminho() + "/TEF-DIMP/SP"),
        rec(raiz.Caminho() + "/comprovantes") {
    for (const std::string& p : {enc, tmp, docs, rec}) std::filesystem::create_directories(p);
    r.uf = "SP";
    r.tipo = "TEF-DIMP";
    r.pacotes = {enc + "/SP_TEF-DIMP_20260102-030405-00000-" + Campo(pid) + "-" + Campo(pid),
                 enc + "/JW_RCAD_20260102-030405-00001-" + Campo(pid) + "-" + Campo(pid)};
    r.guardado = rec + "/SP_TEF-DIMP_20260102-030405-00000-" + Campo(pid) + "-" + Campo(pid) + ".validacao.xml";
    r.remover = {docs + "/d.txt", docs + "/d.p7b", docs + "/d.rcad.txt"};
    for (const std::string& p : r.pacotes) r.historico.push_back("CRIEI ENCRIPTADO " + p + ".zip de 1 bytes\r\n\\x");
    registro = CaminhoRegistroEmpacotamento(tmp, r.pacotes[0]);
    auto cfg = std::make_shared<ConfiguracaoTEF>(*ObterConfiguracaoTEF());
    cfg->arquivo_historico = raiz.Caminho() + "/hist.txt";
    PublicarConfiguracaoTEF(cfg);
  }
  // The history written in this case, whatever the month's file is named.
  std::string Historico() const {
    std::string texto;
    for (const auto& e : std::filesystem::directory_iterator(raiz.Caminho())) {
      if (e.path().filename().string().rfind("hist", 0) == 0) texto += LerArquivoTeste(e.path());
    }
    return texto;
  }
  void Criar(const std::string& caminho) const { ASSERT_TRUE(EscreverArquivoTeste(caminho, "x")) << caminho; }

  PastaTemporaria raiz;
  std::string enc, tmp, docs, rec;
  RegistroEmpacotamento r;
  std::string registro;
};

// Where each package stands when the next run looks.
enum class Pacote { Temp, Zip, Enviado };

TEST(RetomarEmpacotamentos, CadaPontoDeMorteDesfeitoOuConcluido) {
  struct Caso {
    const char* ponto;
    Pacote principal, rcad;
    bool guardado, documento;
    bool concluido;  // finished (the document packed) or undone (the document stays)
  } casos[] = {
      {"registro gravado", Pacote::Temp, Pacote::Temp, false, true, false},
      {"relatório guardado", Pacote::Temp, Pacote::Temp, true, true, false},
      {"principal visível, RCAD não", Pacote::Zip, Pacote::Temp, true, true, true},
      {"principal já enviado, RCAD não", Pacote::Enviado, Pacote::Temp, true, true, true},
      {"os dois visíveis", Pacote::Zip, Pacote::Zip, true, true, true},
      {"os dois enviados, documento ainda lá", Pacote::Enviado, Pacote::Enviado, true, true, true},
      {"documento removido, registro não", Pacote::Enviado, Pacote::Zip, true, false, true},
  };
  const int morto = PidMorto();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.ponto);
    Cena s(morto);
    ASSERT_EQ(GravarRegistroEmpacotamento(s.registro, s.r), 0);
    const Pacote estados[] = {c.principal, c.rcad};
    for (int i = 0; i < 2; ++i) {
      if (estados[i] == Pacote::Temp) s.Criar(s.r.pacotes[i] + ".temp");
      if (estados[i] == Pacote::Zip) s.Criar(s.r.pacotes[i] + ".zip");
    }
    if (c.guardado) s.Criar(s.r.guardado);
    if (c.documento) {
      for (const std::string& f : s.r.remover) s.Criar(f);
    }

    // The dispatcher's sweep at the service's start: every record.
    EXPECT_TRUE(RetomarEmpacotamentos(s.tmp, "").empty());
    EXPECT_FALSE(ExisteCaminho(s.registro));
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(ExisteCaminho(s.r.pacotes[i] + ".temp")) << i;
      // Undone: nothing left for the send queue. Finished: a package not
      // sent yet is there under its ".zip" name, never twice.
      EXPECT_EQ(ExisteCaminho(s.r.pacotes[i] + ".zip"), c.concluido && estados[i] != Pacote::Enviado) << i;
    }
    EXPECT_EQ(ExisteCaminho(s.r.remover[0]), !c.concluido);
    if (c.concluido) {
      for (const std::string& f : s.r.remover) EXPECT_FALSE(ExisteCaminho(f)) << f;
    }
    EXPECT_EQ(ExisteCaminho(s.r.guardado), c.concluido);
    // A package's history line is written by whoever renames it: here only
    // for one still under ".temp" in a finished case.
    const std::string historico = s.Historico();
    for (int i = 0; i < 2; ++i) {
      const bool renomeou = c.concluido && estados[i] == Pacote::Temp;
      EXPECT_EQ(historico.find(s.r.historico[i]) != std::string::npos, renomeou) << i << historico;
    }
  }
}

// A record is finished only by a run that may: not while its writer runs,
// and in a batch child only for its own pair.
TEST(RetomarEmpacotamentos, SoDeProcessoMortoESoDoPar) {
  const int morto = PidMorto();
  for (const auto& [pid, par] : {std::pair{static_cast<int>(::getppid()), std::string()},
                                 std::pair{morto, std::string("JW_TEF_")}}) {
    Cena s(pid);
    ASSERT_EQ(GravarRegistroEmpacotamento(s.registro, s.r), 0);
    s.Criar(s.r.pacotes[0] + ".zip");
    s.Criar(s.r.pacotes[1] + ".temp");
    for (const std::string& f : s.r.remover) s.Criar(f);
    RetomarEmpacotamentos(s.tmp, par);
    EXPECT_TRUE(ExisteCaminho(s.registro)) << pid << par;
    EXPECT_TRUE(ExisteCaminho(s.r.pacotes[1] + ".temp")) << pid << par;
    EXPECT_TRUE(ExisteCaminho(s.r.remover[0])) << pid << par;
    // Its own pair's run finishes it.
    if (pid == morto) {
      EXPECT_TRUE(RetomarEmpacotamentos(s.tmp, "SP_TEF-DIMP_").empty());
      EXPECT_FALSE(ExisteCaminho(s.registro));
      EXPECT_TRUE(ExisteCaminho(s.r.pacotes[1] + ".zip"));
      EXPECT_FALSE(ExisteCaminho(s.r.remover[0]));
    }
  }
}

// Another pair's batch run sweeps a dead run's unfinished packages, but not
// those its record still owes: without them the record would be finished
// with nothing sent.
TEST(RetomarEmpacotamentos, PacotesDevidosNaoSaoVarridos) {
  const int morto = PidMorto(), outro = PidMorto();
  Cena s(morto);
  ASSERT_EQ(GravarRegistroEmpacotamento(s.registro, s.r), 0);
  s.Criar(s.r.pacotes[0] + ".temp");
  s.Criar(s.r.pacotes[1] + ".temp");
  const std::string alheio = s.enc + "/JW_TEF_20260102-030405-00000-" + Campo(outro) + "-" + Campo(outro) + ".temp";
  s.Criar(alheio);
  EXPECT_EQ(RemoverPacotesIncompletos(s.enc, s.tmp), 1);
  EXPECT_FALSE(ExisteCaminho(alheio));
  EXPECT_TRUE(ExisteCaminho(s.r.pacotes[0] + ".temp"));
  EXPECT_TRUE(ExisteCaminho(s.r.pacotes[1] + ".temp"));
}

// The record is read back as written, and a file that is no record, or a
// path no line can carry, is refused.
TEST(RegistroEmpacotamento, GravadoELidoDeVolta) {
  Cena s(PidMorto());
  ASSERT_EQ(GravarRegistroEmpacotamento(s.registro, s.r), 0);
  RegistroEmpacotamento lido;
  ASSERT_EQ(LerRegistroEmpacotamento(s.registro, lido), 0);
  EXPECT_EQ(lido.uf, "SP");
  EXPECT_EQ(lido.tipo, "TEF-DIMP");
  EXPECT_EQ(lido.pacotes, s.r.pacotes);
  EXPECT_EQ(lido.guardado, s.r.guardado);
  EXPECT_EQ(lido.remover, s.r.remover);
  EXPECT_EQ(lido.historico, s.r.historico);
  // Placed without replacing: a second record of the same package is refused.
  EXPECT_EQ(GravarRegistroEmpacotamento(s.registro, s.r), EEXIST);

  RegistroEmpacotamento quebra = s.r;
  quebra.remover[0] += "\nremover /etc/passwd";
  const std::string outro = s.tmp + "/lote_outro.registro";
  EXPECT_EQ(GravarRegistroEmpacotamento(outro, quebra), EINVAL);
  EXPECT_FALSE(ExisteCaminho(outro));
  for (const char* texto : {"", "uf SP\n", "uf SP\npacote /x\n", "pacote /x\nremover /y\nestranho z\n",
                            "pacote /x\nremover /y\nhistorico a\\qb\n"}) {
    ASSERT_TRUE(EscreverArquivoTeste(outro, texto));
    EXPECT_EQ(LerRegistroEmpacotamento(outro, lido), EINVAL) << texto;
  }
}

}  // namespace
