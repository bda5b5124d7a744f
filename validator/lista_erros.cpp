/*
 * Turns findings into entries of the run's error list and keeps the run's and the record's
 * counters in step with them. The tracing and building parts leave execucao alone, so they can run
 * apart from the recording, which appends to the list and does the counting. Recording remembers
 * just the last rejected line, so the findings of one line have to arrive together for that line
 * to count once. Sorting reorders the list and does not touch the counters.
 */
#include "validator/lista_erros.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>

#include "support/log.h"
#include "validator/execucao.h"
#include "validator/formatos.h"

namespace {

inline constexpr int kNivelTraco = 7;

// "  <rotulo>: <parcial> Total: <total>", numbers with '.' groups.
void TracarContagem(const char* rotulo, std::int64_t parcial, std::int64_t total) {
  // Level 0 lets the line through as 7 and above do; any other level returns before the numbers
  // are formatted.
  if (NivelLog.load() < kNivelTraco && NivelLog.load() != 0) return;
  GravarLog(kNivelTraco, "  %s: %s Total: %s\n", rotulo, FormatarMilhar(parcial).c_str(),
            FormatarMilhar(total).c_str());
}
void TracarTotal(const char* rotulo, std::int64_t total) {
  if (NivelLog.load() < kNivelTraco && NivelLog.load() != 0) return;
  GravarLog(kNivelTraco, "  %s: Total: %s\n", rotulo, FormatarMilhar(total).c_str());
}

}  // namespace

void TracarErroArquivo(std::int64_t posicao, std::int64_t linha, const LeiauteRegistro* registro, int campo,
                       const LeiauteCampo* slot, TipoErro tipo, std::string_view mensagem) {
  if (NivelLog.load() >= kNivelTraco || NivelLog.load() == 0) {
    // The addresses are cut to their low 32 bits to match %08x, and mensagem goes with its length
    // because a string_view need not end in a zero byte.
    GravarLog(kNivelTraco, "    SalvarErroArquivo(%" PRId64 ", %" PRId64 ", 0x%08x, %d, 0x%08x, %d, %.*s) %s\n",
              posicao, linha, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(registro)), campo,
              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(slot)), static_cast<int>(tipo),
              static_cast<int>(mensagem.size()), mensagem.data(),
              registro != nullptr ? registro->Codigo.c_str() : "inválido>");
  }
}

ErroArquivo MontarErroArquivo(std::int64_t posicao, std::int64_t linha, const LeiauteRegistro* registro, int campo,
                              const LeiauteCampo* slot, TipoErro tipo, std::string_view mensagem,
                              int numeroCampo) {
  ErroArquivo erro;
  erro.PosicaoNoArquivo = posicao;
  erro.Linha = linha;
  if (registro != nullptr) erro.TR = registro->Codigo;
  // An explicit numeroCampo wins; otherwise campo 3 and campo -3 both give 4, while campo 0 gives
  // 0. The first field therefore gets number 1 only through numeroCampo.
  const int numero = numeroCampo > 0 ? numeroCampo : (campo == 0 ? 0 : std::abs(campo) + 1);
  erro.Numero = numero;
  if (slot != nullptr) {
    erro.PosicaoNoRegistro = slot->Posicao;
    erro.Conteudo = slot->Valor;
    erro.Tamanho = campo < 0 ? -1 : slot->Tamanho();
    if (slot->Nome != nullptr && slot->Nome[0] != '\0') {
      // The number shown is the field's own, also for a record-level finding.
      const int n = numeroCampo > 0 ? numeroCampo : std::abs(campo) + 1;
      // With campo 0 and no numeroCampo the name starts with "01-" although Numero stays 0.
      erro.Denominacao = Formatar("%02d-%s", n, slot->Nome);
    }
  } else {
    erro.PosicaoNoRegistro = -1;
    erro.Tamanho = campo < 0 ? -1 : 0;
  }
  erro.Erro = std::string(mensagem.substr(0, kTamMensagem - 1));
  erro.Tipo = tipo;
  return erro;
}

void RegistrarErroArquivo(ExecucaoValidacao& execucao, ErroArquivo&& erro, LeiauteRegistro* registro) {
  // Tipo and Linha are taken out first because erro is moved into the list before the counting.
  const TipoErro tipo = erro.Tipo;
  const std::int64_t linha = erro.Linha;
  // Past the limit a warning is neither listed nor counted; rejections are not limited here.
  if (tipo == ERRO_ADVERTENCIA && execucao.TotalAdvertencias >= kMaxAdvertencias) return;
  execucao.ListaErros.push_back(std::move(erro));

  if (registro == nullptr) {
    // Without a record only ERRO_REJEICAO counts; the other types are just listed.
    if (tipo == ERRO_REJEICAO) {
      if (linha != execucao.UltimaLinhaRejeitada) {
        execucao.UltimaLinhaRejeitada = linha;
        ++execucao.TotalRejeitados;
      }
      TracarTotal("Rejeitados", execucao.TotalRejeitados);
      ++execucao.TotalErros;
      TracarTotal("Erros", execucao.TotalErros);
    }
    return;
  }
  switch (tipo) {
    case ERRO_ADVERTENCIA:
      ++registro->QtdAdvertencias;
      ++execucao.TotalAdvertencias;
      TracarContagem("Advertencias", registro->QtdAdvertencias,
                     execucao.TotalAdvertencias);
      break;
    case ERRO_REJEICAO:
      // Three rejections on one new line add 1 to the rejected and 3 to the errors.
      if (linha != execucao.UltimaLinhaRejeitada) {
        execucao.UltimaLinhaRejeitada = linha;
        ++registro->QtdRejeitados;
        ++execucao.TotalRejeitados;
        TracarContagem("Rejeitados", registro->QtdRejeitados,
                       execucao.TotalRejeitados);
      }
      ++registro->QtdErros;
      ++execucao.TotalErros;
      TracarContagem("Erros", registro->QtdErros, execucao.TotalErros);
      break;
    case ERRO_REJEICAO_TIPO:
      // Counts as a rejection only while the record has none: QtdRejeitados goes from 0 to 1, but
      // 4 stays 4. The error counters grow either way.
      if (registro->QtdRejeitados == 0) {
        registro->QtdRejeitados = 1;
        ++execucao.TotalRejeitados;
        TracarContagem("Rejeitados", registro->QtdRejeitados,
                       execucao.TotalRejeitados);
      }
      ++registro->QtdErros;
      ++execucao.TotalErros;
      TracarContagem("Erros", registro->QtdErros, execucao.TotalErros);
      break;
  }
}

int SalvarErroArquivo(ExecucaoValidacao& execucao, std::int64_t posicao, std::int64_t linha,
                      LeiauteRegistro* registro, int campo, const LeiauteCampo* slot,
                      TipoErro tipo, std::string_view mensagem, int numeroCampo) {
  // Traced before the warning limit is tested, so a dropped warning still reaches the log.
  TracarErroArquivo(posicao, linha, registro, campo, slot, tipo, mensagem);
  RegistrarErroArquivo(execucao,
                       MontarErroArquivo(posicao, linha, registro, campo, slot, tipo, mensagem, numeroCampo),
                       registro);
  return 0;
}

void OrdenarListaErros(ExecucaoValidacao& execucao) {
  std::stable_sort(execucao.ListaErros.begin(), execucao.ListaErros.end(),
                   [](const ErroArquivo& a, const ErroArquivo& b) { return a.Linha < b.Linha; });
}
