/*
 * Tests two families of INI functions on real files: the strict one (GetPrivateProfileString,
 * GetPrivateProfileInt, WritePrivateProfileString) and the one named after Perfil, which ignores
 * case, outer blanks and paired quotes. A shared fixture gives each test its own folder; a test
 * writes raw bytes, calls the functions, then compares returned values, file bytes, folder entries
 * or captured log text. Tables drive the matching, number and rewrite rules, and single tests
 * cover links, modes, refused input and failed writes. The last test checks that content read once
 * answers like the file did at that moment.
 */
#include "support/arquivo_ini.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tests/captura_log_ajuda.h"
#include "testing/pasta_temporaria.h"

namespace {

// The path in arquivo_ names nothing until a test creates it, so a test that skips Escrever starts
// with no file.
class ArquivoIni : public ::testing::Test {
 protected:
  void SetUp() override {
    arquivo_ = pasta_ + "/zuvsend.ini";
  }
  // Truncates in place, so the inode stays the same; the functions under test replace the file
  // instead.
  static void Escrever(const std::string& nome, const std::string& texto) {
    std::ofstream f(nome, std::ios::binary | std::ios::trunc);
    f << texto;
  }
  // A missing file also reads as an empty string, so a test for absence has to ask the file
  // system.
  static std::string Ler(const std::string& nome) {
    std::ifstream f(nome, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // The order of a directory listing is unspecified, so callers compare the names only where a
  // single entry is expected, and otherwise just the count.
  std::vector<std::string> Nomes() const {
    std::vector<std::string> nomes;
    for (const auto& e : std::filesystem::directory_iterator(pasta_)) nomes.push_back(e.path().filename());
    return nomes;
  }
  // Expects text with bare LF ends: "X=1\n" becomes "X=1\r\n", while a last line without an end
  // stays as it is. Text already in CR LF would get a second CR.
  static std::string CrLf(const std::string& texto) {
    std::string saida;
    for (char c : texto) {
      if (c == '\n') saida += '\r';
      saida += c;
    }
    return saida;
  }
  // Reads through the strict function into a buffer filled with 'Z', so bytes left unwritten
  // cannot pass for a terminator. The returned count must equal the length of the text held: with
  // tam 5, "abcdefgh" comes back as "abcd" and 4. tam must be at least 1, because strlen needs a
  // terminator.
  std::string Estrito(const char* chave, const char* padrao = "padrao", int tam = 100) {
    std::vector<char> buf(static_cast<std::size_t>(tam), 'Z');
    const int n = GetPrivateProfileString("QMBSRVR", chave, padrao, buf.data(), tam, arquivo_.c_str());
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf.data())));
    return buf.data();
  }
  PastaTemporaria temporaria_{"zuvini"};
  // Initialised from temporaria_, so it must stay declared after it: members are built in
  // declaration order.
  const std::string pasta_ = temporaria_.Caminho();
  std::string arquivo_;
};

// ---- Reading: one table, both families, LF and CR LF ----

struct CasoLeitura {
  const char* texto;
  const char* chave;
  // Expected from the strict family, where names match byte for byte and the value keeps its
  // blanks and quotes. "padrao" means not found, and an empty value counts as not found too.
  const char* estrito;
  // Expected from the other family, where "X=" is a found, empty value and gives "", not the
  // default.
  const char* perfil;
};

// ArquivoIni brings the test base and the files, WithParamInterface brings GetParam. The bool in
// the tuple chooses CR LF.
class LeituraIni : public ArquivoIni, public ::testing::WithParamInterface<std::tuple<CasoLeitura, bool>> {};

TEST_P(LeituraIni, CadaFamiliaComSuasRegras) {
  const auto& [caso, crlf] = GetParam();
  Escrever(arquivo_, crlf ? CrLf(caso.texto) : caso.texto);
  EXPECT_EQ(Estrito(caso.chave), caso.estrito);
  EXPECT_EQ(LerTextoPerfil("QMBSRVR", caso.chave, "padrao", arquivo_), caso.perfil);
  // Lookups on content held in memory must agree with the calls that open the file, so each row is
  // checked through both routes.
  const ConteudoIni conteudo = ConteudoIni::Ler(arquivo_);
  char buf[100];
  conteudo.GetPrivateProfileString("QMBSRVR", caso.chave, "padrao", buf, sizeof buf);
  EXPECT_STREQ(buf, caso.estrito);
  EXPECT_EQ(conteudo.LerTextoPerfil("QMBSRVR", caso.chave, "padrao"), caso.perfil);
}

// Combine pairs the 17 rows with false and true, which makes 34 tests. In the rows, quotes go only
// as a pair, so "\"sem par" keeps its mark; a second [QMBSRVR] is not searched, so its B=3 is not
// found; the first of two equal keys wins; and "X=a=b" splits at the first "=", giving "a=b". A
// key followed by more text, as in "(segundos)SP", is another key.
INSTANTIATE_TEST_SUITE_P(
    Tabela, LeituraIni,
    ::testing::Combine(
        ::testing::Values(
            CasoLeitura{"[QMBSRVR]\nNivel de LOG = 3\n", "Nivel de LOG", "padrao", "3"},
            CasoLeitura{"[qmbsrvr]\nX=1\n", "X", "padrao", "1"},
            CasoLeitura{"[QMBSRVR]\nX=\n", "X", "padrao", ""},
            CasoLeitura{"[QMBSRVR]\nX=  \"a b\"  \n", "X", "  \"a b\"  ", "a b"},
            CasoLeitura{"[QMBSRVR]\nX=\t'c'\n", "X", "\t'c'", "c"},
            CasoLeitura{"[QMBSRVR]\nX=\"sem par\n", "X", "\"sem par", "\"sem par"},
            CasoLeitura{"[QMBSRVR]\nUSUÁRIO_SP=joao\n", "Usuário_SP", "padrao", "joao"},
            CasoLeitura{"[QMBSRVR]\nTempo de Espera Geral (segundos)SP=30\n", "Tempo de Espera Geral (segundos)",
                        "padrao", "padrao"},
            CasoLeitura{"[QMBSRVR] comentário\nX=1\n", "X", "1", "1"},
            CasoLeitura{" [ QMBSRVR ]\n  X = 1\n", "X", "padrao", "1"},
            CasoLeitura{"[QMBSRVR]\nA=1\n[OUTRA]\nB=2\n[QMBSRVR]\nB=3\n", "B", "padrao", "padrao"},
            CasoLeitura{"[QMBSRVR]\nX=1\nX=2\n", "X", "1", "1"},
            CasoLeitura{"[QMBSRVR]\n;X=1\n", "X", "padrao", "padrao"},
            CasoLeitura{"[OUTRA]\nX=1\n", "X", "padrao", "padrao"},
            CasoLeitura{"X=1\n[QMBSRVR]\n", "X", "padrao", "padrao"},
            CasoLeitura{"lixo\n\n=\n[QMBSRVR]\nsem igual\nX=a=b\n", "X", "a=b", "a=b"},
            CasoLeitura{"[QMBSRVR]\nX=último", "X", "último", "último"}),
        ::testing::Bool()));

// The calls before mkdir see no file at all, the ones after it see a folder at the same path.
TEST_F(ArquivoIni, ArquivoAusenteOuPastaDaoOPadrao) {
  EXPECT_EQ(Estrito("X"), "padrao");
  EXPECT_EQ(LerTextoPerfil("QMBSRVR", "X", "p", arquivo_), "p");
  EXPECT_EQ(LerInteiroPerfil("QMBSRVR", "X", 5, arquivo_), 5);
  // On Linux a folder can be opened for reading and fails only when read, so this is a different
  // error path from the missing file.
  ASSERT_EQ(mkdir(arquivo_.c_str(), 0700), 0);
  EXPECT_EQ(Estrito("X"), "padrao");
  EXPECT_EQ(GetPrivateProfileInt("QMBSRVR", "X", 8, arquivo_.c_str()), 8);
}

// Opening a FIFO normally waits for the other end. Nobody opens it here, so code that waits would
// hang this test instead of failing it.
TEST_F(ArquivoIni, FifoNoLugarDoArquivoNaoBloqueia) {
  ASSERT_EQ(mkfifo(arquivo_.c_str(), 0600), 0);
  EXPECT_EQ(Estrito("X"), "padrao");
  EXPECT_EQ(WritePrivateProfileString("QMBSRVR", "X", "1", arquivo_.c_str()), 0);
}

// The size given to the strict function includes the terminator, so 5 leaves room for four
// characters. The cut applies to the default as well as to a stored value.
TEST_F(ArquivoIni, ContagemECorteDoEstrito) {
  Escrever(arquivo_, "[QMBSRVR]\nX=abcdefgh\n");
  EXPECT_EQ(Estrito("X", "p", 5), "abcd");   // the count is what the buffer holds
  EXPECT_EQ(Estrito("Y", "12345678", 5), "1234");
  // A null default acts as an empty one.
  EXPECT_EQ(Estrito("Y", nullptr), "");
  // One byte holds just the terminator.
  EXPECT_EQ(Estrito("X", "p", 1), "");
  char buf[10] = "cheio";
  // A null key gives 0 and empties the buffer; the old text "cheio" shows that the terminator is
  // really written.
  EXPECT_EQ(GetPrivateProfileString("QMBSRVR", nullptr, "p", buf, sizeof buf, arquivo_.c_str()), 0);
  EXPECT_STREQ(buf, "");
  // With size 0 there is no room even for a terminator, so only the count is checked.
  EXPECT_EQ(GetPrivateProfileString("QMBSRVR", "X", "p", buf, 0, arquivo_.c_str()), 0);
}

// Both calls use -9 as the default, so an expected -9 means that no usable number was found. Text
// without digits is not such a case: "abc" gives 0.
struct CasoInteiro {
  const char* valor;  // nullptr: no key line
  // The strict conversion goes through a 7-byte buffer, the 7 in the trace expected by
  // TracosMascaramSenhas. Six characters survive, sign included: "1234567" gives 123456 and
  // "-2147483648" gives -21474.
  int estrito;
  // Here the whole value counts, and one outside the range of int gives the default: "2147483648"
  // gives -9, while "-2147483648" still fits.
  int perfil;
};
class InteiroIni : public ArquivoIni, public ::testing::WithParamInterface<CasoInteiro> {};
TEST_P(InteiroIni, Converte) {
  const auto& caso = GetParam();
  // An empty valor writes the line "N=", a null one writes no line; both must end in the default.
  Escrever(arquivo_, std::string("[QMBSRVR]\n") + (caso.valor ? std::string("N=") + caso.valor + "\n" : ""));
  EXPECT_EQ(GetPrivateProfileInt("QMBSRVR", "N", -9, arquivo_.c_str()), caso.estrito);
  EXPECT_EQ(LerInteiroPerfil("QMBSRVR", "N", -9, arquivo_), caso.perfil);
}
// -2147483647 - 1 spells the smallest int without the literal 2147483648, which does not fit an
// int.
INSTANTIATE_TEST_SUITE_P(
    Tabela, InteiroIni,
    ::testing::Values(CasoInteiro{"1234567", 123456, 1234567}, CasoInteiro{"30", 30, 30},
                      CasoInteiro{"abc", 0, 0}, CasoInteiro{"", -9, -9}, CasoInteiro{nullptr, -9, -9},
                      CasoInteiro{"-12", -12, -12}, CasoInteiro{"+7x", 7, 7}, CasoInteiro{" 5 ", 5, 5},
                      CasoInteiro{"99999999999", 999999, -9}, CasoInteiro{"-2147483648", -21474, -2147483647 - 1},
                      CasoInteiro{"2147483648", 214748, -9}));

// "Y=" and its letters fill exactly kTamLinhaIni characters, so "X=falso" starts right where the
// matched part ends. A reader that took the rest as a new line would find X.
TEST_F(ArquivoIni, LinhaLongaNaoViraOutraLinha) {
  // Its tail past the matched part would read as a key line of its own.
  const std::string longa = "Y=" + std::string(kTamLinhaIni - 2, 'a') + "X=falso";
  Escrever(arquivo_, "[QMBSRVR]\n" + longa + "\n[DEPOIS]\n");
  EXPECT_EQ(Estrito("X"), "padrao");
  EXPECT_EQ(LerTextoPerfil("QMBSRVR", "X", "padrao", arquivo_), "padrao");
  // Reading cuts the value at the limit, so the tail is not part of it.
  EXPECT_EQ(LerTextoPerfil("QMBSRVR", "Y", "", arquivo_), std::string(kTamLinhaIni - 2, 'a'));
  // A rewrite keeps the line whole.
  ASSERT_EQ(WritePrivateProfileString("QMBSRVR", "Z", "1", arquivo_.c_str()), 1);
  // The new key lands before [DEPOIS], and the long line keeps its tail because a rewrite copies
  // lines that it does not change.
  EXPECT_EQ(Ler(arquivo_), "[QMBSRVR]\r\n" + longa + "\r\nZ=1\r\n[DEPOIS]\r\n");
}

// ---- Traces ----

TEST_F(ArquivoIni, TracosMascaramSenhas) {
  Escrever(arquivo_, "[QMBSRVR]\nSenha SOCKS=segredo\nNivel de LOG=3\n");
  CapturaLog log(7);
  char buf[100];
  GetPrivateProfileString("QMBSRVR", "Senha SOCKS", "", buf, sizeof buf, arquivo_.c_str());
  // The mask applies to the log alone; the caller gets the real value.
  EXPECT_STREQ(buf, "segredo");
  GetPrivateProfileInt("QMBSRVR", "Nivel de LOG", 0, arquivo_.c_str());
  GetPrivateProfileString("QMBSRVR", nullptr, nullptr, buf, 50, arquivo_.c_str());
  WritePrivateProfileString("QMBSRVR", "Senha_SP", "outro", arquivo_.c_str());
  const std::string texto = log.Texto();
  EXPECT_EQ(texto.find("segredo"), std::string::npos) << texto;
  EXPECT_EQ(texto.find("outro"), std::string::npos) << texto;
  // The integer call reads through the string call, so it leaves two results: "Retornou(3, 1)"
  // with text and count, then "Retornou(3)" with the number. Bare literals are wrapped in
  // std::string because all elements of a braced list in a range-for must have one type. Each line
  // is looked up by itself, so the order in the log is not checked.
  for (const std::string& linha :
       {"  GetPrivateProfileString(QMBSRVR, Senha SOCKS, 100, " + arquivo_ + ")\n", std::string("  Retornou(***, 7)\n"),
        "  GetPrivateProfileInt(QMBSRVR, Nivel de LOG, " + arquivo_ + ")\n",
        "  GetPrivateProfileString(QMBSRVR, Nivel de LOG, 7, " + arquivo_ + ")\n", std::string("  Retornou(3, 1)\n"),
        std::string("  Retornou(3)\n"), "  GetPrivateProfileString(QMBSRVR, (null), 50, " + arquivo_ + ")\n",
        "  WritePrivateProfileString(QMBSRVR, Senha_SP, ***, " + arquivo_ + ")\n", std::string("  Retornou(1)\n")}) {
    EXPECT_TRUE(log.ContemTexto(linha)) << linha << "\n--- log:\n" << texto;
  }
}

// "Profile" is part of the names that the strict calls trace, so finding it would mean that this
// family goes through them.
TEST_F(ArquivoIni, FamiliaWindowsNaoTraca) {
  Escrever(arquivo_, "[QMBSRVR]\nX=1\n");
  CapturaLog log(9);
  LerTextoPerfil("QMBSRVR", "X", "", arquivo_);
  GravarTextoPerfil("QMBSRVR", "X", "2", arquivo_);
  EXPECT_EQ(log.Texto().find("Profile"), std::string::npos) << log.Texto();
}

// ---- Writing ----

struct CasoEscrita {
  const char* antes;  // nullptr: no file
  const char* secao;
  // Null together with a null valor deletes the whole section rather than one key.
  const char* chave;
  // Null removes the key line, whereas "" stores an empty value as "Y=".
  const char* valor;
  // 1 also covers removing a key that is not there; deleting a section that is not there gives 0.
  int resultado;
  // Compared byte for byte: a rewritten file has CR LF on each line, while one left alone keeps
  // the LF ends it came with.
  const char* depois;  // nullptr: no file
};
class EscritaEstrita : public ArquivoIni, public ::testing::WithParamInterface<CasoEscrita> {};
TEST_P(EscritaEstrita, Reescreve) {
  const auto& caso = GetParam();
  if (caso.antes != nullptr) Escrever(arquivo_, caso.antes);
  EXPECT_EQ(WritePrivateProfileString(caso.secao, caso.chave, caso.valor, arquivo_.c_str()), caso.resultado);
  // Ler would give "" for a missing file, so absence is asked of the file system.
  if (caso.depois == nullptr) {
    EXPECT_FALSE(std::filesystem::exists(arquivo_));
  } else {
    EXPECT_EQ(Ler(arquivo_), caso.depois);
  }
  EXPECT_LE(Nomes().size(), 1u);  // no temporary file left
}
// Only the first of two equal keys changes: X=1 becomes X=9 and X=5 stays. Removing a key from a
// missing section still appends the header, so "[C]" appears without a key, and a missing file is
// likewise created with just "[A]".
INSTANTIATE_TEST_SUITE_P(
    Tabela, EscritaEstrita,
    ::testing::Values(
        // A new key goes at the end of its section, before the next header.
        CasoEscrita{"[A]\r\nX=1\r\n[B]\r\nY=2\r\n", "A", "Z", "3", 1, "[A]\r\nX=1\r\nZ=3\r\n[B]\r\nY=2\r\n"},
        CasoEscrita{"[A]\nX=1\nX=5\n[B]\n", "A", "X", "9", 1, "[A]\r\nX=9\r\nX=5\r\n[B]\r\n"},
        CasoEscrita{"[A]\nX=1\nY=2\n", "A", "X", nullptr, 1, "[A]\r\nY=2\r\n"},
        CasoEscrita{"[A]\nX=1\n", "A", "Q", nullptr, 1, "[A]\r\nX=1\r\n"},
        // Deleting a section keeps its comment lines.
        CasoEscrita{"[A]\nX=1\n;nota\nY=2\n[B]\nZ=3\n", "A", nullptr, nullptr, 1, ";nota\r\n[B]\r\nZ=3\r\n"},
        CasoEscrita{"[B]\nZ=3\n", "A", nullptr, nullptr, 0, "[B]\nZ=3\n"},
        // A missing section is appended.
        CasoEscrita{"[B]\nZ=3\n", "C", "K", "v", 1, "[B]\r\nZ=3\r\n[C]\r\nK=v\r\n"},
        CasoEscrita{"[B]\nZ=3\n", "C", "K", nullptr, 1, "[B]\r\nZ=3\r\n[C]\r\n"},
        // The last line had no line end.
        CasoEscrita{"[A]\nX=1", "A", "Y", "2", 1, "[A]\r\nX=1\r\nY=2\r\n"},
        CasoEscrita{"; só comentário", "A", "Y", "", 1, "; só comentário\r\n[A]\r\nY=\r\n"},
        // Strict matching: " X=1" and "[a]" are other lines.
        CasoEscrita{"[a]\n[A]\n X=1\n", "A", "X", "2", 1, "[a]\r\n[A]\r\n X=1\r\nX=2\r\n"},
        // Created only when section and key are given.
        CasoEscrita{nullptr, "A", "X", "1", 1, "[A]\r\nX=1\r\n"},
        CasoEscrita{nullptr, "A", "X", nullptr, 1, "[A]\r\n"},
        CasoEscrita{nullptr, "A", nullptr, nullptr, 0, nullptr}));

// The matched line is written again with the caller's spelling and no blanks: "USUÁRIO_SP =
// antigo" becomes "Usuário_SP=novo". The header keeps its own spelling, the comment line does not
// match as a key, and Senha_SP goes after it, at the end of the section.
TEST_F(ArquivoIni, EscritaWindowsCasaSemCaixa) {
  Escrever(arquivo_, " [ qmbsrvr ]\nUSUÁRIO_SP = antigo\n;usuário_sp=comentário\n[Outra]\n");
  EXPECT_EQ(GravarTextoPerfil("QMBSRVR", "Usuário_SP", "novo", arquivo_), 1);
  EXPECT_EQ(GravarTextoPerfil("QMBSRVR", "Senha_SP", "p", arquivo_), 1);
  EXPECT_EQ(Ler(arquivo_), " [ qmbsrvr ]\r\nUsuário_SP=novo\r\n;usuário_sp=comentário\r\nSenha_SP=p\r\n[Outra]\r\n");
  // Case is ignored for accented letters too, so "á" finds "Á".
  EXPECT_EQ(LerTextoPerfil("qmbsrvr", "usuário_sp", "", arquivo_), "novo");
  // nullopt removes the key, as a null value does in the strict family.
  EXPECT_EQ(GravarTextoPerfil("QMBSRVR", "usuário_sp", std::nullopt, arquivo_), 1);
  EXPECT_EQ(LerTextoPerfil("QMBSRVR", "Usuário_SP", "nenhum", arquivo_), "nenhum");
}

// 0600 gives group and others no access, which matters for a file with keys such as Senha_SP.
TEST_F(ArquivoIni, ArquivoNovoTemModo0600) {
  ASSERT_EQ(GravarTextoPerfil("QMBSRVR", "X", "1", arquivo_), 1);
  struct stat info {};
  ASSERT_EQ(stat(arquivo_.c_str(), &info), 0);
  // The mask keeps the permission bits with set-id and sticky, and drops the file type.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(ArquivoIni, ModoEGuardadoSemTemporarioDeixado) {
  Escrever(arquivo_, "[QMBSRVR]\nX=1\n");
  // 0640 differs from the 0600 of a new file, so finding it afterwards shows that the mode was
  // carried over from the old file.
  ASSERT_EQ(chmod(arquivo_.c_str(), 0640), 0);
  struct stat antes {};
  ASSERT_EQ(stat(arquivo_.c_str(), &antes), 0);
  ASSERT_EQ(WritePrivateProfileString("QMBSRVR", "X", "2", arquivo_.c_str()), 1);
  struct stat depois {};
  ASSERT_EQ(stat(arquivo_.c_str(), &depois), 0);
  EXPECT_EQ(depois.st_mode & 07777, 0640u);
  EXPECT_EQ(depois.st_uid, antes.st_uid);
  EXPECT_EQ(depois.st_gid, antes.st_gid);
  EXPECT_NE(depois.st_ino, antes.st_ino);  // a new inode: see the lock note in the header
  EXPECT_EQ(Nomes(), std::vector<std::string>{"zuvsend.ini"});
}

// The rewrite must replace the file behind the link. Replacing the path itself would leave a plain
// file there and the old text in real.ini.
TEST_F(ArquivoIni, LinkContinuaLink) {
  const std::string real = pasta_ + "/real.ini";
  Escrever(real, "[QMBSRVR]\nX=1\n");
  ASSERT_EQ(symlink("real.ini", arquivo_.c_str()), 0);
  ASSERT_EQ(WritePrivateProfileString("QMBSRVR", "X", "2", arquivo_.c_str()), 1);
  struct stat info {};
  // lstat looks at the link; stat would follow it and report the target.
  ASSERT_EQ(lstat(arquivo_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(Ler(real), "[QMBSRVR]\r\nX=2\r\n");
}

// A missing file is created, but a link to a missing target is refused with 0, and the link stays
// as it was.
TEST_F(ArquivoIni, LinkPendenteNaoViraArquivo) {
  ASSERT_EQ(symlink("nao-existe.ini", arquivo_.c_str()), 0);
  CapturaLog log;
  EXPECT_EQ(WritePrivateProfileString("QMBSRVR", "X", "2", arquivo_.c_str()), 0);
  struct stat info {};
  ASSERT_EQ(lstat(arquivo_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_TRUE(log.ContemTexto("E#C0800: Não conseguiu abrir o arquivo " + arquivo_ + ".\nErro 002: ")) << log.Texto();
}

// Both families give 0 for a folder at the path, and neither removes it nor leaves a temporary
// file beside it.
TEST_F(ArquivoIni, PastaNoLugarDoArquivo) {
  ASSERT_EQ(mkdir(arquivo_.c_str(), 0700), 0);
  CapturaLog log;
  EXPECT_EQ(WritePrivateProfileString("QMBSRVR", "X", "2", arquivo_.c_str()), 0);
  EXPECT_EQ(GravarTextoPerfil("QMBSRVR", "X", "2", arquivo_), 0);
  EXPECT_TRUE(std::filesystem::is_directory(arquivo_));
  EXPECT_TRUE(log.ContemTexto("E#C0800: Não conseguiu abrir o arquivo " + arquivo_ + ".\nErro 021: É um diretório"))
      << log.Texto();
  EXPECT_EQ(Nomes().size(), 1u);
}

TEST_F(ArquivoIni, TemporarioImpossivelDeixaOriginal) {
  // The file's name fits, the temporary name beside it (".<name>.XXXXXX") does not.
  const std::string nome = pasta_ + "/" + std::string(250, 'n');
  Escrever(nome, "[QMBSRVR]\nX=1\n");
  CapturaLog log;
  EXPECT_EQ(WritePrivateProfileString("QMBSRVR", "X", "2", nome.c_str()), 0);
  EXPECT_EQ(Ler(nome), "[QMBSRVR]\nX=1\n");
  EXPECT_EQ(Nomes().size(), 1u);
  EXPECT_TRUE(log.ContemTexto("E#C0801: Não conseguiu criar arquivo temporário em " + pasta_ +
                         ".\nErro 063: Nome de arquivo muito grande"))
      << log.Texto();
}

// Text is stored one key per line, so "a\nY=2" would add a key Y of its own. CR, LF and NUL are
// tried across section, key and value, and both families must refuse them.
TEST_F(ArquivoIni, QuebraDeLinhaRecusada) {
  Escrever(arquivo_, "[QMBSRVR]\nX=1\n");
  CapturaLog log;
  EXPECT_EQ(WritePrivateProfileString("QMBSRVR", "X", "a\nY=2", arquivo_.c_str()), 0);
  EXPECT_EQ(WritePrivateProfileString("QMB\rSRVR", "X", "a", arquivo_.c_str()), 0);
  EXPECT_EQ(GravarTextoPerfil("QMBSRVR", "X\n", "a", arquivo_), 0);
  // The length is given because a plain literal would end at the NUL.
  EXPECT_EQ(GravarTextoPerfil("QMBSRVR", "X", std::string_view("a\0b", 3), arquivo_), 0);
  // The LF ends show that the file was not even rewritten with the same content.
  EXPECT_EQ(Ler(arquivo_), "[QMBSRVR]\nX=1\n");
  EXPECT_TRUE(log.ContemTexto("E#C0804: Seção, chave ou valor com quebra de linha não pode ser gravado em " + arquivo_ +
                         ".\n"))
      << log.Texto();
}

// A full disk (here the file-size limit) during the write: 0, and the
// original stays byte for byte. Run in a child, whose limit root cannot
// escape either.
TEST_F(ArquivoIni, FalhaDeGravacaoDeixaOriginal) {
  // This text is 3101 bytes long and the new key adds 8, so a write of the whole file must cross
  // the 2048 limit.
  std::string original = "[QMBSRVR]\r\n";
  for (int i = 0; i < 200; ++i) original += "Chave" + std::to_string(i) + "=valor\r\n";
  Escrever(arquivo_, original);
  ASSERT_EQ(chmod(arquivo_.c_str(), 0640), 0);
  // Set up before the fork, so that the parent can read the message the child logs.
  CapturaLog log;
  const pid_t filho = fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    // Crossing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error that the code can handle.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limite{2048, 2048};  // below the new text, above the log's few lines
    // Exit codes tell the causes apart: 3 when the limit could not be set, 1 when the write did
    // not give 0, 0 for the expected failure. _exit leaves out the exit handlers inherited from
    // the parent.
    if (setrlimit(RLIMIT_FSIZE, &limite) != 0) _exit(3);
    const int r = WritePrivateProfileString("QMBSRVR", "Nova", "1", arquivo_.c_str());
    _exit(r == 0 ? 0 : 1);
  }
  int status = 0;
  // The file and the log are compared only after the child has ended.
  ASSERT_EQ(waitpid(filho, &status, 0), filho);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Ler(arquivo_), original);
  EXPECT_EQ(Nomes(), std::vector<std::string>{"zuvsend.ini"});
  EXPECT_TRUE(log.ContemTexto("E#C0802: Erro de gravação no arquivo " + arquivo_ + ".\nErro 027: Arquivo muito grande"))
      << log.Texto();
}

// ---- Content read once ----

TEST_F(ArquivoIni, ConteudoLidoUmaVez) {
  Escrever(arquivo_, "[QMBSRVR]\nNivel de LOG=4\nUsuário_SP = ana\n");
  struct stat estado {};
  // Starts at -1 so that the 0 below must come from Ler.
  int erro = -1;
  const ConteudoIni conteudo = ConteudoIni::Ler(arquivo_, &estado, &erro);
  EXPECT_EQ(erro, 0);
  EXPECT_TRUE(conteudo.Existe());
  struct stat direto {};
  ASSERT_EQ(stat(arquivo_.c_str(), &direto), 0);
  // Compared before the file is rewritten below, which changes its size.
  EXPECT_EQ(estado.st_ino, direto.st_ino);
  EXPECT_EQ(estado.st_size, direto.st_size);
  // Later changes of the file do not reach the content read.
  Escrever(arquivo_, "[QMBSRVR]\nNivel de LOG=9\n");
  CapturaLog log(7);
  EXPECT_EQ(conteudo.GetPrivateProfileInt("QMBSRVR", "Nivel de LOG", 0), 4);
  EXPECT_EQ(conteudo.LerInteiroPerfil("QMBSRVR", "nivel de log", 0), 4);
  EXPECT_EQ(conteudo.LerTextoPerfil("QMBSRVR", "USUÁRIO_SP", ""), "ana");
  // The trace names the path that was read, although this lookup does not open the file.
  EXPECT_TRUE(log.ContemTexto("  GetPrivateProfileInt(QMBSRVR, Nivel de LOG, " + arquivo_ + ")\n")) << log.Texto();

  // The stat argument may be null. A failed read still gives a usable object: it reports the
  // errno, says that nothing exists and answers each lookup with the default.
  const ConteudoIni ausente = ConteudoIni::Ler(pasta_ + "/nao-existe", nullptr, &erro);
  EXPECT_EQ(erro, ENOENT);
  EXPECT_FALSE(ausente.Existe());
  EXPECT_EQ(ausente.GetPrivateProfileInt("QMBSRVR", "Nivel de LOG", 7), 7);
  EXPECT_EQ(ausente.LerTextoPerfil("QMBSRVR", "X", "p"), "p");
  // Content can also come from text in memory, with a name and no file; "s" and "k" then match
  // without regard to case.
  const ConteudoIni dado("[S]\nK=v\n", "memoria.ini");
  EXPECT_EQ(dado.LerTextoPerfil("s", "k", ""), "v");
}

}  // namespace
