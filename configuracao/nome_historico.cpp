/*
 * Builds the history file names from strings and dates. The configured name is split at its
 * extension so that the program suffix and the month go in before it. The monthly name is split
 * the same way for the backup, which adds the full moment of the move.
 */
#include "configuracao/nome_historico.h"

#include <array>
#include <cstdio>

#include "platform/partes_caminho.h"

namespace {

bool ComecaCom(std::string_view texto, std::string_view prefixo) {
  return texto.substr(0, prefixo.size()) == prefixo;
}

}  // namespace

std::string SufixoProgramaHistorico(std::string_view caminho_programa) {
  std::string_view nome = NomeBase(caminho_programa);
  if (ComecaCom(nome, "zuv_server_lc") || ComecaCom(nome, "zuvlocal")) return "_lc";
  if (ComecaCom(nome, "zuv_server_rm") || ComecaCom(nome, "zuvsend_rm")) return "_rm";
  return {};
}

PartesNomeHistorico SepararNomeHistorico(std::string_view nome) {
  const std::string_view base = SemExtensao(nome);
  return {std::string(base), std::string(nome.substr(base.size()))};
}

std::string NomeHistoricoMensal(std::string_view configurado, std::string_view sufixo, int ano,
                                int mes) {
  // With "hist.log", "_lc", 2024 and 3 the result is "hist_lc_202403.log".
  PartesNomeHistorico partes = SepararNomeHistorico(configurado);
  std::array<char, 32> data{};
  std::snprintf(data.data(), data.size(), "_%04d%02d", ano, mes);
  return partes.base + std::string(sufixo) + data.data() + partes.extensao;
}

std::string NomeBackupHistorico(std::string_view pasta_backup, std::string_view nome_mensal,
                                const std::tm& quando) {
  PartesNomeHistorico partes = SepararNomeHistorico(NomeBase(nome_mensal));
  std::array<char, 64> data{};
  // std::tm counts years from 1900 and months from 0, so 124 and 2 print as 202403.
  std::snprintf(data.data(), data.size(), "_%04d%02d%02d-%02d%02d%02d", quando.tm_year + 1900,
                quando.tm_mon + 1, quando.tm_mday, quando.tm_hour, quando.tm_min, quando.tm_sec);
  const std::string nome = partes.base + data.data() + partes.extensao;
  return pasta_backup.empty() ? nome : JuntarCaminho(pasta_backup, nome);
}
