// The validation run of a batch child: whether a document may be signed and
// packed. TEF files pass the record checks and then the earlier TEF
// validator's runner zuvcheckfilerun; TEF-DIMP files go to zuvcheckrun. The
// verdict is read back from the runner's report "<file>.validacao.xml".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "transmitter/validacao/componentes_validacao.h"
#include "transmitter/validacao/relatorio_validacao.h"
#include "transmitter/validacao/validacao_pdf.h"

inline constexpr std::size_t kTamPedacoValidador = 9999;  // bytes read from a runner's pipe at a time
inline constexpr int kFalhasFimToleradas = 11;
inline constexpr int kNivelLogValidadorDetalhado = 7;  // passed when this program's level is 8 or more
inline constexpr int kNivelLogDetalhado = 8;
inline constexpr char kProgramaZuvCheckRun[] = "zuvcheckrun";
inline constexpr char kProgramaZuvCheckFileRun[] = "zuvcheckfilerun";
inline constexpr char kFaseValidacao[] = "validação";
inline constexpr char kCausaRejeitadoValidacao[] = "Arquivo foi rejeitado na validação";
// A runner prints a heartbeat every second; one silent this long is ended
// with its process group, as is one that has not ended this long after its
// output closed.
inline constexpr std::chrono::milliseconds kLimiteSilencioValidador{std::chrono::minutes(2)};
inline constexpr std::chrono::milliseconds kLimiteFimValidador{std::chrono::seconds(30)};

// One progress step of a runner (the batch packer prints it as its progress
// line); primeiro is set for the chunk that starts with the first heartbeat.
struct ProgressoValidacao {
  std::string fase;
  std::string arquivo;
  std::uint64_t tamanho = 0;
  int pid = 0;
  bool primeiro = false;
};

struct AmbienteValidacao {
  std::string pasta_programa;                       // empty: the running program's folder
  std::optional<ComponentesEsperados> componentes;  // absent: the installed ones
  std::function<void(const ProgressoValidacao&)> informar_progresso;
  std::chrono::milliseconds limite_silencio = kLimiteSilencioValidador;
  std::chrono::milliseconds limite_fim = kLimiteFimValidador;
  AmbientePDF pdf;  // the signature step of a TEF-PDF
};

// 0 when arquivo may be packed; 1 when it was rejected or could not be
// checked; kValidacaoNaoExecuta when no document can be checked now (the
// components' check failed, the runner could not be started); 255 for a
// TEF-PDF whose signing certificate holds no or an invalid CNPJ. texto receives the CNPJ of the first TEF record, or the report's
// CNPJ when still empty (at most tam_texto - 1 characters). uf "UF" stands for
// any UF (validate-only runs): nothing is rejected and the result only says
// valid or not; the validate-only setting has the same effect.
inline constexpr int kValidacaoNaoExecuta = 2;
int ValidarArquivo(const std::string& uf, const std::string& tipo, const std::string& arquivo, std::string& texto,
                   std::size_t tam_texto, ResultadoValidacao& resultado, const AmbienteValidacao& ambiente = {});

// The verdict of a report: no "ERRO_MENSAGEM" and "SituacaoArquivo" is
// "Arquivo validado" ("ArquivoValido" is not consulted).
bool RelatorioAprovado(const ResultadoValidacao& resultado);
