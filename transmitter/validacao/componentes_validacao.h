// The components a validation run relies on, in the program folder: the
// earlier TEF validator library, the DIMP validator library, the municipality
// table and the packer library. Each must be the file that was shipped: the
// whole-file CRC-32 equal to the built-in value and, for the two libraries
// whose version is read, the exact version text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The TEF validator's version is a built-in text, not read from its file.
inline constexpr char kVersaoZuvCheckFile[] = "1.16.0";
inline constexpr char kVersaoZuvCheckExigida[] = "10.0.6.6";
inline constexpr char kVersaoZuvPackExigida[] = "5.9.0.0";
inline constexpr char kArquivoMunicipios[] = "RELATORIO_DTB_BRASIL_MUNICIPIO.csv";
inline constexpr int kMaximoCampoVersao = 99;  // each of the first three fields
inline constexpr int kTamVersaoComponente = 100;

struct ComponenteEsperado {
  std::string arquivo;               // bare name in the program folder
  std::string versao;                // exact version text; empty: not read
  std::optional<std::uint32_t> crc;  // absent: no file is accepted
};

struct ComponentesEsperados {
  ComponenteEsperado zuvcheckfile;
  ComponenteEsperado zuvcheck;
  ComponenteEsperado municipios;
  ComponenteEsperado zuvpack;
};

// The files this build ships, with the CRC-32 values computed from them when
// the program was built (a generated source; see docs/execucoes-validacao.md).
ComponentesEsperados ComponentesInstalados();

// The versions found, three fields each, as texts (history lines and the
// minimum-version check of the main loop).
struct VersoesComponentes {
  std::array<std::string, 3> zuvcheckfile;
  std::array<std::string, 3> zuvcheck;
  std::array<std::string, 3> zuvpack;
};

// Which message codes a failure logs: the start-up check or the check in
// front of a runner run.
enum class MomentoVerificacao { Partida, Execucao };

// Checks the four components in pasta_programa (with or without its trailing
// "/"): 0 when all are as expected, 1 at the first failure, whose message is
// logged at level 0.
int VerificarComponentes(const std::string& pasta_programa, const ComponentesEsperados& esperados,
                         MomentoVerificacao momento, VersoesComponentes& versoes);

// The start-up check on the program folder of the running program and the
// installed components.
int VerificarDLLs(VersoesComponentes& versoes);
int VerificarDLLs();

enum class LeituraCrc { Ok, NaoEncontrado, ErroLeitura };

// The CRC-32 of a whole file as the components are checked: the reflected
// table CRC (0xEDB88320) started at 0xFFFFFFFF, with no final inversion. A
// missing file (or one that is not a regular file) is NaoEncontrado.
LeituraCrc CalcularCrcArquivo(const std::string& caminho, std::uint32_t& crc);
