/*
 * Turns the text a batch child printed into the fields of a slot's progress. A chunk may hold
 * several lines; it is cut down to the last one, whose opening word sets the phase flags and whose
 * quoted values fill the rest. Values missing from a line mostly keep what an earlier one gave, so
 * the same progress object has to be passed for each chunk of a child.
 */
#include "transmitter/lote/progresso_filho.h"

#include <cstdlib>
#include <cstring>

namespace {

// achou tells a missing marker from an empty value: it is true even when no quote follows. A value
// without its closing quote runs to the end of the line.
std::string ValorMarcado(const std::string& linha, const char* marcador, bool& achou) {
  const std::size_t pos = linha.find(marcador);
  achou = pos != std::string::npos;
  if (!achou) return {};
  const std::size_t aspas = linha.find('"', pos + std::strlen(marcador));
  if (aspas == std::string::npos) return {};
  const std::size_t fim = linha.find('"', aspas + 1);
  return linha.substr(aspas + 1, fim == std::string::npos ? std::string::npos : fim - aspas - 1);
}

}  // namespace

void AplicarLinhaProgresso(const std::string& pedaco, ProgressoEmpacotamento& p) {
  // Only the newest line of the chunk counts: the older ones are past.
  std::string linha = pedaco;
  // The final line feed goes first, or the search for the previous one would find it and leave
  // nothing: "a\nb\n" becomes "b".
  if (!linha.empty() && linha.back() == '\n') linha.pop_back();
  if (const std::size_t lf = linha.rfind('\n'); lf != std::string::npos) linha.erase(0, lf + 1);
  p.validando = linha.starts_with("validação") ? 1 : 0;
  p.assinando = linha.starts_with("assinatura") ? 1 : 0;
  p.compactando = linha.starts_with("compactação") ? 1 : 0;
  bool achou = false;
  const std::string processo = ValorMarcado(linha, "processo:", achou);
  if (achou) {
    p.pid_validador = std::atoi(processo.c_str());
    p.pid_extracao = 0;
  } else {
    // The text extraction of a PDF says only its process.
    const std::string extracao = ValorMarcado(linha, "processo_ZuvMarkView:", achou);
    if (achou) {
      p.pid_extracao = std::atoi(extracao.c_str());
      // Such a line has no file, size or text to apply, so those fields and pid_validador stay as
      // they were.
      return;
    }
    p.pid_validador = 0;
  }
  std::string valor = ValorMarcado(linha, "arquivo:", achou);
  if (achou) p.arquivo = valor;
  valor = ValorMarcado(linha, "tamanho:", achou);
  if (achou) p.tamanho = std::strtoull(valor.c_str(), nullptr, 10);
  valor = ValorMarcado(linha, "progresso:", achou);
  if (achou) p.progresso = valor;
}
