// The library's one export: validates one DIMP file and writes its report.
#include <cerrno>
#include <exception>
#include <memory>
#include <new>

#include "support/exportar.h"
#include "support/log.h"
#include "validator/execucao.h"

ZUV_EXPORTAR int zuvcheck(const char* arquivo, const char* nivelLog, const char* arquivoLog,
                          const char* tamanhoLog) {
  try {
    // A fresh run on every call: nothing of an earlier call is carried over.
    auto execucao = std::make_unique<ExecucaoValidacao>();
    return ExecutarValidacao(*execucao, arquivo, nivelLog, arquivoLog, tamanhoLog);
  } catch (const std::bad_alloc&) {
    GravarLog(0, "E#C9110: Não conseguiu alocar memória! errno: %d\n", ENOMEM);
  } catch (const std::exception& e) {
    GravarLog(0, "E#C9110: Falha inesperada na validação: %s\n", e.what());
  } catch (...) {
    GravarLog(0, "E#C9110: Falha inesperada na validação!\n");
  }
  return 0;
}
