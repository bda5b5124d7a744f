// Builds parameter files for tests and the demo: record lines written with
// the record writer (GravadorCripto) and the build's constants file, so the
// reader under test unscrambles them as it would the authority's files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Fields of a "DOCUMENTO" record (positions 3, 5 and 13 are not read).
struct DocumentoParametros {
  std::string classe = "T";
  std::string tipo = "TEF";
  std::string tam_registro = "128";
  std::string posicao_reconhecimento = "1";
  std::string reconhecimento = "TEF";
  std::string jw = "JW";
  std::string posicao_uf = "10";
  std::string sigla = "TEF";
  std::string descricao = "Transf. Fiscal";
  std::string processamento = "1";
  std::string posicao_crc = "0";
  std::string chave = "CHAVE-TESTE";
  std::string versao_documento = "1.0.0";
  std::string versao_zuv = "1.0.0";
  std::string versao_zuvpack = "1.0.0";
};

// Fields of a "VORN" record (positions 2 to 5 are not read).
struct VornParametros {
  std::string uf = "JW";
  std::string orgao = "Secretaria da Fazenda";
  std::string cnpj = "12.345.678/0001-95";
  std::string todas_ufs = "sim";
};

// Fields of a "DOCVORN" record.
struct DocVornParametros {
  std::string uf = "JW";
  std::string tipo = "TEF";
  std::string autenticar = "True";
  std::string consulta = "consulta.exemplo.test";
  std::string endereco = "127.0.0.1:6161";
  std::string contribuintes = "0";
  std::string autenticacao = "0";
  std::string comprovante = "1";
  std::string senha = "SENHA-TESTE";
};

// Tables a file fills beyond their limit.
enum class TabelaEstourada { Documentos, UFs, DocVorns, IndiceDocVorn, Acessos };

class ConstrutorArquivoParametros {
 public:
  ConstrutorArquivoParametros& Linha(std::string texto);
  ConstrutorArquivoParametros& Versao(std::string_view versao);
  ConstrutorArquivoParametros& UF(std::string_view sigla, std::string_view nome);
  ConstrutorArquivoParametros& Documento(const DocumentoParametros& d);
  ConstrutorArquivoParametros& Vorn(const VornParametros& v);
  ConstrutorArquivoParametros& DocVorn(const DocVornParametros& dv);

  const std::vector<std::string>& Linhas() const { return linhas_; }

  // Writes the file (through "<caminho>.temp", renamed into place): 0, or -1
  // with the writer's message.
  int Gravar(const std::string& caminho, std::string& msg) const;

  // A small valid file: version 1.0.0, states JW and XP, the kinds TEF,
  // TEF-DIMP and RCAD, two authorities sharing one of two addresses.
  static ConstrutorArquivoParametros Exemplo();
  // Every table at its limit: 100 documents, 100 states and authorities,
  // 1000 document entries (50 of them on the first authority), 200 addresses.
  static ConstrutorArquivoParametros TabelasCheias();
  // TabelasCheias with one entry too many in the given table.
  static ConstrutorArquivoParametros Estouro(TabelaEstourada tabela);
  // One record per line of a text (LF or CR LF); empty lines and lines that
  // begin with "#" are skipped.
  static ConstrutorArquivoParametros DeTexto(std::string_view texto);

 private:
  std::vector<std::string> linhas_;
};

// The 2-character state code of index i (0..259): "A0".."Z9".
std::string SiglaUFTeste(int i);
