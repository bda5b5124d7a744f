// Packages made by the built libzuvpack.so through zuvsend's binding, opened
// with 7-Zip (7zz) as an independent reader: names, contents, AES-256, the
// password of the kind; and the failures that leave no package behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"
#include "transmitter/empacotador/biblioteca_zuvpack.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

const char k7zz[] = "/usr/bin/7zz";

// One entry of "7zz l -slt": its fields by name.
using Entrada7z = std::map<std::string, std::string>;

// The parsed result of one listing. The status stays -1 until 7-Zip has run, and saida keeps both
// output streams so a failed check can show them.
struct Listagem7z {
  int status = -1;
  std::string saida;
  std::map<std::string, std::string> arquivo;  // the archive's own fields
  std::vector<Entrada7z> entradas;
};

// The calls to 7-Zip in these tests pass through here. The status is left to the caller, because
// one test wants 7-Zip to fail.
ResultadoProcesso Executar7z(std::vector<std::string> argumentos) {
  PedidoProcesso pedido;
  pedido.programa = k7zz;
  pedido.argumentos = std::move(argumentos);
  return ExecutarProcesso(pedido);
}

// Runs the technical listing and parses it line by line into the archive's fields and one map per
// entry. The password is joined to "-p" in a single argument, so 7-Zip does not stop to ask for
// it.
Listagem7z Listar(const std::string& pacote, const std::string& senha) {
  const ResultadoProcesso r = Executar7z({"l", "-slt", "-p" + senha, pacote});
  Listagem7z l;
  l.status = r.status;
  l.saida = r.saida + r.erros;
  // The archive's block follows "--", each entry's block "----------" and blank lines.
  bool nas_entradas = false;
  // With both flags still false, the banner before "--" is dropped even where a line looks like a
  // field.
  bool no_arquivo = false;
  std::size_t inicio = 0;
  // The "<=" is harmless at the end: after a final line feed it yields one empty line, which
  // matches no branch, and then inicio passes the size.
  while (inicio <= r.saida.size()) {
    std::size_t fim = r.saida.find('\n', inicio);
    if (fim == std::string::npos) fim = r.saida.size();
    const std::string linha = r.saida.substr(inicio, fim - inicio);
    inicio = fim + 1;
    if (linha == "--") {
      no_arquivo = true;
    } else if (linha == "----------") {
      // Stays true to the end of the output. It is tested before no_arquivo below, so from here on
      // fields go to entries only.
      nas_entradas = true;
      no_arquivo = false;
    } else if (const auto igual = linha.find(" = "); igual != std::string::npos) {
      // Splits at the first " = ", so a value may hold another one. In "Path = a.txt" the mark is
      // at 4: the key is the first 4 characters and the value starts at 7.
      const std::string chave = linha.substr(0, igual);
      const std::string valor = linha.substr(igual + 3);
      if (nas_entradas) {
        // Path opens a new entry; the fields that follow belong to it until the next Path.
        if (chave == "Path") l.entradas.emplace_back();
        if (!l.entradas.empty()) l.entradas.back()[chave] = valor;
      } else if (no_arquivo) {
        l.arquivo[chave] = valor;
      }
    } else if (linha.size() > 2 && linha.back() == '=' && nas_entradas && !l.entradas.empty()) {
      // "Comment =" has 9 characters; dropping the blank and the sign leaves the first 7.
      l.entradas.back()[linha.substr(0, linha.size() - 2)] = "";  // "Chave =" with no value
    }
  }
  return l;
}

std::set<std::string> Nomes(const Listagem7z& l) {
  std::set<std::string> nomes;
  // at() cannot throw on a list from Listar, since an entry there is created by its Path line.
  for (const auto& e : l.entradas) nomes.insert(e.at("Path"));
  return nomes;
}

// Names of the direct contents only, without going into subfolders. A folder that does not exist
// throws.
std::set<std::string> ConteudoPasta(const std::string& pasta) {
  std::set<std::string> nomes;
  for (const auto& e : fs::directory_iterator(pasta)) nomes.insert(e.path().filename());
  return nomes;
}

// Gives each test its own temporary folder with the inputs in docs and the package in cript.
// Keeping the two apart lets a test check that packing left nothing beside the package and nothing
// among the inputs. Tests start from the valid request of PedidoDimp and change what they need.
class Empacotamento : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string erro;
    biblioteca_ = BibliotecaZuvPack::Carregar(ZUV_PASTA_PROGRAMA, erro);
    // A fatal failure in SetUp skips the test body, which uses biblioteca_ without checking it.
    ASSERT_NE(biblioteca_, nullptr) << erro;
    docs_ = pasta_.Caminho() + "/docs";
    cript_ = pasta_.Caminho() + "/cript";
    fs::create_directory(docs_);
    fs::create_directory(cript_);
  }

  std::string Arquivo(const std::string& nome, const std::string& conteudo) {
    const std::string caminho = docs_ + "/" + nome;
    // EXPECT and not ASSERT, because ASSERT returns without a value and needs a void function.
    EXPECT_TRUE(EscreverArquivoTeste(caminho, conteudo));
    return caminho;
  }

  // A TEF-DIMP request: document, signature, report and summary, the receipt
  // text and a blank-filled additional information.
  PedidoPacote PedidoDimp() {
    std::string documento = "|0000|SP|Não é ASCII|\r\n";
    // Makes the document large, with lines that differ: i = 13 gives 102947 % 100003 = 2944. The
    // largest product, 19999 * 7919, still fits an int.
    for (int i = 0; i < 20000; ++i) documento += "|1100|" + std::to_string(i * 7919 % 100003) + "|\r\n";
    // Keys are the names expected inside the package. The signature is binary: its first 6 bytes
    // are built with an explicit length because they hold zeros, and 300 more zeros follow.
    conteudos_ = {
        {"SP_DIMP.txt", documento},
        {"SP_DIMP.txt.p7b", std::string("0\x82\x01\x00\x00\xff", 6) + std::string(300, '\0')},
        {"SP_DIMP.validacao.xml", "<validacao resultado=\"ok\"/>\n"},
        {"SP_DIMP.rcad.txt", "A|12345678000199|20260101|20260131\r\n"},
        {"comprovante_SP_TEF-DIMP.txt", "COMPROVANTE DE ENVIO\r\nlinha dois\r\n"},
    };
    PedidoPacote p;
    // Each extension given here is the one the file already has, so the names in the package equal
    // the names on disk.
    p.lista_arquivos = Arquivo("SP_DIMP.txt", conteudos_["SP_DIMP.txt"]) + ",txt,0;" +
                       Arquivo("SP_DIMP.txt.p7b", conteudos_["SP_DIMP.txt.p7b"]) + ",p7b,0;" +
                       Arquivo("SP_DIMP.validacao.xml", conteudos_["SP_DIMP.validacao.xml"]) + ",xml,0;" +
                       Arquivo("SP_DIMP.rcad.txt", conteudos_["SP_DIMP.rcad.txt"]) + ",txt,0;";
    p.pacote = cript_ + "/SP_TEF-DIMP_20260102-030405-00000-00001-00001.temp";
    p.comprovante = Arquivo("comprovante_SP_TEF-DIMP.txt", conteudos_["comprovante_SP_TEF-DIMP.txt"]);
    p.tipo_documento = "TEF-DIMP";
    p.descricao_documento = "DIMP";
    p.chave_seguranca = "CHAVE-SECRETA-DO-DOC";
    // Appears joined by dots, as 10.0.6, in the package's comment.
    p.versao_validador = {"10", "0", "6"};
    p.uf = "SP";
    // 6 blanks and 14 digits make 20 characters; the filling brings the block to exactly the limit
    // of 512.
    p.info_adicional = "      12345678000199" + std::string(kTamInfoAdicionalPacote - 20, ' ');
    // The information has no file in docs but is expected as an entry of this name, so it joins
    // the contents to compare.
    conteudos_["info_adicional.dat"] = p.info_adicional;
    p.senha = SenhaPacote(TipoPacote::TEF_DIMP);
    return p;
  }

  PastaTemporaria pasta_{"zuvpack_pacote"};
  std::unique_ptr<BibliotecaZuvPack> biblioteca_;
  std::string docs_;
  std::string cript_;
  std::map<std::string, std::string> conteudos_;  // name in the package -> bytes
};

// A full round trip: pack, list, extract and compare every byte, then try a wrong password and
// search the raw package for clear text.
TEST_F(Empacotamento, PacoteDimpAbreComASenhaDoTipoEmAES256) {
  const PedidoPacote pedido = PedidoDimp();
  std::string mensagem = "antiga";
  ASSERT_EQ(biblioteca_->Empacotar(pedido, mensagem), 0) << mensagem;
  EXPECT_EQ(mensagem, "");

  // Not const, because the checks below use operator[]: a field 7-Zip did not print becomes an
  // empty text and fails its comparison instead of throwing.
  Listagem7z l = Listar(pedido.pacote, pedido.senha);
  ASSERT_EQ(l.status, 0) << l.saida;
  EXPECT_EQ(l.arquivo["Type"], "zip") << l.saida;
  // The fixed texts kClassePacote and kCodigoPacote stand first and third, around the document
  // type; the validator version and the UF follow.
  EXPECT_EQ(l.arquivo["Comment"], "CL_PADRAO;TEF-DIMP;11;10.0.6;SP");
  std::set<std::string> esperados;
  for (const auto& [nome, bytes] : conteudos_) esperados.insert(nome);
  EXPECT_EQ(Nomes(l), esperados) << l.saida;
  for (const auto& e : l.entradas) {
    EXPECT_EQ(e.at("Encrypted"), "+") << e.at("Path");
    // Only the start is compared, as 7-Zip may add details after the method's name.
    EXPECT_THAT(e.at("Method"), StartsWith("AES-256 Deflate")) << e.at("Path");
  }

  const std::string destino = pasta_.Caminho() + "/extraido";
  const ResultadoProcesso x = Executar7z({"x", "-p" + pedido.senha, "-o" + destino, pedido.pacote});
  ASSERT_EQ(x.status, 0) << x.saida << x.erros;
  EXPECT_EQ(ConteudoPasta(destino), esperados);
  for (const auto& [nome, bytes] : conteudos_) {
    EXPECT_EQ(LerArquivoTeste(destino + "/" + nome), bytes) << nome;
  }

  // Another kind's password does not open it; no clear text and no key inside.
  const ResultadoProcesso t = Executar7z({"t", std::string("-p") + SenhaPacote(TipoPacote::TEF), pedido.pacote});
  EXPECT_NE(t.status, 0) << t.saida;
  const std::string bytes = LerArquivoTeste(pedido.pacote);
  EXPECT_EQ(bytes.find("COMPROVANTE DE ENVIO"), std::string::npos);
  // Zip AES encryption covers contents, not entry names. The "<" keeps this search from matching
  // the name SP_DIMP.validacao.xml.
  EXPECT_EQ(bytes.find("<validacao"), std::string::npos);
  EXPECT_EQ(bytes.find(pedido.chave_seguranca), std::string::npos);
  EXPECT_EQ(bytes.find(pedido.senha), std::string::npos);
  // Nothing but the package was left in its folder.
  EXPECT_EQ(ConteudoPasta(cript_), std::set<std::string>{fs::path(pedido.pacote).filename()});
}

TEST_F(Empacotamento, NomesNoPacoteVemDoNomeBaseEDaExtensao) {
  PedidoPacote p = PedidoDimp();
  // The first name holds a comma and a semicolon, the separators of the list, and must still be
  // read as one path. The extension is added unless the name already ends in it, whatever the
  // case: a.dat becomes a.dat.txt, X.TXT stays, assinatura gains .p7b.
  p.lista_arquivos = Arquivo("SP,2026;a.dat", "virgula e ponto e vírgula") + ",txt,1;" +
                     Arquivo("X.TXT", "maiúsculas") + ",txt,1;" +
                     Arquivo("assinatura", "sem extensão") + ",p7b,0;";
  // With no receipt and no information, the package must hold the three listed files and no empty
  // entries for these two.
  p.comprovante.clear();
  p.info_adicional.clear();
  // The password is the request's own choice: the document type is still TEF-DIMP, yet the package
  // opens with this one.
  p.senha = SenhaPacote(TipoPacote::RCAD_DE_TEF_DIMP);
  std::string mensagem;
  ASSERT_EQ(biblioteca_->Empacotar(p, mensagem), 0) << mensagem;
  const Listagem7z l = Listar(p.pacote, p.senha);
  ASSERT_EQ(l.status, 0) << l.saida;
  EXPECT_EQ(Nomes(l), (std::set<std::string>{"SP,2026;a.dat.txt", "X.TXT", "assinatura.p7b"}));
}

// A request that must not give a package, and the message it gets.
struct CasoFalha {
  const char* nome;
  // Spoils a valid request, and may also create what the case needs in docs.
  std::function<void(PedidoPacote&, const std::string& docs)> alterar;
  // Called after alterar, so it can quote the changed request. The text is the beginning of the
  // message, not always the whole.
  std::function<std::string(const PedidoPacote&, const std::string& docs)> mensagem;
};

void PrintTo(const CasoFalha& caso, std::ostream* os) { *os << caso.nome; }

// The last three cases are refused by the binding before the library is called; the others reach
// the library and check its own messages.
const CasoFalha kCasosFalha[] = {
    {"ArquivoAusente",
     [](PedidoPacote& p, const std::string& d) { p.lista_arquivos += d + "/nao_existe.txt,txt,0;"; },
     [](const PedidoPacote&, const std::string& d) {
       return "Não conseguiu abrir o arquivo " + d + "/nao_existe.txt. ";
     }},
    {"ListaVazia", [](PedidoPacote& p, const std::string&) { p.lista_arquivos.clear(); },
     [](const PedidoPacote&, const std::string&) {
       return std::string("A lista de arquivos do pacote está vazia.");
     }},
    {"EntradaSemMarca",
     [](PedidoPacote& p, const std::string& d) { p.lista_arquivos += d + "/SP_DIMP.txt,txt;"; },
     [](const PedidoPacote&, const std::string& d) {
       // The message quotes the list from the bad entry on, so the four good entries before it do
       // not appear.
       return "A lista de arquivos do pacote está malformada a partir de: " + d + "/SP_DIMP.txt,txt;";
     }},
    {"MarcaDois",
     [](PedidoPacote& p, const std::string& d) { p.lista_arquivos = d + "/SP_DIMP.txt,txt,2;"; },
     [](const PedidoPacote&, const std::string& d) {
       // Here the list is replaced, not extended, so the bad entry is also the first.
       return "A lista de arquivos do pacote está malformada a partir de: " + d + "/SP_DIMP.txt,txt,2;";
     }},
    {"EntradaSemPontoEVirgula",
     [](PedidoPacote& p, const std::string& d) { p.lista_arquivos += d + "/SP_DIMP.txt,txt,0"; },
     [](const PedidoPacote&, const std::string& d) {
       return "A lista de arquivos do pacote está malformada a partir de: " + d + "/SP_DIMP.txt,txt,0";
     }},
    {"LinkSimbolico",
     [](PedidoPacote& p, const std::string& d) {
       // The target exists and is a regular file, so the refusal can only come from the path being
       // a link.
       fs::create_symlink(d + "/SP_DIMP.rcad.txt", d + "/link.txt");
       p.lista_arquivos += d + "/link.txt,txt,0;";
     },
     [](const PedidoPacote&, const std::string& d) {
       return "Não conseguiu abrir o arquivo " + d + "/link.txt. ";
     }},
    {"Pasta",
     [](PedidoPacote& p, const std::string& d) {
       fs::create_directory(d + "/sub");
       p.lista_arquivos += d + "/sub,txt,0;";
     },
     [](const PedidoPacote&, const std::string& d) {
       return "O arquivo " + d + "/sub não é um arquivo regular.";
     }},
    {"NomeRepetido",
     [](PedidoPacote& p, const std::string& d) {
       fs::create_directory(d + "/outra");
       // Another folder and another case, but the same name as SP_DIMP.txt once case is ignored.
       // The message uses the spelling of the later file.
       EscreverArquivoTeste(d + "/outra/sp_dimp.TXT", "outro");
       p.lista_arquivos += d + "/outra/sp_dimp.TXT,txt,0;";
     },
     [](const PedidoPacote&, const std::string&) {
       return std::string("O pacote teria dois arquivos com o nome sp_dimp.TXT.");
     }},
    {"ComprovanteAusente",
     [](PedidoPacote& p, const std::string& d) { p.comprovante = d + "/sem_comprovante.txt"; },
     [](const PedidoPacote&, const std::string& d) {
       return "Não conseguiu abrir o arquivo " + d + "/sem_comprovante.txt. ";
     }},
    {"SenhaVazia", [](PedidoPacote& p, const std::string&) { p.senha.clear(); },
     [](const PedidoPacote&, const std::string&) { return std::string("A senha do pacote está vazia."); }},
    {"PastaDoPacoteAusente",
     [](PedidoPacote& p, const std::string& d) { p.pacote = d + "/nao/ha/pasta/pacote.temp"; },
     [](const PedidoPacote& p, const std::string&) {
       return "Não conseguiu gravar o pacote " + p.pacote + ":\n";  // the reason on a line of its own
     }},
    {"VersaoComTresCaracteres",
     [](PedidoPacote& p, const std::string&) { p.versao_validador[1] = "100"; },
     [](const PedidoPacote&, const std::string&) {
       return std::string("O número 2 da versão do validador tem mais de 2 caracteres: 100");
     }},
    {"InformacaoMaiorQue512",
     [](PedidoPacote& p, const std::string&) { p.info_adicional.resize(513, ' '); },
     [](const PedidoPacote&, const std::string&) {
       // One byte past the limit: resize adds a single blank to the full block of 512.
       return std::string("A informação adicional tem 513 bytes, mais que 512.");
     }},
    {"ByteZeroNaSenha",
     [](PedidoPacote& p, const std::string&) { p.senha.push_back('\0'); },
     [](const PedidoPacote&, const std::string&) {
       return std::string("Um dos textos do pedido de empacotamento contém um byte zero.");
     }},
};

// WithParamInterface adds the parameter to an existing fixture; TestWithParam would bring in a
// second ::testing::Test base.
class FalhaEmpacotamento : public Empacotamento, public ::testing::WithParamInterface<CasoFalha> {};

TEST_P(FalhaEmpacotamento, NaoDeixaPacoteEDizPorque) {
  PedidoPacote p = PedidoDimp();
  GetParam().alterar(p, docs_);
  // Taken after alterar, which may add a link or a folder to docs, so a difference at the end
  // comes from the packing.
  const std::set<std::string> docs_antes = ConteudoPasta(docs_);
  std::string mensagem;
  EXPECT_NE(biblioteca_->Empacotar(p, mensagem), 0);
  EXPECT_THAT(mensagem, StartsWith(GetParam().mensagem(p, docs_)));
  EXPECT_FALSE(ExisteCaminho(p.pacote));
  // Both checks are needed: one case points the package outside cript_, and a work file under
  // another name would show only here.
  EXPECT_TRUE(ConteudoPasta(cript_).empty());
  EXPECT_EQ(ConteudoPasta(docs_), docs_antes);
}

INSTANTIATE_TEST_SUITE_P(Casos, FalhaEmpacotamento, ::testing::ValuesIn(kCasosFalha),
                         [](const auto& info) { return std::string(info.param.nome); });

// A package already at the destination must survive byte for byte, with no work file left next to
// it.
TEST_F(Empacotamento, PacoteExistenteNaoEhSubstituido) {
  const PedidoPacote p = PedidoDimp();
  ASSERT_TRUE(EscreverArquivoTeste(p.pacote, "pacote anterior"));
  std::string mensagem;
  EXPECT_NE(biblioteca_->Empacotar(p, mensagem), 0);
  EXPECT_EQ(mensagem, "O pacote " + p.pacote + " já existe.");
  EXPECT_EQ(LerArquivoTeste(p.pacote), "pacote anterior");
  EXPECT_EQ(ConteudoPasta(cript_), std::set<std::string>{fs::path(p.pacote).filename()});
}

}  // namespace
