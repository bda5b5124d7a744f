// The RCAD summary: the zerado golden from a whole run, every line kind from
// filled tables byte for byte, when a run writes it, its name, and every way
// its writing can fail (nothing published, no temporary left, no report).
#include "validator/rcad.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "validator/analisar_registro.h"
#include "validator/formatos.h"
#include "validator/tests/ajuda_validador.h"

namespace fs = std::filesystem;

namespace {

std::string Sha256Maiusculo(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) hex += Formatar("%02X", d[i]);
  return hex;
}

class Resumo : public TesteValidador {
 protected:
  std::string Entrada() const { return pasta_ / "dimp.txt"; }
  std::string NomeResumo() const { return pasta_ / "dimp.rcad.txt"; }
  std::string NomeRelatorio() const { return pasta_ / "dimp.validacao.xml"; }
  // Nothing but the input and the municipality table (and the log) in the folder.
  std::vector<std::string> Sobras() const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(pasta_.Caminho())) {
      const std::string nome = e.path().filename().string();
      if (nome != "dimp.txt" && nome != kNomeTabelaMunicipios && nome.rfind("log_DIMP_", 0) != 0) v.push_back(nome);
    }
    std::sort(v.begin(), v.end());
    return v;
  }
  std::string Log() const {
    std::string texto;
    for (const auto& e : fs::directory_iterator(pasta_.Caminho())) {
      if (e.path().filename().string().rfind("log_DIMP_", 0) == 0) texto += LerArquivo(e.path().string());
    }
    return texto;
  }
};

TEST_F(Resumo, ZeradoByteAByte) {
  const ConstrutorDIMP c = ConstrutorDIMP::Zerado(kAgoraFixo);
  c.Gravar(Entrada());
  const Resultado r = Validar(Entrada());
  ASSERT_EQ(r.retorno, 1);
  ASSERT_EQ(r.lido.SituacaoArquivo(), "Arquivo validado");
  const std::string esperado =
      "|A|06|10|4|SP|" + CompletarCNPJ("112223330001") + "|Instituição de Pagamento Exemplo|20240501|20240531|2|" +
      c.MesValidacao() + "|SP|José da Silva|11999990000|contato@exemplo.com.br|0|0|0|0|" +
      Sha256Maiusculo(c.Texto()) +
      "|\r\n"
      "|I|0|0|0|0|0|0|0|0|0|0|0|\r\n"
      "|Z|0|0|0|0|0|0|0|1|0|\r\n";
  EXPECT_EQ(LerArquivo(NomeResumo()), esperado);
  struct stat st {};
  ASSERT_EQ(stat(NomeResumo().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Sobras(), (std::vector<std::string>{"dimp.rcad.txt", "dimp.validacao.xml"}));
}

// A file with movement: one CNPJ client, one capture means, its 1110 days,
// 1115 transactions and 1120 destinations, summed by the rule sets.
TEST_F(Resumo, MovimentoByteAByte) {
  MovimentoDIMP m;
  m.clientes = 1;
  const ConstrutorDIMP c = ConstrutorDIMP::ComMovimento(kAgoraFixo, m);
  c.Gravar(Entrada());
  const Resultado r = Validar(Entrada());
  ASSERT_EQ(r.lido.SituacaoArquivo(), "Arquivo validado");
  const std::string esperado =
      "|A|06|10|1|SP|" + CompletarCNPJ("112223330001") + "|Instituição de Pagamento Exemplo|20240501|20240531|2|" +
      c.MesValidacao() + "|SP|José da Silva|11999990000|contato@exemplo.com.br|1|0|0|0|" +
      Sha256Maiusculo(c.Texto()) +
      "|\r\n"
      "|B|10000000000145||20200115|0|0|1|1|\r\n"
      "|D|1|0|Marca|-1||1|\r\n"
      "|F|11222333|4010|\r\n"
      "|G|SP|4||\r\n"
      "|I|4010|0|0|0|0|0|0|0|0|0|0|\r\n"
      "|Z|1|0|1|0|1|1|0|1|0|\r\n";
  EXPECT_EQ(LerArquivo(NomeResumo()), esperado);
}

// Each finalidade's base passes and gets its summary, whose line A names it.
TEST_F(Resumo, BasesDeCadaFinalidade) {
  for (const int f : {1, 2, 3, 4, 5, 6, 9}) {
    SCOPED_TRACE(f);
    fs::remove(NomeResumo());
    ConstrutorDIMP::BaseFinalidade(kAgoraFixo, f).Gravar(Entrada());
    const Resultado r = Validar(Entrada());
    std::string achados;
    for (const ErroArquivo& e : r.execucao->ListaErros) achados += std::to_string(e.Linha) + ": " + e.Erro + "\n";
    ASSERT_EQ(r.lido.SituacaoArquivo(), "Arquivo validado") << achados;
    const std::string resumo = LerArquivo(NomeResumo());
    EXPECT_EQ(resumo.rfind("|A|06|10|" + std::to_string(f) + "|SP|", 0), 0u) << resumo;
    EXPECT_NE(resumo.find("\r\n|Z|"), std::string::npos);
  }
}

// One warning still gives a summary; one error gives none.
TEST_F(Resumo, AdvertenciaSimErroNao) {
  struct Caso {
    TipoErro tipo;
    bool resumo;
  } const casos[] = {{ERRO_ADVERTENCIA, true}, {ERRO_REJEICAO, false}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.tipo);
    fs::remove(NomeResumo());
    ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(Entrada());
    const Resultado r = Validar(Entrada(), "0", [&caso](ExecucaoValidacao& e) {
      e.Regras.Registro("0001") = [tipo = caso.tipo](ExecucaoValidacao& x, const ChamadaRegra& c) {
        AnalisarRegistro(x, c.Posicao, c.Linha, *c.Registro);
        SalvarErroArquivo(x, c.Posicao, c.Linha, c.Registro, 1, &c.Registro->Campos[1], tipo, "Achado de teste.");
      };
    });
    EXPECT_EQ(r.retorno, 1);
    EXPECT_EQ(fs::exists(NomeResumo()), caso.resumo);
    EXPECT_EQ(r.lido.SituacaoArquivo(), caso.resumo ? "Arquivo validado" : "Arquivo possui registros rejeitados");
  }
}

// ---- Every line kind from filled tables ----

class ResumoTabelas : public ::testing::Test {
 protected:
  void SetUp() override {
    e_.Contexto.NomeArquivo = pasta_ / "dimp.txt";
    ContextoValidacao& x = e_.Contexto;
    x.VersaoLayout = "10";
    x.Finalidade = 1;
    x.UF_Fisco = "SP";
    x.CNPJ_Instituicao = "11222333000181";
    x.NomeInstituicao = "Instituição";
    x.DataInicial = "20240501";
    x.DataFinal = "20240531";
    x.TipoAmbiente = 2;  // MES_VAL slot left empty
    x.UF_Instituicao = "RJ";
    x.ContatoInstituicao = "Ana";
    x.FoneContato = "2133334444";
    x.EmailContato = "a@b.com";
    x.IndicadoresComex = {1, 0, 0, 1};
    x.sha256Arquivo = "AB";
  }
  PastaValidador pasta_;
  ExecucaoValidacao e_;
};

TEST_F(ResumoTabelas, CadaTipoDeLinhaNaSuaOrdem) {
  // B by key (CNPJ else CPF).
  BeneficiarioRCAD cpf;
  cpf.GuardarDT_CREDEN("20200101", e_.ComplementosRCAD_B);
  BeneficiarioRCAD cnpj;
  cnpj.ChaveCNPJ = 1;
  cnpj.GuardarDT_CREDEN("20190101", e_.ComplementosRCAD_B);
  cnpj.IND_SUB = 1;
  cnpj.QtdMeiosCaptura = 2;
  cnpj.TemR1120 = 1;
  e_.RCAD_B.emplace("12345678909", cpf);
  const auto guardado = e_.RCAD_B.emplace("00000000000191", cnpj).first;
  guardado->second.GuardarIntermediacao(guardado->first, SomaCentavos{9223372036854775807, false}, e_.ComplementosRCAD_B);
  // C in insertion order.
  e_.RCAD_C.Entradas.push_back({0, 0, "99999999000191", "VAN Z", 3});
  e_.RCAD_C.Entradas.push_back({0, 0, "11111111000191", "VAN A", 1});
  // D by key; the SMARTPOS indicator counts for a POS (3) only.
  e_.RCAD_D.emplace("3;1;M;1;C", MeioCapturaRCAD{3, 1, "M", "1", "C", 4});
  e_.RCAD_D.emplace("1;0;N;1;C", MeioCapturaRCAD{1, 0, "N", "1", "C", 1});
  e_.RCAD_D.emplace("3;0;P;;C", MeioCapturaRCAD{3, 0, "P", "", "C", 2});
  // E and J by COD_IP_PAR.
  Parceira0300 p2;
  p2.CNPJ = "22";
  p2.NOME = "Dois";
  Parceira0300 p1;
  p1.CNPJ = "11";
  p1.NOME = "Um";
  p1.NOME_RESP = "R";
  p1.FONE_CONT = "F";
  p1.EMAIL_CONT = "E";
  for (const int n : {1, 2, 3, 4, 5, 6, 7, 8, 11, 12}) p1.Somas[static_cast<std::size_t>(n)] = n * 100;
  p1.SomaPIX = 77;
  e_.R0300_Parceiras.emplace("P2", p2);
  e_.R0300_Parceiras.emplace("P1", p1);
  // F, G.
  e_.RCAD_F["87654321"].Valor = 500;
  e_.RCAD_F["12345678"].Valor = 250;
  e_.RCAD_G["SP"] = 3;
  e_.RCAD_G["AM"] = 1;
  // H1 then H2, each by CNPJ.
  Autorizacao0600 a;
  a.TP_TRANSAC = 1;
  a.DT_INI_AUT = "20240101";
  e_.RCAD_H2.emplace("33", a);
  a.TP_TRANSAC = 2;
  a.DT_FIM_AUT = "20241231";
  e_.RCAD_H1.emplace("44", a);
  e_.RCAD_H1.emplace("40", a);
  // I: NAT_OPER 1, 2, 3, 4, 6, 7, 8, 11 (5 and 12 are not printed), PIX, PIX PJ.
  for (const int n : {1, 2, 3, 4, 5, 6, 7, 8, 11, 12}) {
    e_.ContadoresRCAD_I.PorNatureza[static_cast<std::size_t>(n)].Valor = n;
  }
  e_.ContadoresRCAD_I.PIXDinamico.Valor = 60;
  e_.ContadoresRCAD_I.PIXPessoaJuridica.Valor = 61;

  ASSERT_EQ(GerarArquivoRCAD(e_), 1);
  EXPECT_EQ(LerArquivo(pasta_ / "dimp.rcad.txt"),
            "|A|06|10|1|SP|11222333000181|Instituição|20240501|20240531|2||RJ|Ana|2133334444|a@b.com|1|0|0|1|AB|\r\n"
            "|B|00000000000191||20190101|1|9223372036854775807|2|1|\r\n"
            "|B||12345678909|20200101|0|0|0|0|\r\n"
            "|C|99999999000191|VAN Z|3||\r\n"
            "|C|11111111000191|VAN A|1||\r\n"
            "|D|1|0|N|-1|C|1|\r\n"
            "|D|3|0|P|-1|C|2|\r\n"
            "|D|3|1|M|1|C|4|\r\n"
            "|E|11|Um|R|F|E|P1|\r\n"
            "|E|22|Dois||||P2|\r\n"
            "|F|12345678|250|\r\n"
            "|F|87654321|500|\r\n"
            "|G|AM|1||\r\n"
            "|G|SP|3||\r\n"
            "|H|1|40|2|20240101|20241231|\r\n"
            "|H|1|44|2|20240101|20241231|\r\n"
            "|H|2|33|1|20240101||\r\n"
            "|I|1|2|3|4|6|7|8|11|60|61|0|\r\n"
            "|J|11|100|200|300|400|600|700|800|1100|77|\r\n"
            "|J|22|0|0|0|0|0|0|0|0|0|\r\n"
            "|Z|2|2|3|2|2|2|3|1|2|\r\n");
}

// ---- The name ----

TEST(NomeResumo, DoNomeDoArquivoSemCorte) {
  struct Caso {
    const char* entrada;
    const char* resumo;
  } const casos[] = {
      {"/p/dimp.txt", "/p/dimp.rcad.txt"},
      {"/p/a.validacao.xml.b.txt", "/p/a.validacao.xml.b.rcad.txt"},
      {"/p/x.validacao.xml/dimp.txt", "/p/x.validacao.xml/dimp.rcad.txt"},
      {"/p.d/sem_extensao", "/p.d/sem_extensao.rcad.txt"},
      {"C:\\p\\dimp.TXT", "C:\\p\\dimp.rcad.txt"},
  };
  for (const Caso& c : casos) EXPECT_EQ(NomeArquivoRCAD(c.entrada), c.resumo) << c.entrada;
}

// ---- Failures: nothing published, no temporary left, no final report ----

TEST_F(Resumo, NaoGravavelNaoPublicaNada) {
  struct Caso {
    const char* nome;
    std::function<void(const std::string& resumo)> preparar;
    const char* sobra;  // what stays at the summary's or the temporary's name
  } const casos[] = {
      {"PastaNoNome", [](const std::string& s) { fs::create_directory(s); }, "dimp.rcad.txt"},
      {"PastaNoTemporario", [](const std::string& s) { fs::create_directory(s + kSufixoTemporarioRCAD); },
       "dimp.rcad.txt.temp"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    for (const std::string& sobra : Sobras()) fs::remove_all(pasta_ / sobra);
    ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(Entrada());
    caso.preparar(NomeResumo());
    const std::size_t log_antes = Log().size();
    const Resultado r = Validar(Entrada(), "1");
    EXPECT_EQ(r.retorno, 0);
    EXPECT_EQ(Sobras(), std::vector<std::string>{caso.sobra});
    EXPECT_FALSE(fs::exists("/tmp/alvo_resumo_zuv"));
    const std::string log = Log().substr(log_antes);
    EXPECT_NE(log.find("E#C9107: Erro ao tentar criar o arquivo " + pasta_.Caminho() + "/" + caso.sobra + ": "),
              std::string::npos)
        << log;
  }
}

// Whatever stands at the temporary name is replaced by a new file of ours:
// a link is not followed, a FIFO does not block, a file is not written into.
TEST_F(Resumo, TemporarioAlheioSubstituido) {
  const std::string temporario = NomeResumo() + kSufixoTemporarioRCAD;
  const std::function<void()> casos[] = {
      [&] { fs::create_symlink("/tmp/alvo_resumo_zuv", temporario); },
      [&] { mkfifo(temporario.c_str(), 0600); },
      [&] {
        GravarArquivo(temporario, "alheio");
        fs::permissions(temporario, fs::perms::all);
        fs::create_hard_link(temporario, pasta_ / "outro_nome");
      },
  };
  int n = 0;
  for (const auto& preparar : casos) {
    SCOPED_TRACE(n++);
    for (const std::string& sobra : Sobras()) fs::remove_all(pasta_ / sobra);
    ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(Entrada());
    preparar();
    const Resultado r = Validar(Entrada());
    EXPECT_EQ(r.retorno, 1);
    EXPECT_FALSE(fs::exists(temporario));
    EXPECT_FALSE(fs::exists("/tmp/alvo_resumo_zuv"));
    struct stat st {};
    ASSERT_EQ(lstat(NomeResumo().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(LerArquivo(NomeResumo()).rfind("|A|06|", 0), 0u);
  }
  EXPECT_EQ(LerArquivo(pasta_ / "outro_nome"), "alheio");
}

// A link planted at the summary's name goes with the older verdict at start;
// the summary is then a new regular file and the link's target never exists.
TEST_F(Resumo, LinkNoNomeNaoESeguido) {
  ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(Entrada());
  fs::create_symlink("/tmp/alvo_resumo_zuv", NomeResumo());
  const Resultado r = Validar(Entrada());
  EXPECT_EQ(r.retorno, 1);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(NomeResumo())));
  EXPECT_FALSE(fs::exists("/tmp/alvo_resumo_zuv"));
}

// A run removes an older summary with the older report, even when it then
// stops early.
TEST_F(Resumo, ResumoAnteriorRemovido) {
  GravarArquivo(NomeResumo(), "|A|06|antigo|\r\n");
  GravarArquivo(NomeRelatorio(), "<DIMP/>");
  fs::remove(tabela_.caminho);  // the run stops at the municipality table
  ConstrutorDIMP::Zerado(kAgoraFixo).Gravar(Entrada());
  const Resultado r = Validar(Entrada());
  EXPECT_EQ(r.retorno, 0);
  EXPECT_FALSE(fs::exists(NomeResumo()));
  EXPECT_FALSE(fs::exists(NomeRelatorio()));
}

// A full disk (a file size limit here) leaves no truncated summary.
TEST_F(ResumoTabelas, DiscoCheioNaoDeixaResumoTruncado) {
  for (int i = 0; i < 5000; ++i) {
    BeneficiarioRCAD b;
    const std::string texto = Formatar("%011d", i);
    e_.RCAD_B.emplace(texto, b);
  }
  const pid_t filho = fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limite{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limite);
    _exit(GerarArquivoRCAD(e_) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(filho, &status, 0), filho);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(pasta_ / "dimp.rcad.txt"));
  EXPECT_FALSE(fs::exists(pasta_ / "dimp.rcad.txt.temp"));
}

TEST_F(ResumoTabelas, NomeLongoDemaisRecusado) {
  e_.Contexto.NomeArquivo = pasta_.Caminho() + "/" + std::string(PATH_MAX, 'a') + ".txt";
  EXPECT_EQ(GerarArquivoRCAD(e_), 0);
  EXPECT_TRUE(fs::is_empty(pasta_.Caminho()));
}

}  // namespace
