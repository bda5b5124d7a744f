// The parameter file ("parametros.dat") and its tables: which document kinds
// exist, which authorities accept which documents, at which addresses.
//
// A table set is built once, aside, and then only read: LerTabelasParametros
// returns a complete new set or none, and the caller publishes it (an
// Instantaneo<TabelasParametros>). Each set carries the identity of the file
// it was read from, so LerParametros can tell an unchanged file by the set the
// caller holds, whatever other sets the process keeps.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// ---- Limits ----
inline constexpr int kMaxDocumentos = 100;
inline constexpr int kMaxVORNs = 100;
inline constexpr int kMaxInfoDocVorns = 1000;
inline constexpr int kMaxAcessos = 200;
inline constexpr int kMaxUFs = 100;
inline constexpr int kMaxDocumentosPorVorn = 50;
inline constexpr std::size_t kTamBufferRegistroParametros = 10000;

// ---- Text widths (characters, the zero byte not counted) ----
inline constexpr std::size_t kTamTipoDocumento = 12;
inline constexpr std::size_t kTamSiglaAutorizacao = 3;
inline constexpr std::size_t kTamDescricaoDocumento = 14;
inline constexpr std::size_t kTamChaveSeguranca = 20;
inline constexpr std::size_t kTamVersaoDocumento = 9;
inline constexpr std::size_t kTamVersaoZUV = 9;
inline constexpr std::size_t kTamVersaoZuvPack = 9;
inline constexpr std::size_t kTamOrgao = 55;
inline constexpr std::size_t kTamCNPJ = 15;
inline constexpr std::size_t kTamEndConsulta = 80;
inline constexpr std::size_t kTamSenhaZuvServer = 20;
inline constexpr std::size_t kTamEndTransmissao = 50;
inline constexpr std::size_t kTamIpTransmissao = 24;
inline constexpr std::size_t kTamSiglaUF = 2;
inline constexpr std::size_t kTamNomeUF = 25;

// Document kinds whose entries carry TipoContribuintes.
inline constexpr const char* kTiposComContribuintes[] = {"CONV5795-32b", "CONV579532v2"};

// Texts are held cut to their width; secrets (ChaveSeguranca,
// SenhaZuvServer) are never logged.
struct EntradaDoc {
  char ClasseDocumento = 0;  // class letter in file names; 0 when empty
  std::string TipoDocumento;  // "TEF", "TEF-DIMP", "TEF-PDF", "RCAD", ...
  std::int32_t TamRegistro = 0;
  std::int32_t PosicaoStringReconhecimento = 0;
  std::string StringReconhecimento;  // any length
  std::int32_t Eh_JW = 0;            // 1 when the authority is the home state
  std::int32_t PosicaoDaUF = 0;
  std::string SiglaAutorizacao;
  std::string DescricaoDocumento;
  std::int32_t TipoProcessamento = 0;
  std::int32_t PosicaoDoCRC = 0;
  std::string ChaveSeguranca;
  std::string VersaoDocumento;  // layout version
  std::string VersaoZUV;        // lowest transmitter version that may send it
  std::string VersaoZuvPack;    // lowest packer version that may pack it
  bool operator==(const EntradaDoc&) const = default;
};

struct EntradaVORN {
  std::int32_t IndiceUF = -1;  // into DadoUF
  std::array<std::int32_t, kMaxDocumentosPorVorn> IndiceDocVorn{};  // into InfoDocVorn
  std::int32_t NumTiposDocumentos = 0;
  std::string EndAtualizacao;  // not filled by the reader
  std::string Orgao;
  std::int32_t NumAcessosDaVORN = 0;
  std::string CNPJ;  // digits only
  std::int32_t ReceberInfosTodasUFs = 0;
  bool operator==(const EntradaVORN&) const = default;
};

struct EntradaInfoDocVorn {
  std::int32_t IndiceDocumento = -1;  // into Doc
  std::int32_t IndiceVorn = -1;       // into VORN
  std::int32_t DeveAutenticar = 0;
  std::int32_t IndiceAcesso = -1;  // into Acesso
  std::string EndConsulta;
  std::int32_t TipoContribuintes = 0;  // 0, 1 or 2
  std::int32_t TipoAutenticacao = 0;   // 0, 1, 2, 32, 33, 34, 64, 65 or 66
  std::int32_t TemComprovante = 0;
  std::string SenhaZuvServer;
  bool operator==(const EntradaInfoDocVorn&) const = default;
};

struct EntradaAcesso {
  std::string EndTransmissao;
  std::string IpTransmissao;  // not filled by the reader
  std::int32_t VersaoParametros_Anterior = 0;
  std::int32_t ReleaseParametros_Anterior = 0;
  std::int32_t ComplementoParametros_Anterior = 0;
  std::int32_t IndiceVorn = -1;  // the authority that first named the address
  bool operator==(const EntradaAcesso&) const = default;
};

struct EntradaUF {
  std::string Sigla;
  std::string Nome;
  bool operator==(const EntradaUF&) const = default;
};

// Identity of the file a set was read from, taken by fstat of the open file.
struct IdentidadeArquivoParametros {
  std::string caminho;
  std::int64_t modificacao_ns = 0;
  std::int64_t tamanho = 0;
  std::uint64_t dispositivo = 0;
  std::uint64_t inode = 0;
  bool operator==(const IdentidadeArquivoParametros&) const = default;
};

struct TabelasParametros {
  std::int32_t Versao = 0;
  std::int32_t Release = 0;
  std::int32_t Complemento = 0;
  std::int32_t NumDocumentos = 0;
  std::array<EntradaDoc, kMaxDocumentos> Doc;
  std::int32_t NumVORNs = 0;
  std::array<EntradaVORN, kMaxVORNs> VORN;
  std::int32_t NumInfoDocVorns = 0;
  std::array<EntradaInfoDocVorn, kMaxInfoDocVorns> InfoDocVorn;
  std::int32_t NumAcessosTotal = 0;
  std::array<EntradaAcesso, kMaxAcessos> Acesso;
  std::int32_t NumUFs = 0;
  std::array<EntradaUF, kMaxUFs> DadoUF;

  IdentidadeArquivoParametros origem;

  // The tables alone, the file's identity not compared.
  bool MesmasTabelas(const TabelasParametros& outras) const;
};

// Reads the file in three passes over one open descriptor and returns a new
// complete set, or none with the message in msg (and the failure logged at
// level 0).
std::shared_ptr<const TabelasParametros> LerTabelasParametros(const std::string& arquivo,
                                                             std::string& msg);

// Returns 1 when tabelas holds the file: kept as it is while the file keeps
// the identity tabelas was read from, else replaced by a new set read now.
// Returns 0 with msg on failure; tabelas is then left as it was, and the next
// call reads again.
int LerParametros(const std::string& arquivo, std::shared_ptr<const TabelasParametros>& tabelas,
                  std::string& msg);

// Identity of the file behind fd (fstat); 0 or an errno value.
int IdentidadeDoArquivo(int fd, const std::string& caminho, IdentidadeArquivoParametros& id);
// Whether the stat of a name shows the file recorded in id.
bool MesmoArquivo(const struct stat& st, const IdentidadeArquivoParametros& id);
