// The validator's corpus: DIMP files made by the fixture builders (every
// finalidade base, the rich bases, planted faults on them, small files of each
// generated profile) against what the validator wrote for them when the corpus
// was made: the digests of each input, report and RCAD summary in
// validator/tests/dados/corpus/<family>.txt, and the whole report and summary
// of the bases and profiles beside them. A changed finding, report byte or
// summary byte fails here. Masked before comparing: the timing fields, the
// input's path and the module versions.
//
// ZUV_GRAVAR_CORPUS=1 rewrites the corpus from the current code (run it
// before changing the validator, never to make a failure go away).
#include <openssl/evp.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/dimp_bloco1.h"
#include "testing/dimp_rico.h"
#include "validator/leiautes.h"
#include "validator/rcad.h"
#include "validator/tests/ajuda_validador.h"

namespace {

std::string Sha256(const std::string& texto) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(texto.data(), texto.size(), d, &n, EVP_sha256(), nullptr);
  static constexpr char kHexa[] = "0123456789abcdef";
  std::string s;
  for (unsigned int i = 0; i < n; ++i) {
    s += kHexa[d[i] >> 4];
    s += kHexa[d[i] & 15];
  }
  return s;
}

// What may differ between two runs of the same code: times, path, versions.
std::string Mascarar(const std::string& relatorio, const std::string& arquivo) {
  static const std::regex kTempos(
      "<(Leitura|Varredura|Registros|GravacaoValidacao|GravacaoRCAD|ValidadorMicrosegundos|ValidadorSegundos|"
      "TempoTotalProcessamento)>[0-9-]+</");
  static const std::regex kVersoes("<(VersaoDLL|VersaoZuvSend)>[^<]*</");
  std::string s = relatorio;
  for (std::size_t p = 0; (p = s.find(arquivo, p)) != std::string::npos;) {
    s.replace(p, arquivo.size(), "@ARQUIVO@");
  }
  s = std::regex_replace(s, kTempos, "<$1>#</");
  return std::regex_replace(s, kVersoes, "<$1>@</");
}

std::vector<std::string> CortarLinhas(const std::string& texto) {
  std::vector<std::string> linhas;
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    std::size_t fim = texto.find("\r\n", inicio);
    if (fim == std::string::npos) fim = texto.size();
    linhas.push_back(texto.substr(inicio, fim - inicio));
    inicio = fim + 2;
  }
  return linhas;
}

std::vector<std::string> Campos(const std::string& linha) {
  std::vector<std::string> campos;
  std::size_t inicio = 1;
  for (std::size_t barra; (barra = linha.find('|', inicio)) != std::string::npos; inicio = barra + 1) {
    campos.push_back(linha.substr(inicio, barra - inicio));
  }
  return campos;
}

std::string Juntar(const std::vector<std::string>& linhas) {
  std::string s;
  for (const std::string& l : linhas) s += l + "\r\n";
  return s;
}

// One file of the corpus: its name and how to write it.
struct Caso {
  std::string nome;
  std::function<void(const std::string& caminho)> gravar;
  bool completo = false;  // the whole report and summary are kept too
};

Caso DeConstrutor(std::string nome, const ConstrutorDIMP& c, bool completo = false) {
  return {std::move(nome), [c](const std::string& caminho) { c.Gravar(caminho); }, completo};
}

Caso DeTexto(std::string nome, std::string texto, bool completo = false) {
  return {std::move(nome), [t = std::move(texto)](const std::string& caminho) { GravarArquivo(caminho, t); },
          completo};
}

// The planted faults of one base: every field of every record line emptied and
// given the values of valores; every line removed, doubled (both recounted) and
// ended by LF alone.
void PlantarFalhas(const std::string& base, const ConstrutorDIMP& c, const std::vector<std::string>& valores,
                   std::vector<Caso>& casos) {
  for (const DescricaoRegistro& d : kDescricaoRegistros) {
    const std::string codigo = d.Codigo;
    for (int n = 1; n <= c.Quantidade(codigo); ++n) {
      for (int k = 1; k <= d.QtdCampos; ++k) {
        for (std::size_t v = 0; v < valores.size(); ++v) {
          ConstrutorDIMP m = c;
          std::string valor = valores[v];
          if (valor == "@+") valor = c.Campo(codigo, n, k) + "9";
          if (valor == "@ ") valor = " " + c.Campo(codigo, n, k);
          if (valor == "@256") valor = std::string(256, 'A');
          if (k == 1 && valor.empty()) continue;
          m.DefinirCampo(codigo, n, k, valor);
          casos.push_back(DeConstrutor(base + "/" + codigo + "." + std::to_string(n) + "." + std::to_string(k) + "=" +
                                           std::to_string(v),
                                       m));
        }
      }
    }
  }
  const std::vector<std::string> linhas = CortarLinhas(c.Texto());
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    const std::string nome = base + "/linha" + std::to_string(i + 1);
    ConstrutorDIMP sem = c;
    sem.RemoverLinha(i);
    sem.Recontar();
    casos.push_back(DeConstrutor(nome + "-removida", sem));
    ConstrutorDIMP dupla = c;
    dupla.InserirRegistro(i, Campos(linhas[i]));
    dupla.Recontar();
    casos.push_back(DeConstrutor(nome + "-dupla", dupla));
    ConstrutorDIMP lf = c;
    lf.DefinirFimLinha(i, "\n");
    casos.push_back(DeConstrutor(nome + "-lf", lf));
  }
}

// Near-duplicates of block 1: each line doubled with one field of the copy
// changed, so the copy is a duplicate only when that field is not part of the
// record's key.
void QuaseDuplicados(const std::string& base, const ConstrutorDIMP& c, std::vector<Caso>& casos) {
  const std::vector<std::string> linhas = CortarLinhas(c.Texto());
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    if (linhas[i].compare(0, 2, "|1") != 0) continue;
    const std::vector<std::string> campos = Campos(linhas[i]);
    for (std::size_t k = 1; k + 1 < campos.size(); ++k) {
      std::vector<std::string> copia = campos;
      copia[k] += "9";
      ConstrutorDIMP m = c;
      m.InserirRegistro(i + 1, copia);
      m.Recontar();
      casos.push_back(DeConstrutor(base + "/linha" + std::to_string(i + 1) + "-campo" + std::to_string(k + 1), m));
    }
  }
  // Texts with the separator of a naive key inside them.
  ConstrutorDIMP m = c;
  const std::size_t i = m.IndiceLinha("1115", 1);
  std::vector<std::string> a = Campos(linhas[i]), b = a;
  a[1] = "1;2", a[2] = "3";
  b[1] = "1", b[2] = "2;3";
  m.InserirRegistro(i + 1, a);
  m.InserirRegistro(i + 2, b);
  m.Recontar();
  casos.push_back(DeConstrutor(base + "/separador-no-texto", m));
}

// Faults of the reading loop on a small valid text.
void FalhasDeLeitura(const std::string& base, const std::string& texto, std::vector<Caso>& casos) {
  std::vector<std::string> linhas = CortarLinhas(texto);
  const std::size_t meio = linhas.size() / 2;
  const auto com = [&](const std::string& nome, const std::function<void(std::vector<std::string>&)>& mudar) {
    std::vector<std::string> l = linhas;
    mudar(l);
    casos.push_back(DeTexto(base + "/" + nome, Juntar(l)));
  };
  com("vazia", [&](auto& l) { l.insert(l.begin() + meio, ""); });
  com("sem-barra-inicial", [&](auto& l) { l[meio].erase(0, 1); });
  com("sem-barra-final", [&](auto& l) { l[meio].pop_back(); });
  com("tipo-invalido", [&](auto& l) { l.insert(l.begin() + meio, "|XYZ|1|"); });
  com("campo-a-mais", [&](auto& l) { l[meio] += "extra|"; });
  com("campo-256", [&](auto& l) { l[meio] += std::string(256, 'B') + "|"; });
  com("nul", [&](auto& l) { l[meio].insert(3, std::string(1, '\0') + "resto"); });
  com("cr-sozinho", [&](auto& l) { l[meio] += "\r"; });
  com("linha-longa", [&](auto& l) { l.insert(l.begin() + meio, "|1115|" + std::string(12000, '7') + "|"); });
  com("apos-9999", [&](auto& l) { l.push_back(l.front()); l.push_back(l.back()); });
  com("sem-9999", [&](auto& l) { l.pop_back(); });
  com("controle-e-latin1", [&](auto& l) {
    for (std::string& s : l) {
      const std::size_t p = s.find("Exemplo");
      if (p != std::string::npos) s.replace(p, 7, "Ex\x01mpl\xe9\x7f");
    }
  });
  com("cem-invalidos", [&](auto& l) {
    for (int i = 0; i < 120; ++i) l.insert(l.begin() + meio, "|X" + std::to_string(i) + "|");
  });
  com("tres-mil-erros", [&](auto& l) {
    for (int i = 0; i < 3100; ++i) l.insert(l.begin() + meio, "|0990| 1|");
  });
  std::string sem_fim = texto;
  sem_fim.resize(sem_fim.size() - 2);
  casos.push_back(DeTexto(base + "/sem-fim-de-linha", sem_fim));
  casos.push_back(DeTexto(base + "/cortado", texto.substr(0, texto.size() / 2)));
}

// A generated file with a few lines doubled, changed or dropped: for each
// record type its first two lines.
void FalhasNoFluxo(const std::string& base, const std::string& texto, std::vector<Caso>& casos) {
  const std::vector<std::string> linhas = CortarLinhas(texto);
  std::map<std::string, std::vector<std::size_t>> por_tipo;
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    auto& v = por_tipo[linhas[i].substr(0, 6)];
    if (v.size() < 2) v.push_back(i);
  }
  for (const auto& [tipo, indices] : por_tipo) {
    for (const std::size_t i : indices) {
      const std::string nome = base + "/" + tipo.substr(1, 4) + "-" + std::to_string(i + 1);
      std::vector<std::string> l = linhas;
      l.insert(l.begin() + static_cast<std::ptrdiff_t>(i), linhas[i]);
      casos.push_back(DeTexto(nome + "-dupla", Juntar(l)));
      l = linhas;
      l.erase(l.begin() + static_cast<std::ptrdiff_t>(i));
      casos.push_back(DeTexto(nome + "-removida", Juntar(l)));
      l = linhas;
      const std::size_t digito = l[i].find_last_of("0123456789");
      if (digito != std::string::npos) l[i][digito] = l[i][digito] == '9' ? '0' : static_cast<char>(l[i][digito] + 1);
      casos.push_back(DeTexto(nome + "-mudada", Juntar(l)));
    }
  }
}

// Under a sanitizer every run costs ten to twenty times more: there the
// corpus checks every eighth file of each family, so that each family still
// runs under the sanitizer; the normal build checks them all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kPassoSanitizador = 8;
#else
constexpr std::size_t kPassoSanitizador = 1;
#endif

class Corpus : public TesteValidador {
 protected:
  static std::string Pasta() { return std::string(ZUV_PASTA_FONTES) + "/validator/tests/dados/corpus"; }
  static bool Gravando() {
    const char* v = std::getenv("ZUV_GRAVAR_CORPUS");
    return v != nullptr && std::string(v) == "1";
  }

  struct Saida {
    std::string entrada, relatorio, rcad;  // rcad empty when none was written
  };

  // The report is written with an fsync: in memory, thousands of them cost
  // nothing.
  void SetUp() override {
    TesteValidador::SetUp();
    char modelo[] = "/dev/shm/zuvcorpus.XXXXXX";
    if (access("/dev/shm", W_OK) == 0 && mkdtemp(modelo) != nullptr) memoria_ = modelo;
  }
  void TearDown() override {
    if (!memoria_.empty()) std::filesystem::remove_all(memoria_);
    TesteValidador::TearDown();
  }

  Saida Executar(const Caso& caso) {
    const std::string arquivo = (memoria_.empty() ? pasta_.Caminho() : memoria_) + "/corpus.txt";
    caso.gravar(arquivo);
    Saida s;
    s.entrada = LerArquivo(arquivo);
    const Resultado r = Validar(arquivo);
    s.relatorio = Mascarar(LerArquivo(r.relatorio), arquivo);
    const std::string rcad = NomeArquivoRCAD(arquivo);
    if (access(rcad.c_str(), F_OK) == 0) s.rcad = LerArquivo(rcad);
    unlink(r.relatorio.c_str());
    unlink(rcad.c_str());
    return s;
  }

  static std::string Arquivo(const std::string& nome) {
    std::string s = nome;
    for (char& ch : s) {
      if (ch == '/') ch = '_';
    }
    return Pasta() + "/" + s;
  }

  // Runs the family's files and compares (or, when rewriting, records) them;
  // a large family runs in parts (every partes-th file from parte), so each
  // test fits the slowest configuration's time limit.
  void Comparar(const std::string& familia, const std::vector<Caso>& casos, std::size_t parte = 0,
                std::size_t partes = 1) {
    const std::string manifesto = Pasta() + "/" + familia + ".txt";
    if (Gravando()) {
      std::filesystem::create_directories(Pasta());
      std::ostringstream m;
      for (const Caso& caso : casos) {
        const Saida s = Executar(caso);
        m << caso.nome << ' ' << Sha256(s.entrada) << ' ' << Sha256(s.relatorio) << ' '
          << (s.rcad.empty() ? std::string("-") : Sha256(s.rcad)) << '\n';
        if (caso.completo) {
          GravarArquivo(Arquivo(caso.nome) + ".validacao.xml", s.relatorio);
          if (!s.rcad.empty()) GravarArquivo(Arquivo(caso.nome) + ".rcad.txt", s.rcad);
        }
      }
      GravarArquivo(manifesto, m.str());
      return;
    }
    std::map<std::string, std::vector<std::string>> esperado;
    std::istringstream m(LerArquivo(manifesto));
    for (std::string nome, e, rel, rc; m >> nome >> e >> rel >> rc;) esperado[nome] = {e, rel, rc};
    ASSERT_EQ(esperado.size(), casos.size()) << manifesto << " does not list this family's files";
    int falhas = 0;
    for (std::size_t i = parte; i < casos.size(); i += partes * kPassoSanitizador) {
      const Caso& caso = casos[i];
      const auto it = esperado.find(caso.nome);
      ASSERT_NE(it, esperado.end()) << caso.nome << " is not in " << manifesto;
      const Saida s = Executar(caso);
      ASSERT_EQ(Sha256(s.entrada), it->second[0])
          << caso.nome << ": the builder now writes another file; rebuild the corpus with the validator of then";
      if (caso.completo) {
        EXPECT_EQ(s.relatorio, LerArquivo(Arquivo(caso.nome) + ".validacao.xml")) << caso.nome;
        EXPECT_EQ(s.rcad, LerArquivo(Arquivo(caso.nome) + ".rcad.txt")) << caso.nome;
      }
      const bool igual = Sha256(s.relatorio) == it->second[1] &&
                         (s.rcad.empty() ? std::string("-") : Sha256(s.rcad)) == it->second[2];
      EXPECT_TRUE(igual) << caso.nome << ": report or summary changed; report now:\n" << s.relatorio;
      if (!igual && ++falhas >= 3) break;
    }
  }

  std::string memoria_;
};

const std::vector<std::string> kValoresRicos = {"", "X", "@+", "@ ", "\x01", "@256"};
const std::vector<std::string> kValoresBase = {"", "X", "@+"};

TEST_F(Corpus, Bases) {
  std::vector<Caso> casos;
  casos.push_back(DeConstrutor("zerado", ConstrutorDIMP::Zerado(kAgoraFixo), true));
  casos.push_back(DeConstrutor("movimento", ConstrutorDIMP::ComMovimento(kAgoraFixo, MovimentoDIMP{}), true));
  casos.push_back(DeConstrutor(
      "movimento-sem-destinos", ConstrutorDIMP::ComMovimento(kAgoraFixo, MovimentoDIMP{5, 3, 4, 3, false}), true));
  for (const int f : {1, 2, 3, 4, 5, 6, 9}) {
    casos.push_back(DeConstrutor("finalidade" + std::to_string(f), ConstrutorDIMP::BaseFinalidade(kAgoraFixo, f), true));
  }
  casos.push_back(DeConstrutor("rica", BaseRica(kAgoraFixo), true));
  casos.push_back(DeConstrutor("rica-rcad", ConstruirArquivoRicoRCAD(kAgoraFixo), true));
  casos.push_back(DeConstrutor("autorizacoes-rcad", ConstruirAutorizacoesRCAD(kAgoraFixo), true));
  Comparar("bases", casos);
}

class CorpusEmPartes : public Corpus, public ::testing::WithParamInterface<std::size_t> {};
inline constexpr std::size_t kPartes = 3;

TEST_P(CorpusEmPartes, FalhasNaBaseRica) {
  std::vector<Caso> casos;
  PlantarFalhas("rica", BaseRica(kAgoraFixo), kValoresRicos, casos);
  if (Gravando() && GetParam() != 0) return;
  Comparar("falhas-rica", casos, Gravando() ? 0 : GetParam(), Gravando() ? 1 : kPartes);
}

TEST_P(CorpusEmPartes, FalhasNaFinalidade3) {
  std::vector<Caso> casos;
  PlantarFalhas("finalidade3", ConstrutorDIMP::BaseFinalidade(kAgoraFixo, 3), kValoresBase, casos);
  if (Gravando() && GetParam() != 0) return;
  Comparar("falhas-finalidade3", casos, Gravando() ? 0 : GetParam(), Gravando() ? 1 : kPartes);
}

INSTANTIATE_TEST_SUITE_P(Partes, CorpusEmPartes, ::testing::Range<std::size_t>(0, kPartes));

TEST_F(Corpus, FalhasNaBaseRicaRCAD) {
  std::vector<Caso> casos;
  PlantarFalhas("rica-rcad", ConstruirArquivoRicoRCAD(kAgoraFixo), kValoresBase, casos);
  Comparar("falhas-rica-rcad", casos);
}

TEST_F(Corpus, FalhasNasFinalidades6e9) {
  std::vector<Caso> casos;
  for (const int f : {6, 9}) {
    PlantarFalhas("finalidade" + std::to_string(f), ConstrutorDIMP::BaseFinalidade(kAgoraFixo, f), {"", "X"}, casos);
  }
  PlantarFalhas("autorizacoes-rcad", ConstruirAutorizacoesRCAD(kAgoraFixo), {"", "X"}, casos);
  Comparar("falhas-finalidades", casos);
}

TEST_F(Corpus, QuaseDuplicados) {
  std::vector<Caso> casos;
  QuaseDuplicados("rica", BaseRica(kAgoraFixo), casos);
  QuaseDuplicados("rica-rcad", ConstruirArquivoRicoRCAD(kAgoraFixo), casos);
  QuaseDuplicados("movimento", ConstrutorDIMP::ComMovimento(kAgoraFixo, MovimentoDIMP{}), casos);
  Comparar("quase-duplicados", casos);
}

TEST_F(Corpus, FalhasDeLeitura) {
  std::vector<Caso> casos;
  FalhasDeLeitura("rica", BaseRica(kAgoraFixo).Texto(), casos);
  FalhasDeLeitura("zerado", ConstrutorDIMP::Zerado(kAgoraFixo).Texto(), casos);
  Comparar("falhas-leitura", casos);
}

// Small files of each generated profile, whole and with faults planted.
TEST_F(Corpus, Perfis) {
  std::vector<Caso> casos;
  const auto gerado = [&](const std::string& nome, const std::function<void(const std::string&)>& gravar,
                          bool falhas = true) {
    const std::string arquivo = pasta_ / "perfil.txt";
    gravar(arquivo);
    const std::string texto = LerArquivo(arquivo);
    casos.push_back(DeTexto(nome, texto, true));
    if (falhas) FalhasNoFluxo(nome, texto, casos);
  };
  // One client of a whole month: about 15,000 lines.
  gerado("fluxo", [](const std::string& a) { ConstrutorDIMP::GravarFluxo(a, kAgoraFixo, 1); }, false);
  gerado("escala-clientes", [](const std::string& a) {
    ConstrutorDIMP::GravarFluxoEscalado(a, kAgoraFixo, EscalaDIMP{300, 300, 600, 1, 2, 0});
  });
  gerado("escala-dias", [](const std::string& a) {
    ConstrutorDIMP::GravarFluxoEscalado(a, kAgoraFixo, EscalaDIMP{20, 20, 7, 3, 5, 0});
  });
  gerado("escala-grupo-grande", [](const std::string& a) {
    ConstrutorDIMP::GravarFluxoEscalado(a, kAgoraFixo, EscalaDIMP{50, 0, 10, 1, 1, 2000});
  });
  gerado("bloco1", [](const std::string& a) { GravarMisturaBloco1(a, kAgoraFixo, 6); });
  gerado("intimacao", [](const std::string& a) { GravarIntimacaoBloco1(a, kAgoraFixo, 6); });
  Comparar("perfis", casos);
}

}  // namespace
