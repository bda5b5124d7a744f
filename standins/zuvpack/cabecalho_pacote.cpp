/*
 * Builds the fixed-size header of a package and writes header, block A, receipt and zip body out
 * as one new file. The header starts as a run of blanks, is filled by position and is coded only
 * as the last step, so sizes and digests go in while it is still plain text. The inputs are opened
 * and digested before any output exists, and the output grows under a temporary name until it is
 * placed at caminho. Failures return 2 for the receipt and 3 for the body or the output.
 */
#include "standins/zuvpack/cabecalho_pacote.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/arquivos.h"
#include "platform/copia_arquivo.h"
#include "platform/gravacao_duravel.h"
#include "platform/texto_erro.h"
#include "support/arquivo_cripto.h"
#include "support/crc32.h"
#include "support/documentos/cabecalho_generico.h"
#include "support/md5.h"

namespace {

constexpr std::size_t kTamCopia = 65536;

// Cuts or blank-fills texto to exactly largura bytes, so destino keeps its length and later fields
// keep their positions: with a width of 2, "SP1" gives "SP" and "A" gives "A ".
void Colocar(std::string& destino, std::size_t pos, const std::string& texto, std::size_t largura) {
  std::string t = texto.substr(0, largura);
  t.resize(largura, ' ');
  destino.replace(pos, largura, t);
}

// An outside file: no link, a regular file.
int AbrirRegular(const std::string& caminho, std::string& erro) {
  // O_NOFOLLOW refuses a link as the last path component. The type is then checked on the open
  // descriptor, so the file tested is the one read later.
  const int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    erro = "Não conseguiu abrir o arquivo " + caminho + ". " + TextoErroSistema(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    erro = "O arquivo " + caminho + " não é um arquivo regular.";
    return -1;
  }
  return fd;
}

// Zero-filled on the left: 1234 gives "000001234".
std::string Numero9(std::size_t n) {
  char texto[16];
  std::snprintf(texto, sizeof texto, "%09zu", n);
  return texto;
}

}  // namespace

std::string InicioCabecalhoPacote(const DadosCabecalhoPacote& d) {
  std::string s(kTamInicioCabecalhoTEF, ' ');
  s.replace(0, 2, "02");
  Colocar(s, kPosClasseTEF, d.classe, kTamClasseTEF);
  Colocar(s, kPosTipoTEF, d.tipo_documento, kTamTipoTEF);
  s[kPosFormatoTEF] = d.formato;
  Colocar(s, kPosDescricaoTEF, d.descricao, kTamDescricaoTEF);
  // Each part is reduced to its last two digits, so "2", "13" and "105" give "021305"; a part that
  // does not start with a number counts as 0.
  char versao[16];
  std::snprintf(versao, sizeof versao, "%02d%02d%02d", std::atoi(d.versao[0].c_str()) % 100,
                std::atoi(d.versao[1].c_str()) % 100, std::atoi(d.versao[2].c_str()) % 100);
  Colocar(s, kPosVersaoTEF, versao, 6);
  Colocar(s, kPosUFTEF, d.uf, 2);
  Colocar(s, kPosCodigoTEF, d.codigo, 2);
  char crc[9];
  // The CRC covers the bytes before its own position, so it is computed only after the other
  // fields are in place.
  const std::string texto = s.substr(0, kPosCrcInicioTEF);
  CrcCabecalho(texto.c_str(), d.chave.data(), static_cast<int>(d.chave.size()), crc);
  s.replace(kPosCrcInicioTEF, 8, crc, 8);
  return s;
}

int GravarPacoteComCabecalho(const std::string& caminho, const std::string& corpo, const std::string& comprovante,
                             const DadosCabecalhoPacote& dados, std::string& erro) {
  std::string recibo;
  if (!comprovante.empty()) {
    DescritorArquivo fd(AbrirRegular(comprovante, erro));
    if (!fd.Valido()) return 2;
    if (LerAteFim(fd.Fd(), recibo, kMaxComprovantePacote) != 0) {
      erro = "Não conseguiu ler o comprovante " + comprovante + ".";
      return 2;
    }
  }
  DescritorArquivo zip(AbrirRegular(corpo, erro));
  if (!zip.Valido()) return 3;
  DigestoMD5 md5_corpo;
  // The copy loop further down reads from the descriptor's current offset, so it must be back at 0
  // once the digest is done.
  if (CalcularMD5Arquivo(zip.Fd(), md5_corpo) != 0 || lseek(zip.Fd(), 0, SEEK_SET) != 0) {
    erro = "Não conseguiu ler o pacote " + corpo + ".";
    return 3;
  }

  std::string c(kTamCabecalhoTEF, ' ');
  c.replace(0, kTamInicioCabecalhoTEF, InicioCabecalhoPacote(dados));
  c.replace(kPosFimLinhaTEF, 2, "\r\n");
  c.replace(kPosMD5CorpoTEF, kTamHexaTEF, DigestoHexa(md5_corpo));
  c[kPosFlagCarimboTEF] = '1';
  Colocar(c, kPosInfoAdicionalTEF, dados.info_adicional, kTamInfoAdicionalTEF);
  DigestoMD5 md5;
  CalcularMD5(dados.bloco_a.data(), dados.bloco_a.size(), md5);
  c.replace(kPosTamanhoBlocoATEF, kTamNumeroTEF, Numero9(dados.bloco_a.size()));
  c.replace(kPosMD5BlocoATEF, kTamHexaTEF, DigestoHexa(md5));
  // Size and digest describe the receipt before Encripto changes it below. Without a receipt the
  // size is "000000000" and the digest is that of zero bytes.
  CalcularMD5(recibo.data(), recibo.size(), md5);
  c.replace(kPosTamanhoComprovanteTEF, kTamNumeroTEF, Numero9(recibo.size()));
  c.replace(kPosMD5ComprovanteTEF, kTamHexaTEF, DigestoHexa(md5));
  const CabecalhoTEF gravado = CodificarCabecalhoTEF(reinterpret_cast<unsigned char*>(c.data()));
  c.assign(reinterpret_cast<const char*>(gravado.data()), gravado.size());
  if (!recibo.empty()) Encripto(recibo.data(), recibo.data(), static_cast<int>(recibo.size()));

  std::string temporario = caminho + ".XXXXXX";
  const int fd_temp = mkostemp(temporario.data(), O_CLOEXEC);
  if (fd_temp < 0) {
    erro = "Não conseguiu criar o pacote " + caminho + ":\n" + TextoErroSistema(errno);
    return 3;
  }
  DescritorArquivo saida(fd_temp);
  // The writing order is the file layout. e keeps the first failure, and each later step runs only
  // while it is 0.
  int e = GravarTudo(saida.Fd(), c.data(), c.size());
  if (e == 0) e = GravarTudo(saida.Fd(), dados.bloco_a.data(), dados.bloco_a.size());
  if (e == 0) e = GravarTudo(saida.Fd(), recibo.data(), recibo.size());
  std::vector<char> pedaco(kTamCopia);
  while (e == 0) {
    const ssize_t r = read(zip.Fd(), pedaco.data(), pedaco.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) e = errno;
    if (r <= 0) break;
    e = GravarTudo(saida.Fd(), pedaco.data(), static_cast<std::size_t>(r));
  }
  if (e == 0) {
    // With SemSubstituir, a file already at caminho is kept and the call fails; EEXIST gets its
    // own message below.
    const ResultadoGravacao r = ColocarNomeado(saida, temporario, caminho, Colocacao::SemSubstituir);
    if (r.passo != PassoGravacao::Pasta) e = r.erro;  // a folder not flushed still holds the package
  }
  if (e != 0) {
    unlink(temporario.c_str());
    erro = e == EEXIST ? "O pacote " + caminho + " já existe."
                       : "Não conseguiu gravar o pacote " + caminho + ":\n" + TextoErroSistema(e);
    return 3;
  }
  return 0;
}
