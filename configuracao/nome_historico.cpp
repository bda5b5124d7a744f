#include "configuracao/nome_historico.h"

#include <array>
#include <cstdio>

namespace {

std::string_view NomeSemPasta(std::string_view caminho) {
  std::size_t barra = caminho.find_last_of("/\\");
  return barra == std::string_view::npos ? caminho : caminho.substr(barra + 1);
}

bool ComecaCom(std::string_view texto, std::string_view prefixo) {
  return texto.substr(0, prefixo.size()) == prefixo;
}

}  // namespace

std::string SufixoProgramaHistorico(std::string_view caminho_programa) {
  std::string_view nome = NomeSemPasta(caminho_programa);
  if (ComecaCom(nome, "zuv_server_lc") || ComecaCom(nome, "zuvlocal")) return "_lc";
  if (ComecaCom(nome, "zuv_server_rm") || ComecaCom(nome, "zuvsend_rm")) return "_rm";
  return {};
}

PartesNomeHistorico SepararNomeHistorico(std::string_view nome) {
  std::size_t inicio_nome = nome.find_last_of("/\\");
  inicio_nome = inicio_nome == std::string_view::npos ? 0 : inicio_nome + 1;
  std::size_t ponto = nome.rfind('.');
  if (ponto == std::string_view::npos || ponto < inicio_nome) return {std::string(nome), {}};
  return {std::string(nome.substr(0, ponto)), std::string(nome.substr(ponto))};
}

std::string NomeHistoricoMensal(std::string_view configurado, std::string_view sufixo, int ano,
                                int mes) {
  PartesNomeHistorico partes = SepararNomeHistorico(configurado);
  std::array<char, 32> data{};
  std::snprintf(data.data(), data.size(), "_%04d%02d", ano, mes);
  return partes.base + std::string(sufixo) + data.data() + partes.extensao;
}

std::string NomeBackupHistorico(std::string_view pasta_backup, std::string_view nome_mensal,
                                const std::tm& quando) {
  PartesNomeHistorico partes = SepararNomeHistorico(NomeSemPasta(nome_mensal));
  std::array<char, 64> data{};
  std::snprintf(data.data(), data.size(), "_%04d%02d%02d-%02d%02d%02d", quando.tm_year + 1900,
                quando.tm_mon + 1, quando.tm_mday, quando.tm_hour, quando.tm_min, quando.tm_sec);
  std::string nome(pasta_backup);
  if (!nome.empty() && nome.back() != '/' && nome.back() != '\\') nome += '/';
  return nome + partes.base + data.data() + partes.extensao;
}
