// Start-up reads: the IBGE municipality table and the 9999 trailer's count.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "platform/codigos_erro.h"
#include "support/log.h"
#include "platform/textos_erro.h"
#include "validator/abrir_arquivo.h"
#include "validator/execucao.h"
#include "validator/leitor_linhas.h"

namespace {

inline constexpr std::size_t kTamLinhaTabela = 1999;
inline constexpr std::size_t kTamLinhaTrailer = 9999;
inline constexpr std::int64_t kBytesTrailer = 1000;
inline constexpr std::size_t kTamCodigoMunicipio = 7;
inline constexpr std::size_t kMaxDigitosContagem = 99;

// Strips the whole run of trailing '\n' and '\r', so "a\r\n" and "a\n" both give "a". The result
// is a view into the caller's text and copies nothing.
std::string_view SemFimLinha(std::string_view linha) {
  while (!linha.empty() && (linha.back() == '\n' || linha.back() == '\r')) linha.remove_suffix(1);
  return linha;
}

// Cuts at each comma and keeps empty columns: "a,,b" gives three, and an empty line gives one
// empty column. Quotes have no special meaning. The columns are views into linha, so they last
// only as long as its text.
std::vector<std::string_view> SepararVirgulas(std::string_view linha) {
  std::vector<std::string_view> colunas;
  std::size_t inicio = 0;
  for (;;) {
    const std::size_t v = linha.find(',', inicio);
    if (v == std::string_view::npos) {
      colunas.push_back(linha.substr(inicio));
      return colunas;
    }
    colunas.push_back(linha.substr(inicio, v - inicio));
    inicio = v + 1;
  }
}

}  // namespace

// Walks the table once, moving from the data base line to the header and then to the rows. It
// fills execucao as it goes, so after a false return DataBaseIBGE and some codes may already be
// set.
bool LerCodigosMunicipioIBGE(ExecucaoValidacao& execucao) {
  const std::string nome = execucao.Configuracao.PastaCorrente + "/" + kNomeTabelaMunicipios;
  GravarLog(3, "LerCodigosMunicipioIBGE() %s\n", nome.c_str());
  DescritorArquivo arquivo;
  struct stat st {};
  int erro = 0;
  switch (AbrirArquivoComum(nome.c_str(), arquivo, st, erro)) {
    case AberturaArquivo::Ok: break;
    case AberturaArquivo::Falhou:
      GravarLog(0, "E#C9101: Erro ao tentar abrir o arquivo %s: %s\n", nome.c_str(),
                ObterTextoErro(Errno2CodigoErro(erro)));
      return false;
    case AberturaArquivo::NaoComum:
      GravarLog(0, "E#C9101: Erro ao tentar abrir o arquivo %s: não é um arquivo comum\n", nome.c_str());
      return false;
  }

  // The states only move forward, and each line is handled by the one state current when it is
  // read: the header is looked for only after the data base line, and codes only after the header.
  enum class Estado { ProcurarDataBase, ProcurarCabecalho, LerCsv } estado = Estado::ProcurarDataBase;
  std::size_t coluna_codigo = 0;
  int numero_linha = 0;
  LeitorLinhas leitor(arquivo.Fd(), kTamLinhaTabela);
  std::string_view peca;
  while (leitor.Proxima(peca)) {
    ++numero_linha;
    const std::string_view linha = SemFimLinha(peca);
    switch (estado) {
      case Estado::ProcurarDataBase: {
        constexpr std::string_view kDataBase = "DATA BASE: ";
        // substr clamps its length, so a line shorter than the prefix merely compares unequal.
        if (linha.substr(0, kDataBase.size()) == kDataBase) {
          execucao.DataBaseIBGE = std::string(linha.substr(kDataBase.size(), kTamDataBaseIBGE));
          estado = Estado::ProcurarCabecalho;
        }
        break;
      }
      case Estado::ProcurarCabecalho: {
        if (linha.substr(0, 3) != "UF,") break;
        const std::vector<std::string_view> colunas = SepararVirgulas(linha);
        bool achou = false;
        for (std::size_t i = 0; i < colunas.size(); ++i) {
          // The title must match byte for byte, accents included; a quoted or padded one is not
          // found.
          if (colunas[i] == "Código Município Completo") {
            coluna_codigo = i;
            achou = true;
            break;
          }
        }
        if (!achou) {
          GravarLog(0, "E#C9111: O arquivo %s não contém a linha de cabeçalho!\n", nome.c_str());
          return false;
        }
        estado = Estado::LerCsv;
        break;
      }
      case Estado::LerCsv: {
        const std::vector<std::string_view> colunas = SepararVirgulas(linha);
        // Short rows are skipped, not rejected. The header begins with "UF,", so coluna_codigo is
        // at least 1 and a blank line, with its single column, always ends here.
        if (colunas.size() <= coluna_codigo) break;
        const std::string_view codigo = colunas[coluna_codigo];
        // The size is tested first, so the loop below never indexes past a short field.
        bool valido = codigo.size() >= kTamCodigoMunicipio;
        for (std::size_t i = 0; valido && i < kTamCodigoMunicipio; ++i) {
          valido = codigo[i] >= '0' && codigo[i] <= '9';
        }
        if (!valido) {
          GravarLog(0, "E#C9112: O arquivo %s contém informação inválida no campo %d da linha %d!\n",
                    nome.c_str(), static_cast<int>(coluna_codigo) + 1, numero_linha);
          return false;
        }
        execucao.CodigosMunicipioIBGE.Incluir(codigo);
        break;
      }
    }
  }
  // The loop also ends when a read fails, so the error is checked before the table is taken as
  // complete.
  if (leitor.Erro() != 0) {
    GravarLog(0, "E#C9101: Erro ao tentar abrir o arquivo %s: %s\n", nome.c_str(),
              ObterTextoErro(Errno2CodigoErro(leitor.Erro())));
    return false;
  }
  if (estado != Estado::LerCsv) {
    // Without a header no code is known, and every file would be rejected
    // for its municipalities: a broken table is an installation fault.
    GravarLog(0, "E#C9111: O arquivo %s não contém a linha de cabeçalho!\n", nome.c_str());
    return false;
  }
  GravarLog(3, "retorno LerCodigosMunicipioIBGE\n");
  return true;
}

// Looks for the trailer in the file's last 1000 bytes and returns 1 when its count is not zero.
// Without a trailer line saida keeps the caller's value.
int LerRegistro9999(int descritor, std::int64_t tamanho, std::int64_t& saida) {
  // A file of 1500 bytes is read from 500 on; one of 600 is read whole, from 0.
  const std::int64_t inicio = tamanho > kBytesTrailer ? tamanho - kBytesTrailer : 0;
  const std::size_t n = static_cast<std::size_t>(tamanho - inicio);
  std::string bloco(n, '\0');
  std::size_t lidos = 0;
  // pread may give less than asked, so the loop goes on from what it has. An interrupted call is
  // repeated; end of file or another error leaves the bytes read so far to be searched.
  while (lidos < n) {
    const ssize_t r = pread(descritor, bloco.data() + lidos, n - lidos, inicio + static_cast<off_t>(lidos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    lidos += static_cast<std::size_t>(r);
  }
  bloco.resize(lidos);
  int achou = 0;
  std::size_t pos = 0;
  while (pos < bloco.size()) {
    std::size_t fim = bloco.find('\n', pos);
    fim = fim == std::string::npos ? bloco.size() : fim + 1;
    if (fim - pos > kTamLinhaTrailer) fim = pos + kTamLinhaTrailer;
    const std::string_view linha(bloco.data() + pos, fim - pos);
    pos = fim;
    constexpr std::string_view kPrefixo = "|9999|";
    // The block may begin in the middle of a line; such a piece is passed over unless it starts
    // with the prefix.
    if (linha.substr(0, kPrefixo.size()) != kPrefixo) continue;
    std::string_view resto = linha.substr(kPrefixo.size(), kMaxDigitosContagem);
    // "|9999|123|" leaves "123"; with no closing bar, find gives npos and the whole rest is kept.
    resto = resto.substr(0, resto.find('|'));
    std::int64_t valor = 0;
    for (const char c : resto) {
      if (c < '0' || c > '9') break;
      // A count too large for 64 bits becomes 0, which is then reported as not found.
      if (__builtin_mul_overflow(valor, 10, &valor) || __builtin_add_overflow(valor, c - '0', &valor)) {
        valor = 0;
        break;
      }
    }
    // There is no early exit, so the last trailer line in the block decides both the count and the
    // result.
    saida = valor;
    achou = valor != 0 ? 1 : 0;
  }
  return achou;
}
