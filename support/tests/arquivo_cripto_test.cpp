// Scrambled record files: the scrambler, the three layouts through the
// exports and through own objects, the limits and every failure.
#include "support/arquivo_cripto.h"

#include <fcntl.h>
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
#include <iterator>
#include <string>
#include <vector>

#include "platform/texto_erro.h"
#include "support/tests/captura_log_ajuda.h"
#include "testing/pasta_temporaria.h"

namespace {

namespace fs = std::filesystem;

// The whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<unsigned char> Bytes(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Gives each test an empty folder and a fixed serial, so that agenda records do not depend on the
// disk the tests run on.
class CriptoTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, which is why it gets a writable string and why modelo
    // holds the real folder name afterwards.
    std::string modelo = ModeloTemporario("zuvcripto_XXXXXX");
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    pasta_ = modelo;
    DefinirProvedorNumeroSerie([](std::uint32_t& s, std::string&) {
      s = 0x11223344;
      return 0;
    });
  }
  void TearDown() override {
    // The default reader and writer outlive a test. Left open, they would make the next test's
    // open fail with "Já existe arquivo".
    FecharArquivoCripto();
    FecharArquivoEncripto();
    DefinirProvedorNumeroSerie({});
    fs::remove_all(pasta_);
  }
  std::string Nome(const char* n) const { return pasta_ + "/" + n; }

  // Writes the texts as plain records through the default writer.
  void GravarTextos(const std::string& nome, const std::vector<std::string>& textos) {
    // A failed ASSERT here leaves only this helper; the calling test carries on and fails at its
    // own checks.
    ASSERT_EQ(CriarArquivoEncripto(nome.c_str(), msg_, sizeof msg_), 0) << msg_;
    for (const auto& t : textos) ASSERT_EQ(GravarArquivoEncripto(t.c_str(), msg_, sizeof msg_), 0) << msg_;
    // The close is what puts the file under its final name, so the texts cannot be read back
    // before it.
    ASSERT_EQ(FecharArquivoEncripto(), 0);
  }

  std::string pasta_;
  char msg_[512] = "";
  char buf_[300] = "";
  // Starts at -1 so that a count of 0 is seen to come from the call.
  int n_ = -1;
};

TEST(Embaralhador, VetorConhecidoComAsConstantesDeTeste) {
  // Worked by hand from seed 0x5A3C, A 0x3619, M 0x9E37.
  const char claro[] = "ZUV!\0\xff";
  // The input holds a zero byte and 0xff, and the output starts with a zero byte, so the test also
  // proves that the length governs the work and not a terminator.
  const unsigned char esperado[] = {0x00, 0x9e, 0x67, 0xc5, 0x82, 0x67};
  char saida[6];
  ASSERT_EQ(Encripto(claro, saida, 6), 0);
  EXPECT_EQ(std::memcmp(saida, esperado, 6), 0);
  char volta[6];
  ASSERT_EQ(Decripto(saida, volta, 6), 0);
  EXPECT_EQ(std::memcmp(volta, claro, 6), 0);
  // One buffer for input and output.
  char mesmo[6];
  // Scrambling in place must give the same bytes, so each input byte has to be used before its
  // place is overwritten.
  std::memcpy(mesmo, claro, 6);
  Encripto(mesmo, mesmo, 6);
  EXPECT_EQ(std::memcmp(mesmo, esperado, 6), 0);
  Decripto(mesmo, mesmo, 6);
  EXPECT_EQ(std::memcmp(mesmo, claro, 6), 0);
  // A null input and a negative length are refused with -1.
  EXPECT_EQ(Encripto(nullptr, saida, 1), -1);
  EXPECT_EQ(Encripto(claro, saida, -1), -1);
}

// Each byte's scrambling depends on what came before it, so damage at one place spreads forward
// and not backward.
TEST(Embaralhador, UmByteMudadoMudaORestoDoTexto) {
  std::string texto(64, 'a');
  std::string s1(64, '\0'), s2(64, '\0');
  Encripto(texto.data(), s1.data(), 64);
  Encripto(texto.data(), s2.data(), 64);
  // The same text gives the same bytes each time: no state is carried from one call to the next.
  EXPECT_EQ(s1, s2);
  // Flips one bit of byte 20. Bytes 0 to 19 must still come back, byte 20 must be wrong, and the
  // tail from 21 on must differ.
  s1[20] = static_cast<char>(s1[20] ^ 0x01);
  std::string volta(64, '\0');
  Decripto(s1.data(), volta.data(), 64);
  EXPECT_EQ(volta.substr(0, 20), texto.substr(0, 20));
  EXPECT_NE(volta[20], 'a');
  EXPECT_NE(volta.substr(21), texto.substr(21));
}

// Takes the plain, Ex and agenda layouts in turn through the same default writer and reader, so
// each part must close what the part before it left open.
TEST_F(CriptoTeste, IdaEVoltaNasTresDisposicoes) {
  const std::string nome = Nome("reg.dat");
  // 255 is the longest plain text, the largest length that fits the single length byte.
  const std::string maximo(255, 'x');
  GravarTextos(nome, {"primeira linha", "", maximo, "Não é ASCII: ç"});
  // Records have a fixed size: the empty text and the one of 255 bytes take the same room.
  EXPECT_EQ(fs::file_size(nome), 4 * kTamRegistroCripto);
  // The length byte is stored unscrambled: "primeira linha" has 14 characters.
  EXPECT_EQ(Bytes(nome)[0], 14);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bytes(nome).data()) + 1, 14).find("primeira"),
            std::string::npos);  // scrambled on disk

  ASSERT_EQ(AbrirArquivoCripto(nome.c_str(), msg_, sizeof msg_), 0);
  for (const std::string& t : {std::string("primeira linha"), std::string(), maximo,
                               std::string("Não é ASCII: ç")}) {
    ASSERT_EQ(LerArquivoCripto(buf_, sizeof buf_, msg_, sizeof msg_, &n_), 0) << msg_;
    EXPECT_EQ(std::string(buf_), t);
    // The count is in bytes, not letters, so accented text counts each byte of its encoding.
    EXPECT_EQ(n_, static_cast<int>(t.size()));
  }
  // Put there so that the empty message below is seen to come from the call. -1 with an empty
  // message is how the end of the file differs from a failure.
  std::strcpy(msg_, "x");
  EXPECT_EQ(LerArquivoCripto(buf_, sizeof buf_, msg_, sizeof msg_, &n_), -1);
  EXPECT_STREQ(msg_, "");
  // The end closed the file, so it opens again.
  EXPECT_EQ(AbrirArquivoCripto(nome.c_str(), msg_, sizeof msg_), 0);

  // Ex records.
  const std::string ex = Nome("ex.dat");
  const char hexa32[] = "0123456789abcdef0123456789abcdef";
  ASSERT_EQ(CriarArquivoEncripto(ex.c_str(), msg_, sizeof msg_), 0);
  // The third argument may be longer or shorter than twelve bytes; this record passes a longer one
  // and the next a shorter one.
  ASSERT_EQ(GravarArquivoEncriptoEx("texto ex", hexa32, "doze-bytes-e-mais", msg_, sizeof msg_), 0);
  // 203 is the longest text an Ex record accepts for writing.
  ASSERT_EQ(GravarArquivoEncriptoEx(std::string(203, 'e').c_str(), hexa32, "curto", msg_, sizeof msg_), 0);
  ASSERT_EQ(FecharArquivoEncripto(), 0);
  // The reader is still open from the check above, and a second open would be refused.
  FecharArquivoCripto();
  ASSERT_EQ(AbrirArquivoCripto(ex.c_str(), msg_, sizeof msg_), 0);
  char hexa[33];
  EXPECT_EQ(LerArquivoCriptoEx(buf_, sizeof buf_, msg_, sizeof msg_, &n_, hexa, nullptr), 1);
  EXPECT_STREQ(buf_, "texto ex");
  EXPECT_STREQ(hexa, hexa32);
  // Without a buffer for the hex digits the read still delivers the text, and gives 0 where the
  // one before gave 1.
  EXPECT_EQ(LerArquivoCriptoEx(buf_, sizeof buf_, msg_, sizeof msg_, &n_, nullptr, nullptr), 0);
  EXPECT_EQ(n_, 203);
  EXPECT_EQ(LerArquivoCriptoEx(buf_, sizeof buf_, msg_, sizeof msg_, &n_, hexa, nullptr), -1);

  // Agenda records carry the serial behind the 256 bytes.
  const std::string ag = Nome("agenda.dat");
  ASSERT_EQ(CriarArquivoEncripto(ag.c_str(), msg_, sizeof msg_), 0);
  ASSERT_EQ(GravarArquivoAgenda("compromisso", msg_, sizeof msg_), 0);
  ASSERT_EQ(GravarArquivoAgenda(maximo.c_str(), msg_, sizeof msg_), 0);
  ASSERT_EQ(FecharArquivoEncripto(), 0);
  auto b = Bytes(ag);
  ASSERT_EQ(b.size(), 2 * kTamRegistroAgenda);
  // The serial 0x11223344 lies with its low byte first in the last four bytes, 256 to 259, of the
  // 260-byte record: 0x44 at the front, 0x11 at the end.
  EXPECT_EQ(b[256], 0x44);
  EXPECT_EQ(b[259], 0x11);
  ASSERT_EQ(AbrirArquivoCripto(ag.c_str(), msg_, sizeof msg_), 0);
  EXPECT_EQ(LerArquivoAgenda(buf_, sizeof buf_, msg_, sizeof msg_, &n_), 0);
  EXPECT_STREQ(buf_, "compromisso");
  EXPECT_EQ(LerArquivoAgenda(buf_, sizeof buf_, msg_, sizeof msg_, &n_), 0);
  EXPECT_EQ(std::string(buf_), maximo);
  EXPECT_EQ(LerArquivoAgenda(buf_, sizeof buf_, msg_, sizeof msg_, &n_), -1);
  EXPECT_STREQ(msg_, "");
}

// Tries one character over each layout's limit: 256 against 255 for plain and agenda, 204 against
// 203 for Ex.
TEST_F(CriptoTeste, TextoAcimaDoLimiteNadaGrava) {
  const std::string nome = Nome("limite.dat");
  ASSERT_EQ(CriarArquivoEncripto(nome.c_str(), msg_, sizeof msg_), 0);
  struct Caso {
    // A plain function pointer is enough because the lambdas capture nothing.
    int (*gravar)(const std::string&, char*, int);
    std::size_t tamanho;
    const char* mensagem;
  } const casos[] = {
      {[](const std::string& t, char* m, int n) { return GravarArquivoEncripto(t.c_str(), m, n); }, 256,
       "Linha tem 256 caracteres.\n O máximo permitido é 255 caracteres."},
      {[](const std::string& t, char* m, int n) { return GravarArquivoAgenda(t.c_str(), m, n); }, 256,
       "Linha tem 256 caracteres.\n O máximo permitido é 255 caracteres."},
      {[](const std::string& t, char* m, int n) {
         return GravarArquivoEncriptoEx(t.c_str(), "00000000000000000000000000000000", "", m, n);
       },
       204, "Linha tem 204 caracteres.\n O máximo permitido é 203 caracteres."},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(c.gravar(std::string(c.tamanho, 'y'), msg_, sizeof msg_), -1);
    EXPECT_STREQ(msg_, c.mensagem);
  }
  ASSERT_EQ(FecharArquivoEncripto(), 0);
  // A refused text must not leave even part of a record behind.
  EXPECT_EQ(fs::file_size(nome), 0u);
}

TEST_F(CriptoTeste, SemArquivoAberto) {
  // Must exist before the table below, since building the table is what makes the calls.
  CapturaLog log(3);
  struct Caso {
    int resultado;
    const char* codigo;
  };
  const char hexa32[] = "00000000000000000000000000000000";
  // The calls run while the table is built, in the order written. msg_ and n_ checked after the
  // loop are therefore those of the last call, LerArquivoAgenda.
  const Caso casos[] = {
      {GravarArquivoEncripto("a", msg_, sizeof msg_), "E#C0116"},
      {GravarArquivoEncriptoEx("a", hexa32, "", msg_, sizeof msg_), "E#C0120"},
      {GravarArquivoAgenda("a", msg_, sizeof msg_), "E#C0124"},
      {LerArquivoCripto(buf_, sizeof buf_, msg_, sizeof msg_, &n_), "E#C0102"},
      {LerArquivoCriptoEx(buf_, sizeof buf_, msg_, sizeof msg_, &n_, nullptr, nullptr), "E#C0105"},
      {LerArquivoAgenda(buf_, sizeof buf_, msg_, sizeof msg_, &n_), "E#C0108"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(c.resultado, -1) << c.codigo;
    EXPECT_TRUE(log.Contem(std::string(c.codigo) + ": Arquivo não foi aberto!")) << c.codigo;
  }
  EXPECT_STREQ(msg_, "Arquivo não foi aberto!");
  // The member started at -1, so this shows that a refused read still sets the count.
  EXPECT_EQ(n_, 0);
}

TEST_F(CriptoTeste, RegistroMaiorQueOBufferFechaOArquivo) {
  const std::string nome = Nome("dez.dat");
  GravarTextos(nome, {"0123456789", "depois"});
  // The text has 10 characters and needs 11 bytes with its terminator, so 10 is just too small,
  // and 0 is the extreme case.
  for (int tamanho : {10, 0}) {
    ASSERT_EQ(AbrirArquivoCripto(nome.c_str(), msg_, sizeof msg_), 0);
    EXPECT_EQ(LerArquivoCripto(buf_, tamanho, msg_, sizeof msg_, &n_), -1);
    EXPECT_EQ(std::string(msg_), "Não tem espaço para guardar dados do arquivo " + nome + "!");
    // A large enough buffer no longer helps: the failed read closed the file, and the record is
    // not offered again until a new open.
    EXPECT_EQ(LerArquivoCripto(buf_, sizeof buf_, msg_, sizeof msg_, &n_), -1);
    EXPECT_STREQ(msg_, "Arquivo não foi aberto!");
  }
  ASSERT_EQ(AbrirArquivoCripto(nome.c_str(), msg_, sizeof msg_), 0);
  // Exactly 11 bytes is enough, which pins the limit from the other side.
  EXPECT_EQ(LerArquivoCripto(buf_, 11, msg_, sizeof msg_, &n_), 0);
  EXPECT_STREQ(buf_, "0123456789");
}

TEST_F(CriptoTeste, SegundaAberturaNaoMexeNaPrimeira) {
  const std::string a = Nome("a.dat"), b = Nome("b.dat");
  GravarTextos(a, {"a1", "a2"});
  GravarTextos(b, {"b1"});
  ASSERT_EQ(AbrirArquivoCripto(a.c_str(), msg_, sizeof msg_), 0);
  ASSERT_EQ(LerArquivoCripto(buf_, sizeof buf_, msg_, sizeof msg_, &n_), 0);
  EXPECT_EQ(AbrirArquivoCripto(b.c_str(), msg_, sizeof msg_), -1);
  EXPECT_EQ(std::string(msg_), "Já existe arquivo " + a + " aberto!");
  // The refused open must leave the first file's position alone, so the next record is "a2" and
  // not "a1" or "b1".
  ASSERT_EQ(LerArquivoCripto(buf_, sizeof buf_, msg_, sizeof msg_, &n_), 0);
  EXPECT_STREQ(buf_, "a2");

  // Reader and writer are separate slots: c.dat can be created while a.dat is still being read.
  ASSERT_EQ(CriarArquivoEncripto(Nome("c.dat").c_str(), msg_, sizeof msg_), 0);
  EXPECT_EQ(CriarArquivoEncripto(b.c_str(), msg_, sizeof msg_), -1);
  EXPECT_EQ(std::string(msg_), "Já existe arquivo " + Nome("c.dat") + " aberto!");
  EXPECT_EQ(Bytes(b).size(), kTamRegistroCripto);  // untouched
}

// Opening a FIFO normally waits for the other end, so a blocking open would hang this test instead
// of failing it.
TEST_F(CriptoTeste, PastaOuFifoFalhamNaHora) {
  const std::string fifo = Nome("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Caso {
    std::string nome;
    // The system error whose text must follow the message: a folder, a FIFO and a missing file are
    // told apart.
    int erro;
  } const casos[] = {{pasta_, EISDIR}, {fifo, EINVAL}, {Nome("nao-existe"), ENOENT}};
  for (const auto& c : casos) {
    EXPECT_EQ(AbrirArquivoCripto(c.nome.c_str(), msg_, sizeof msg_), -1);
    EXPECT_EQ(std::string(msg_),
              "Erro ao tentar abrir o arquivo " + c.nome + ".\n" + TextoErroSistema(c.erro));
  }
  // An empty name creates nothing.
  auto antes = fs::current_path();
  // A relative ".temp" made from an empty name would land in the current folder, so the test moves
  // into its own to look for it.
  fs::current_path(pasta_);
  EXPECT_EQ(CriarArquivoEncripto("", msg_, sizeof msg_), -1);
  EXPECT_FALSE(fs::exists(pasta_ + "/.temp"));
  // The current folder belongs to the whole process, and TearDown removes this one, so it must be
  // restored.
  fs::current_path(antes);
  // Nor does the writer block on a FIFO where its temporary file goes.
  ASSERT_EQ(mkfifo(Nome("saida.temp").c_str(), 0600), 0);
  EXPECT_EQ(CriarArquivoEncripto(Nome("saida").c_str(), msg_, sizeof msg_), -1);
  // Checks the start of the message alone; the system's reason after it is left open.
  EXPECT_EQ(std::string(msg_).rfind("Erro ao tentar criar o arquivo " + Nome("saida") + ".\n", 0), 0u);
}

TEST_F(CriptoTeste, UltimoRegistroCortado) {
  const std::string nome = Nome("cortado.dat");
  const std::string texto = "dez letras";  // n = 10
  struct Caso {
    const char* disposicao;
    // Every cut falls inside the second record: just the length byte, one byte short of the whole
    // text, and the whole text without the padding behind it.
    off_t cortes[3];     // 256k+1, 256k+n, 256k+whole text
    bool entrega[3];
    const char* codigo;
  };
  // Plain: the whole text is 1+n; Ex: 49+n; agenda: only a whole record.
  const Caso casos[] = {
      {"simples", {256 + 1, 256 + 10, 256 + 1 + 10}, {false, false, true}, "E#C0127"},
      {"ex", {256 + 1, 256 + 10 + 48, 256 + 1 + 10 + 48}, {false, false, true}, "E#C0128"},
      {"agenda", {260 + 1, 260 + 10, 260 + 1 + 10}, {false, false, false}, "E#C0110"},
  };
  for (const auto& c : casos) {
    for (int i = 0; i < 3; ++i) {
      const std::string d = c.disposicao;
      ASSERT_EQ(CriarArquivoEncripto(nome.c_str(), msg_, sizeof msg_), 0);
      for (int k = 0; k < 2; ++k) {
        if (d == "simples") GravarArquivoEncripto(texto.c_str(), msg_, sizeof msg_);
        if (d == "ex") GravarArquivoEncriptoEx(texto.c_str(), "0123456789abcdef0123456789abcdef", "", msg_, sizeof msg_);
        if (d == "agenda") GravarArquivoAgenda(texto.c_str(), msg_, sizeof msg_);
      }
      ASSERT_EQ(FecharArquivoEncripto(), 0);
      // Cut after the close, so that the writer has finished and the file stands under its final
      // name.
      ASSERT_EQ(truncate(nome.c_str(), c.cortes[i]), 0);
      // Made anew for each cut, so the code looked for below must come from this read and not from
      // an earlier case.
      CapturaLog log(3);
      ASSERT_EQ(AbrirArquivoCripto(nome.c_str(), msg_, sizeof msg_), 0);
      auto ler = [&]() {
        if (d == "simples") return LerArquivoCripto(buf_, sizeof buf_, msg_, sizeof msg_, &n_);
        if (d == "ex") return LerArquivoCriptoEx(buf_, sizeof buf_, msg_, sizeof msg_, &n_, nullptr, nullptr);
        return LerArquivoAgenda(buf_, sizeof buf_, msg_, sizeof msg_, &n_);
      };
      // The first record is whole and must be delivered whatever happened to the second.
      ASSERT_EQ(ler(), 0) << d;
      // Both records hold the same text, so without clearing the buffer the first one could pass
      // for the second.
      std::strcpy(buf_, "");
      if (c.entrega[i]) {
        EXPECT_EQ(ler(), 0) << d << i;
        EXPECT_EQ(std::string(buf_), texto);
        // After a shortened but usable record comes an ordinary end, with no message.
        EXPECT_EQ(ler(), -1);
        EXPECT_STREQ(msg_, "");
      } else {
        EXPECT_EQ(ler(), -1) << d << i;
        EXPECT_EQ(std::string(msg_), "Leitura incompleta no arquivo " + nome + ".");
        EXPECT_STREQ(buf_, "");
        EXPECT_TRUE(log.Contem(std::string(c.codigo) + ": Leitura incompleta")) << d;
        // This open can succeed only if the failed read closed the file, as a second open is
        // otherwise refused.
        EXPECT_EQ(AbrirArquivoCripto(nome.c_str(), msg_, sizeof msg_), 0) << "the file was closed";
      }
      // Closes whichever open is still in force before the next case writes the file again.
      FecharArquivoCripto();
    }
  }
}

TEST_F(CriptoTeste, ComprimentoExQueNaoCabeNoRegistro) {
  // Raw Ex records: the length byte as chosen, the rest scrambled zeros.
  for (int n : {205, 207, 208, 255}) {
    const std::string nome = Nome("cru.dat");
    // Written straight to disk, since the writer refuses Ex texts above 203 and could not produce
    // these lengths.
    unsigned char reg[256] = {};
    reg[0] = static_cast<unsigned char>(n);
    {
      std::ofstream f(nome, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<char*>(reg), sizeof reg);
    }
    ASSERT_EQ(AbrirArquivoCripto(nome.c_str(), msg_, sizeof msg_), 0);
    int r = LerArquivoCriptoEx(buf_, sizeof buf_, msg_, sizeof msg_, &n_, nullptr, nullptr);
    // With its length byte and 48 further bytes, a text of 207 fills the record exactly: 1 + 207 +
    // 48 = 256. At 208 it would need 257 and is refused. The reader thus accepts a little more
    // than the 203 the writer allows.
    if (n <= 207) {
      EXPECT_EQ(r, 0) << n;
      EXPECT_EQ(n_, n);
    } else {
      EXPECT_EQ(r, -1) << n;
      EXPECT_EQ(std::string(msg_), "Leitura incompleta no arquivo " + nome + ".");
    }
    FecharArquivoCripto();
  }
}

// A wrong CRC does not withhold the record: text and hex digits still come out, and the result 0
// in place of 1 is the sign of it.
TEST_F(CriptoTeste, CrcErradoEntregaOTextoComZero) {
  const std::string nome = Nome("crc.dat");
  ASSERT_EQ(CriarArquivoEncripto(nome.c_str(), msg_, sizeof msg_), 0);
  ASSERT_EQ(GravarArquivoEncriptoEx("abc", "ffffffffffffffffffffffffffffffff", "doze", msg_, sizeof msg_), 0);
  ASSERT_EQ(FecharArquivoEncripto(), 0);
  {
    std::fstream f(nome, std::ios::binary | std::ios::in | std::ios::out);
    // The CRC follows the length byte, the 3 characters of "abc" and 44 further bytes, at 48 to
    // 51; this reaches offset 50.
    f.seekg(1 + 3 + 44 + 2);  // a byte of the stored CRC
    char c;
    f.get(c);
    // The read moved the position on by one, and a file stream also needs a seek between reading
    // and writing.
    f.seekp(1 + 3 + 44 + 2);
    // Flipping a bit changes the byte whatever it was, so the CRC is sure to be wrong.
    f.put(static_cast<char>(c ^ 0x10));
  }
  ASSERT_EQ(AbrirArquivoCripto(nome.c_str(), msg_, sizeof msg_), 0);
  char hexa[33];
  EXPECT_EQ(LerArquivoCriptoEx(buf_, sizeof buf_, msg_, sizeof msg_, &n_, hexa, nullptr), 0);
  EXPECT_STREQ(buf_, "abc");
  EXPECT_STREQ(hexa, "ffffffffffffffffffffffffffffffff");
}

TEST_F(CriptoTeste, AgendaDeOutroDisco) {
  const std::string nome = Nome("agenda.dat");
  ASSERT_EQ(CriarArquivoEncripto(nome.c_str(), msg_, sizeof msg_), 0);
  ASSERT_EQ(GravarArquivoAgenda("um", msg_, sizeof msg_), 0);
  ASSERT_EQ(GravarArquivoAgenda("dois", msg_, sizeof msg_), 0);
  ASSERT_EQ(FecharArquivoEncripto(), 0);
  // Stands in for another disk: the records were written with 0x11223344 and are read back with a
  // different serial.
  DefinirProvedorNumeroSerie([](std::uint32_t& s, std::string&) {
    s = 0xBBBBBBBB;
    return 0;
  });
  ASSERT_EQ(AbrirArquivoCripto(nome.c_str(), msg_, sizeof msg_), 0);
  for (const char* t : {"um", "dois"}) {
    // -2 marks a foreign serial, yet the text is delivered and the file stays open, so the loop
    // goes on to the second record and then to the ordinary end.
    EXPECT_EQ(LerArquivoAgenda(buf_, sizeof buf_, msg_, sizeof msg_, &n_), -2);
    EXPECT_STREQ(buf_, t);
    EXPECT_EQ(std::string(msg_), "Arquivo " + nome + " inválido.");
  }
  EXPECT_EQ(LerArquivoAgenda(buf_, sizeof buf_, msg_, sizeof msg_, &n_), -1);
  EXPECT_STREQ(msg_, "");

  // A serial that cannot be had fails the call with its provider's message.
  DefinirProvedorNumeroSerie([](std::uint32_t&, std::string& m) {
    m = "sem disco";
    return -1;
  });
  // Creating the file works without a serial; the failure comes with the first agenda record,
  // which needs one.
  ASSERT_EQ(CriarArquivoEncripto(nome.c_str(), msg_, sizeof msg_), 0);
  EXPECT_EQ(GravarArquivoAgenda("x", msg_, sizeof msg_), -1);
  EXPECT_STREQ(msg_, "sem disco");
}

// The writer works on a ".temp" file beside the final name, and Fechar moves it into place. A
// reader therefore finds either the earlier file or the complete new one.
TEST_F(CriptoTeste, GravacaoSoApareceAoFechar) {
  const std::string nome = Nome("recibo.RCB");
  GravarTextos(nome, {"antigo"});
  GravadorCripto g;
  std::string msg;
  ASSERT_EQ(g.Criar(nome, msg), 0);
  ASSERT_EQ(g.Gravar("novo", msg), 0);
  // Meanwhile the earlier file is whole, and a second writer neither starts
  // nor empties what the first has written.
  EXPECT_EQ(Bytes(nome).size(), kTamRegistroCripto);
  // The default writer is free, so this refusal comes from the temporary file that g still holds,
  // and it carries EWOULDBLOCK.
  EXPECT_EQ(CriarArquivoEncripto(nome.c_str(), msg_, sizeof msg_), -1);
  EXPECT_EQ(std::string(msg_), "Erro ao tentar criar o arquivo " + nome + ".\n" + TextoErroSistema(EWOULDBLOCK));
  // One record is still there: the refused writer did not truncate the file on its way to failing.
  EXPECT_EQ(fs::file_size(nome + ".temp"), kTamRegistroCripto);
  ASSERT_EQ(g.Fechar(msg), 0) << msg;
  EXPECT_FALSE(fs::exists(nome + ".temp"));
  struct stat st;
  ASSERT_EQ(stat(nome.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  LeitorCripto l;
  ASSERT_EQ(l.Abrir(nome, msg), 0);
  char b[300];
  int n = 0;
  ASSERT_EQ(l.Ler(b, sizeof b, msg, n), 0);
  EXPECT_STREQ(b, "novo");

  // An abandoned writer leaves nothing.
  {
    // Leaves its block without Fechar, so the destructor has to remove the temporary file and must
    // not put it in place.
    GravadorCripto abandonado;
    ASSERT_EQ(abandonado.Criar(Nome("nunca.dat"), msg), 0);
    abandonado.Gravar("perdido", msg);
  }
  EXPECT_FALSE(fs::exists(Nome("nunca.dat")));
  EXPECT_FALSE(fs::exists(Nome("nunca.dat.temp")));
}

TEST_F(CriptoTeste, DiscoCheioFalhaNoFechamento) {
  const std::string nome = Nome("cheio.dat");
  // A child under a file-size limit of two and a half records.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The limit holds for a whole process and cannot be raised again without privilege, so a child
  // takes it. Its exit code names the step that failed, as its own test checks would not reach the
  // parent.
  if (pid == 0) {
    // By default this signal ends the process when the limit is passed; ignored, the write fails
    // with EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    // 612 bytes: two records take 512, and 100 are left for the third.
    struct rlimit limite{2 * 256 + 100, 2 * 256 + 100};
    setrlimit(RLIMIT_FSIZE, &limite);
    char m[512];
    std::string registro(100, 'r');
    int falhas = 0;
    if (CriarArquivoEncripto(nome.c_str(), m, sizeof m) != 0) _exit(10);
    if (GravarArquivoEncripto(registro.c_str(), m, sizeof m) != 0) _exit(11);
    if (GravarArquivoEncripto(registro.c_str(), m, sizeof m) != 0) _exit(12);
    // The third record gets 100 of its 256 bytes onto the disk, which is reported as incomplete
    // and without a system error.
    if (GravarArquivoEncripto(registro.c_str(), m, sizeof m) != -1 ||
        std::string(m) != "Gravação incompleta no arquivo " + nome + ".") {
      _exit(13);
    }
    // The file now stands at the limit, so not one byte goes through and the system's own error
    // appears.
    if (GravarArquivoEncripto(registro.c_str(), m, sizeof m) != -1 ||
        std::string(m) != "Erro de gravação no arquivo " + nome + ".\n" + TextoErroSistema(EFBIG)) {
      _exit(14);
    }
    // The close must report the earlier failures, so here -1 is the right result and 0 counts as a
    // fault.
    falhas += FecharArquivoEncripto() == -1 ? 0 : 1;
    // _exit skips the exit handlers and the copied output buffers, which belong to the parent.
    _exit(falhas == 0 ? 0 : 15);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Ending by a signal would leave no exit code to read, so this comes first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A failed writing leaves neither the final file nor the temporary one.
  EXPECT_FALSE(fs::exists(nome));
  EXPECT_FALSE(fs::exists(nome + ".temp"));
}

TEST_F(CriptoTeste, FechamentoFalhoDaMensagem) {
  // The rename fails when the final name is a folder: no file is left.
  const std::string nome = Nome("destino");
  GravadorCripto g;
  std::string msg;
  ASSERT_EQ(g.Criar(nome, msg), 0);
  ASSERT_EQ(g.Gravar("x", msg), 0);
  // The folder appears after Criar, so everything up to the close works and the rename alone
  // fails.
  fs::create_directories(nome + "/dentro");
  CapturaLog log(3);
  EXPECT_EQ(g.Fechar(msg), -1);
  EXPECT_EQ(msg.rfind("Erro de gravação no arquivo " + nome + ".\n", 0), 0u) << msg;
  EXPECT_TRUE(log.Contem("E#C0129: Erro de gravação no arquivo " + nome));
  EXPECT_FALSE(fs::exists(nome + ".temp"));
  // A failed close still ends the writer's hold on the file; there is nothing to close a second
  // time.
  EXPECT_FALSE(g.Aberto());
}

}  // namespace
