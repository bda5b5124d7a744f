// zuvcheckrun's run: the command line, the removal of an older verdict, the
// heartbeat around one guarded call of the validator entry, and the elapsed
// seconds.
#pragma once

#include <cstdio>

// The validator library's one entry (libzuvcheck.so).
extern "C" int zuvcheck(const char* arquivo, const char* nivelLog, const char* arquivoLog, const char* tamanhoLog);

using EntradaValidador = int (*)(const char*, const char*, const char*, const char*);

// Options "v?" then four positionals: the file, the log level, the log file
// and the log size limit. 1 for -? or a missing positional (the validator is
// not called); 0 after a run, whatever the validator found: the verdict is in
// its report.
int ExecutarZuvCheckRun(int argc, char* argv[], EntradaValidador validar, std::FILE* saida, std::FILE* erros);

// Removes the report and the RCAD summary of arquivo left by an earlier run
// (never a folder), so that a run that ends by a fault leaves no stale verdict.
void RemoverVeredictoAnterior(const char* arquivo, std::FILE* erros);
