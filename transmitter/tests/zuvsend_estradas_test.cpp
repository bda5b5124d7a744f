// The roads of every document kind through the built zuvsend, as a user
// drives them: the document dropped into the root of the to-transmit folder,
// the run waited on until the receipt is filed (or the rejection is there),
// and then what the user and the authority see: the ".RCB" in the receipts
// folder, printed by zuvreceipt; no package left; the history's "TRANSMITI";
// and what each authority's server double received and how often.
//
// Each test has an installation and doubles of its own (testing/instalacao/
// estrada_zuvsend.h) and runs in a network namespace of its own: the doubles
// listen on the client's default port.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/texto_erro.h"
#include "testing/dimp_construtor.h"
#include "testing/instalacao/estrada_zuvsend.h"
#include "support/protecao/protecao_senhas.h"
#include "transfer/tests/proxy_real.h"
#include "configuracao/chaves_configuracao.h"
#include "transmitter/validacao/tests/pdf_teste.h"
#include "testing/tef_teste.h"

#ifndef ZUV_MICROSOCKS
#define ZUV_MICROSOCKS "microsocks"
#endif

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

std::string TEF(const std::string& uf) { return tef_teste::Arquivo({tef_teste::Registro65(uf)}); }

AutoridadeEstrada Autoridade(const std::string& uf, std::vector<std::string> tipos, const std::string& endereco) {
  AutoridadeEstrada a;
  a.uf = uf;
  a.tipos = std::move(tipos);
  a.endereco = endereco;
  return a;
}

// The history's "TRANSMITI" lines of the UF.
int Transmissoes(const EstradaZuvsend& e, const std::string& uf) {
  int n = 0;
  for (const std::string& l : e.Transmissoes()) {
    if (l.find("TRANSMITI " + uf + "_") != std::string::npos) ++n;
  }
  return n;
}

// Everything the user and the authority see once the documents of one
// authority went their way: n documents sent, each exactly once.
void ConferirEnviados(EstradaZuvsend& e, const std::string& uf, const std::vector<std::string>& tipos) {
  SCOPED_TRACE(uf);
  ServidorZuvTeste& s = e.Servidor(uf);
  const std::vector<std::string> protocolos = s.RecibosEmitidos();
  EXPECT_THAT(s.DocumentosRecebidos(), SizeIs(tipos.size())) << e.Relato();
  EXPECT_THAT(protocolos, SizeIs(tipos.size()));
  const std::vector<std::string> recibos = e.Recibos(uf + "_");
  EXPECT_THAT(recibos, SizeIs(tipos.size()));
  for (const std::string& protocolo : protocolos) {
    std::string recibo;
    for (const std::string& r : recibos) {
      if (r.find(protocolo + ".RCB") != std::string::npos) recibo = r;
    }
    ASSERT_NE(recibo, "") << protocolo << " among " << ::testing::PrintToString(recibos);
    int status = -1;
    EXPECT_THAT(e.ImprimirRecibo(recibo, status), HasSubstr(protocolo));
    EXPECT_EQ(status, 0);
  }
  for (const std::string& tipo : tipos) {
    EXPECT_FALSE(e.TemPacote(uf, tipo)) << tipo;
    EXPECT_THAT(NomesNaPasta(e.Instalacao().transmitir + "/" + tipo + "/" + uf), IsEmpty()) << tipo;
  }
  EXPECT_EQ(Transmissoes(e, uf), static_cast<int>(tipos.size()));
  // Beside each receipt, the validation report of its document (an RCAD
  // summary has none).
  const auto com_relatorio =
      std::count_if(tipos.begin(), tipos.end(), [](const std::string& t) { return t != "RCAD"; });
  const auto relatorios = std::count_if(recibos.begin(), recibos.end(), [&](const std::string& r) {
    return fs::exists(e.Instalacao().comprovantes + "/" + r.substr(0, r.size() - 4) + ".validacao.xml");
  });
  EXPECT_EQ(relatorios, com_relatorio) << ::testing::PrintToString(NomesNaPasta(e.Instalacao().comprovantes));
}

// Waits until every authority's documents are sent (packages gone, one
// receipt per kind), stops the run and the doubles; whether it got there.
bool EsperarEnviados(EstradaZuvsend& e, const std::vector<std::pair<std::string, std::vector<std::string>>>& envios) {
  const bool pronto = e.Esperar([&] {
    for (const auto& [uf, tipos] : envios) {
      if (e.Recibos(uf + "_").size() < tipos.size()) return false;
      for (const auto& t : tipos) {
        if (e.TemPacote(uf, t)) return false;
      }
      if (Transmissoes(e, uf) < static_cast<int>(tipos.size())) return false;
    }
    return true;
  });
  const bool parou_sozinho = e.Execucao().Terminou();
  const ResultadoProcesso& r = e.Execucao().Parar();
  for (const auto& [uf, tipos] : envios) e.PararServidor(uf);
  EXPECT_FALSE(parou_sozinho) << e.Relato();
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_FALSE(r.esgotado);
  return pronto;
}

// TEF for the home state and for another state, by processing type: both
// documents sent once, through their own authority's double.
class EstradaTEF : public ::testing::TestWithParam<const char*> {};

TEST_P(EstradaTEF, CadaDocumentoAceitoEhEnviadoUmaVez) {
  EstradaZuvsend e(std::string("tef") + GetParam());
  OpcoesEstrada o;
  o.processamento = GetParam();
  o.autoridades = {Autoridade("JW", {"TEF"}, "127.0.0.1"), Autoridade("SP", {"TEF"}, "127.0.0.2")};
  ASSERT_EQ(e.Montar(o), "");
  ASSERT_EQ(e.IniciarServidor("JW"), "");
  ASSERT_EQ(e.IniciarServidor("SP"), "");
  DeixarDocumento(e.Instalacao(), "jw.txt", TEF("JW"));
  DeixarDocumento(e.Instalacao(), "sp.txt", TEF("SP"));
  e.Iniciar();
  ASSERT_TRUE(EsperarEnviados(e, {{"JW", {"TEF"}}, {"SP", {"TEF"}}})) << e.Relato();
  ConferirEnviados(e, "JW", {"TEF"});
  ConferirEnviados(e, "SP", {"TEF"});
  EXPECT_THAT(NomesNaPasta(e.Instalacao().transmitir), ::testing::UnorderedElementsAre("TEF"));
}

INSTANTIATE_TEST_SUITE_P(Processamentos, EstradaTEF, ::testing::Values("1", "2", "3", "4"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string("Tipo") + i.param; });

// A DIMP file through the real zuvcheckrun and libzuvcheck.so: its package
// and the RCAD package made from its summary, both sent, both receipts filed.
TEST(EstradaDIMP, DIMPESeuRCADSaoEnviados) {
  EstradaZuvsend e("dimp");
  OpcoesEstrada o;
  o.cnpj = "11222333000181";  // the DIMP builder's informant
  o.autoridades = {Autoridade("JW", {"TEF"}, "127.0.0.1"), Autoridade("SP", {"TEF-DIMP", "RCAD"}, "127.0.0.2")};
  ASSERT_EQ(e.Montar(o), "");
  ASSERT_EQ(e.IniciarServidor("JW"), "");
  ASSERT_EQ(e.IniciarServidor("SP"), "");
  DeixarDocumento(e.Instalacao(), "dimp.txt", ConstrutorDIMP::Zerado(static_cast<std::int64_t>(std::time(nullptr))).Texto());
  e.Iniciar();
  ASSERT_TRUE(EsperarEnviados(e, {{"SP", {"TEF-DIMP", "RCAD"}}})) << e.Relato();
  ConferirEnviados(e, "SP", {"TEF-DIMP", "RCAD"});
  EXPECT_THAT(e.Servidor("JW").DocumentosRecebidos(), IsEmpty());
  EXPECT_THAT(e.Execucao().TodosOsLogs(), HasSubstr("zuvcheckrun"));
}

// A TEF-PDF through the PDF signature viewer's stand-in.
TEST(EstradaPDF, PDFAssinadoEhEnviado) {
  EstradaZuvsend e("pdf");
  OpcoesEstrada o;
  o.autoridades = {Autoridade("JW", {"TEF", "TEF-PDF"}, "127.0.0.1")};
  ASSERT_EQ(e.Montar(o), "");
  ASSERT_EQ(e.IniciarServidor("JW"), "");
  DeixarDocumento(e.Instalacao(), "JW_nota.pdf", pdf_teste::PDF(TEF("JW"), pdf_teste::Assinatura{}.Linhas()));
  e.Iniciar();
  ASSERT_TRUE(EsperarEnviados(e, {{"JW", {"TEF-PDF"}}})) << e.Relato();
  ConferirEnviados(e, "JW", {"TEF-PDF"});
}

// A DIMP file that is refused lands in the rejected folder with what tells
// the user why, and nothing reaches the authority: refused by the validator,
// beside its validation report (the findings); refused after a passed
// validation (a CNPJ other than the certificate's), beside its rejection
// report ".erro.xml" (the validation report is then removed with it).
struct CasoDIMPRejeitado {
  const char* nome;
  const char* cnpj_certificado;
  bool contagem_errada;       // the file's line count (9999) is wrong
  const char* companheiro;    // what lies beside it in the rejected folder
  const char* ausente;        // what does not
  const char* causa;          // in the history's "REJEITEI" line
};

void PrintTo(const CasoDIMPRejeitado& c, std::ostream* os) { *os << c.nome; }

class EstradaDIMPRejeitado : public ::testing::TestWithParam<CasoDIMPRejeitado> {};

TEST_P(EstradaDIMPRejeitado, ArquivoVaiParaOsRejeitadosENadaEhEnviado) {
  const CasoDIMPRejeitado& c = GetParam();
  EstradaZuvsend e(std::string("dimp_") + c.nome);
  OpcoesEstrada o;
  o.cnpj = c.cnpj_certificado;
  o.autoridades = {Autoridade("JW", {"TEF"}, "127.0.0.1"), Autoridade("SP", {"TEF-DIMP", "RCAD"}, "127.0.0.2")};
  ASSERT_EQ(e.Montar(o), "");
  ASSERT_EQ(e.IniciarServidor("JW"), "");
  ASSERT_EQ(e.IniciarServidor("SP"), "");
  ConstrutorDIMP dimp = ConstrutorDIMP::Zerado(static_cast<std::int64_t>(std::time(nullptr)));
  if (c.contagem_errada) dimp.DefinirCampo("9999", 1, 2, "1");
  DeixarDocumento(e.Instalacao(), "dimp.txt", dimp.Texto());
  const std::string rejeitados = e.Instalacao().rejeitados + "/TEF-DIMP/SP/";
  e.Iniciar();
  const bool rejeitado = e.Esperar([&] {
    return fs::exists(rejeitados + "dimp.txt") && fs::exists(rejeitados + c.companheiro) &&
           e.Execucao().Historico().find("REJEITEI ") != std::string::npos;
  });
  const ResultadoProcesso& r = e.Execucao().Parar();
  e.PararServidor("JW");
  e.PararServidor("SP");
  ASSERT_TRUE(rejeitado) << e.Relato();
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_FALSE(fs::exists(rejeitados + c.ausente));
  EXPECT_THAT(e.Execucao().Historico(),
              HasSubstr("REJEITEI " + e.Instalacao().transmitir + "/TEF-DIMP/SP/dimp.txt de " +
                        std::to_string(dimp.Texto().size()) + " bytes. Causa: " + c.causa));
  EXPECT_THAT(e.Servidor("SP").DocumentosRecebidos(), IsEmpty());
  EXPECT_THAT(e.Servidor("JW").DocumentosRecebidos(), IsEmpty());
  EXPECT_THAT(e.Recibos(), IsEmpty());
  EXPECT_THAT(NomesNaPasta(e.Instalacao().encriptados), IsEmpty());
  EXPECT_THAT(NomesNaPasta(e.Instalacao().transmitir + "/TEF-DIMP/SP"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, EstradaDIMPRejeitado,
    ::testing::Values(
        CasoDIMPRejeitado{"NaValidacao", "11222333000181", true, "dimp.validacao.xml", "dimp.erro.xml",
                          "Arquivo foi rejeitado na validação"},
        CasoDIMPRejeitado{"OutroCNPJ", "12345678000195", false, "dimp.erro.xml", "dimp.validacao.xml",
                          "Os primeiros 8 dígitos do CNPJ da Instituição "}),
    [](const ::testing::TestParamInfo<CasoDIMPRejeitado>& i) { return std::string(i.param.nome); });

// The whole road over TLS with the e-CNPJ certificate login: the double in
// its TLS mode requires the e-CNPJ as the client certificate; the client
// checks the server's certificate and CNPJ.
TEST(EstradaTLS, TEFSobreTLSComCertificadoECNPJ) {
  EstradaZuvsend e("tls");
  OpcoesEstrada o;
  AutoridadeEstrada jw = Autoridade("JW", {"TEF"}, "127.0.0.1");
  jw.autenticacao = "32";  // 0x20
  o.autoridades = {jw};
  o.tls = true;
  ASSERT_EQ(e.Montar(o), "");
  ASSERT_EQ(e.IniciarServidor("JW"), "");
  DeixarDocumento(e.Instalacao(), "jw.txt", TEF("JW"));
  e.Iniciar();
  ASSERT_TRUE(EsperarEnviados(e, {{"JW", {"TEF"}}})) << e.Relato();
  ConferirEnviados(e, "JW", {"TEF"});
  EXPECT_THAT(e.Execucao().TodosOsLogs(), HasSubstr("A sessão foi negociada"));
}

// The whole road through a real SOCKS 5 proxy that asks for user and password.
TEST(EstradaSOCKS, TEFPorSocks5ComUsuarioESenha) {
  EstradaZuvsend e("socks");
  OpcoesEstrada o;
  o.autoridades = {Autoridade("JW", {"TEF"}, "127.0.0.1")};
  ASSERT_EQ(e.Montar(o), "");
  const std::string usuario = "operador", senha = "SenhaDoProxy42";
  proxy_real::ProcessoProxy proxy(e.Pasta(), [&](std::uint16_t porta) {
    return std::vector<std::string>{ZUV_MICROSOCKS, "-i", "127.0.0.1", "-p", std::to_string(porta),
                                    "-u", usuario, "-P", senha};
  });
  ASSERT_NE(proxy.Porta(), 0) << proxy.Saida();
  InstalacaoZuvsend& inst = e.Instalacao();
  DefinirChaveInstalacao(inst, ch::kUsarSocks, "1");
  DefinirChaveInstalacao(inst, ch::kServidorSocks, "127.0.0.1");
  DefinirChaveInstalacao(inst, ch::kPortaSocks, std::to_string(proxy.Porta()));
  DefinirChaveInstalacao(inst, ch::kVersaoSocks, "5");
  DefinirChaveInstalacao(inst, ch::kSocksComAutenticacao, "1");
  DefinirChaveInstalacao(inst, ch::kUsuarioSocks, usuario);
  std::string senha_protegida;  // as zuvconfig stores it
  ASSERT_EQ(CifrarTextoAES(senha, senha_protegida), 0);
  DefinirChaveInstalacao(inst, ch::kSenhaSocks, senha_protegida);
  ASSERT_EQ(e.IniciarServidor("JW"), "");
  DeixarDocumento(inst, "jw.txt", TEF("JW"));
  e.Iniciar();
  ASSERT_TRUE(EsperarEnviados(e, {{"JW", {"TEF"}}})) << e.Relato() << proxy.Saida();
  ConferirEnviados(e, "JW", {"TEF"});
  EXPECT_THAT(e.Execucao().TodosOsLogs(), HasSubstr("ESPERA_CONEXAO_SOCKS5"));
  EXPECT_THAT(e.Execucao().TodosOsLogs(), ::testing::Not(HasSubstr(senha)));
}

// The authority's server goes away after the connection test: it drops the
// first send of the package and stops. The package stays and the send thread
// tries again ten seconds later, while connections are refused; once the
// server is back the package is sent, once, and nothing is rejected.
TEST(EstradaServidorAusente, PacoteEsperaEEhEnviadoUmaVezQuandoOServidorVolta) {
  EstradaZuvsend e("ausente");
  OpcoesEstrada o;
  o.autoridades = {Autoridade("JW", {"TEF"}, "127.0.0.1")};
  ASSERT_EQ(e.Montar(o), "");
  ASSERT_EQ(e.IniciarServidor("JW", "nome JW_TEF_\nem anuncio fecha\n"), "");
  DeixarDocumento(e.Instalacao(), "jw.txt", TEF("JW"));
  e.Iniciar();
  ServidorZuvTeste& s = e.Servidor("JW");
  ASSERT_TRUE(e.Esperar([&] { return s.Transcricao().find("fim: servidor fechou em anuncio") != std::string::npos; }))
      << e.Relato();
  e.PararServidor("JW");
  // The send thread's exchanges, each naming the package's transfer file.
  auto tentativas = [&] {
    const std::string log = e.Execucao().TodosOsLogs();
    int n = 0;
    for (std::size_t p = 0; (p = log.find(" m_qmb_clnt(", p)) != std::string::npos; ++p) {
      if (log.substr(p, log.find('\n', p) - p).find("SAIDA.ENV") != std::string::npos) ++n;
    }
    return n;
  };
  // The second try, under way while the server is refused.
  ASSERT_TRUE(e.Esperar([&] {
    return tentativas() >= 2 && e.Execucao().TodosOsLogs().find("E#C2806[JW:TEF]") != std::string::npos;
  })) << e.Relato();
  EXPECT_TRUE(e.TemPacote("JW", "TEF"));
  EXPECT_THAT(e.Recibos(), IsEmpty());
  ASSERT_EQ(e.IniciarServidor("JW"), "");
  ASSERT_TRUE(EsperarEnviados(e, {{"JW", {"TEF"}}})) << e.Relato();
  ConferirEnviados(e, "JW", {"TEF"});
  EXPECT_THAT(NomesNaPasta(e.Instalacao().rejeitados), IsEmpty());
}


// How often a text stands in another.
int Vezes(const std::string& texto, const std::string& em) {
  int n = 0;
  for (std::size_t p = em.find(texto); p != std::string::npos; p = em.find(texto, p + 1)) ++n;
  return n;
}

// Names the system's lists, reports and derived names cannot carry, each a
// valid TEF document for JW dropped at the root beside good ones: each is
// refused once with its message and left where it was, and every good
// document of the UF and kind reaches its receipt.
TEST(EstradaNomes, NomesQueOsFormatosNaoLevamSaoRecusadosEOsOutrosSeguem) {
  EstradaZuvsend e("nomes");
  OpcoesEstrada o;
  o.autoridades = {Autoridade("JW", {"TEF"}, "127.0.0.1")};
  ASSERT_EQ(e.Montar(o), "");
  ASSERT_EQ(e.IniciarServidor("JW"), "");
  struct Estranho {
    std::string nome, visivel, defeito;
  };
  const std::vector<Estranho> estranhos = {
      {"a\\b.txt", "a\\b.txt", "o nome tem o caractere \"\\\""},
      {"a!b.txt", "a!b.txt", "o nome tem o caractere \"!\""},
      {"c\nd.txt", "c?d.txt", "o nome tem caracteres de controle"},
      {"e\tf.txt", "e?f.txt", "o nome tem caracteres de controle"},
      {std::string(240, 'l') + ".txt", std::string(240, 'l') + ".txt", "o nome é longo demais"},
      {std::string(251, 'm') + ".txt", std::string(251, 'm') + ".txt", "o nome é longo demais"},
  };
  for (const Estranho& x : estranhos) {
    // A name too long for the dropping helper's draft beside it goes in whole
    // before the run starts.
    if (x.nome.size() > 245) {
      ASSERT_TRUE(EscreverArquivoTeste(e.Instalacao().transmitir + "/" + x.nome, TEF("JW")));
    } else {
      DeixarDocumento(e.Instalacao(), x.nome, TEF("JW"));
    }
  }
  for (const char* bom : {"a.txt", "b.txt", "zzz.txt"}) DeixarDocumento(e.Instalacao(), bom, TEF("JW"));
  e.Iniciar();
  ASSERT_TRUE(EsperarEnviados(e, {{"JW", {"TEF", "TEF", "TEF"}}})) << e.Relato();
  ConferirEnviados(e, "JW", {"TEF", "TEF", "TEF"});
  const std::string log = e.Execucao().Log();
  for (const Estranho& x : estranhos) {
    EXPECT_EQ(Vezes("E#C5625: O arquivo " + e.Instalacao().transmitir + "/" + x.visivel +
                        " não pode ser transmitido com esse nome: " + x.defeito + "!",
                    log),
              1)
        << x.visivel;
    EXPECT_TRUE(fs::exists(e.Instalacao().transmitir + "/" + x.nome)) << x.visivel;
  }
  EXPECT_THAT(NomesNaPasta(e.Instalacao().rejeitados), IsEmpty());
}

// A small tmpfs over a folder of the installation, in a mount namespace of
// this test's own process: the run's zuvsend and its children share it, the
// host never sees it, and it goes with the process. Encher fills it to its
// last byte; Esvaziar gives the space back.
class PastaCheia {
 public:
  // Before any thread or process of the test: the whole process moves.
  static std::string Isolar() {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mount private: ") + std::strerror(errno);
    }
    return "";
  }
  std::string Montar(const std::string& pasta) {
    pasta_ = pasta;
    fs::create_directories(pasta);
    if (::mount("tmpfs", pasta.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0) {
      return std::string("mount tmpfs: ") + std::strerror(errno);
    }
    montada_ = true;
    return "";
  }
  ~PastaCheia() {
    if (montada_) ::umount2(pasta_.c_str(), MNT_DETACH);
  }
  bool Encher() {
    const int fd = ::open((pasta_ + "/.enchimento").c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string bloco(4096, 'x');
    while (::write(fd, bloco.data(), bloco.size()) > 0) {
    }
    const bool cheia = errno == ENOSPC;
    while (::write(fd, bloco.data(), 1) > 0) {  // the last bytes of a page
    }
    ::close(fd);
    return cheia;
  }
  void Esvaziar() { ::unlink((pasta_ + "/.enchimento").c_str()); }

 private:
  std::string pasta_;
  bool montada_ = false;
};

// The encrypted folder, and separately the receipts folder, full while
// documents wait: nothing is rejected, the wait is told once (and tried
// again on later passes), and once the space is back every document reaches
// its receipt with nobody involved.
struct CasoCheia {
  const char* nome;
  bool receipts;      // the receipts folder is full (else the encrypted folder)
  const char* aviso;  // the level-0 line the service writes once
};

void PrintTo(const CasoCheia& c, std::ostream* os) { *os << c.nome; }

class EstradaPastaCheia : public ::testing::TestWithParam<CasoCheia> {};

TEST_P(EstradaPastaCheia, NadaEhRejeitadoETudoChegaAoReciboQuandoOEspacoVolta) {
  const CasoCheia& c = GetParam();
  ASSERT_EQ(PastaCheia::Isolar(), "");
  EstradaZuvsend e(std::string("cheia_") + c.nome);
  OpcoesEstrada o;
  o.autoridades = {Autoridade("JW", {"TEF"}, "127.0.0.1")};
  ASSERT_EQ(e.Montar(o), "");
  PastaCheia cheia;
  ASSERT_EQ(cheia.Montar(c.receipts ? e.Instalacao().comprovantes : e.Instalacao().encriptados), "");
  const std::vector<std::string> tipos = {"TEF", "TEF", "TEF"};
  for (const char* nome : {"a.txt", "b.txt", "c.txt"}) DeixarDocumento(e.Instalacao(), nome, TEF("JW"));
  auto pacotes = [&e] {
    int n = 0;
    for (const std::string& p : NomesNaPasta(e.Instalacao().encriptados)) n += p.ends_with(".zip") ? 1 : 0;
    return n;
  };
  if (c.receipts) {
    // The packages are made first, with no server to send them to; then the
    // receipts folder fills, and the server comes.
    e.Iniciar();
    ASSERT_TRUE(e.Esperar([&] { return pacotes() == 3; })) << e.Relato();
    ASSERT_TRUE(cheia.Encher());
    ASSERT_EQ(e.IniciarServidor("JW"), "");
  } else {
    ASSERT_TRUE(cheia.Encher());
    ASSERT_EQ(e.IniciarServidor("JW"), "");
    e.Iniciar();
  }
  // Tried, and tried again on a later pass, while nothing is rejected: each
  // batch run tells its waiting documents in its own log; each send that
  // meets the full folder logs its write error (at level 3), told at level 0
  // once.
  const std::string sem_espaco = TextoErroSistema(ENOSPC);
  ASSERT_TRUE(e.Esperar([&] {
    const std::string logs = e.Execucao().TodosOsLogs();
    return Vezes(c.aviso, logs) > 0 && (c.receipts ? Vezes("/JW_TEF_comprovante.dat. " + sem_espaco, logs) >= 2
                                                   : Vezes("fica para depois", logs) >= 4);
  })) << e.Relato();
  EXPECT_THAT(NomesNaPasta(e.Instalacao().rejeitados), IsEmpty());
  EXPECT_THAT(e.Recibos(), IsEmpty());
  cheia.Esvaziar();
  ASSERT_TRUE(EsperarEnviados(e, {{"JW", tipos}})) << e.Relato();
  ConferirEnviados(e, "JW", tipos);
  EXPECT_THAT(NomesNaPasta(e.Instalacao().rejeitados), IsEmpty());
  EXPECT_EQ(Vezes(c.aviso, e.Execucao().Log()), 1) << e.Execucao().Log();
}

INSTANTIATE_TEST_SUITE_P(Pastas, EstradaPastaCheia,
                         ::testing::Values(CasoCheia{"Encriptados", false, "E#C7473: JW TEF: Processo "},
                                           CasoCheia{"Comprovantes", true, "E#C7474[JW]: O pacote "}),
                         [](const ::testing::TestParamInfo<CasoCheia>& i) { return std::string(i.param.nome); });

}  // namespace
