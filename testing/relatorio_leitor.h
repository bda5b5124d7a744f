// Reads a validation report back with expat (the parser the transmitter uses):
// a report that is not well-formed XML fails here as it would there. Texts
// come back in Latin-1, as the report holds them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CriticaLida {
  std::string TR, Erro, TipoErro;
  std::int64_t Linha = 0, PosicaoNoArquivo = 0;
  bool tem_campo = false, tem_conteudo = false;
  std::string Denominacao, Conteudo;
  int Numero = 0, PosicaoNoRegistro = 0;
  std::int64_t Tamanho = 0;
};

struct RelatorioLido {
  bool lido = false;        // the file parsed
  std::string erro;         // expat's message otherwise
  // Every leaf element by its path below DIMP ("DadosArquivo/NomeArquivo",
  // "Resumo/Registros/TR0000/Total", "Resumo/ParecerFinal/SituacaoArquivo").
  std::map<std::string, std::string> valores;
  std::vector<std::int64_t> deslocamentos;
  bool tem_criticas = false;
  std::vector<CriticaLida> criticas;

  std::string Valor(const std::string& caminho) const;  // "" when absent
  bool Tem(const std::string& caminho) const { return valores.count(caminho) != 0; }
  std::string SituacaoArquivo() const { return Valor("Resumo/ParecerFinal/SituacaoArquivo"); }
  std::string SituacaoValidacao() const { return Valor("Resumo/ParecerFinal/SituacaoValidacao"); }
  std::string ArquivoValido() const { return Valor("Resumo/ParecerFinal/ArquivoValido"); }
  // The findings whose message contains texto.
  std::vector<CriticaLida> Com(const std::string& texto) const;
};

RelatorioLido LerRelatorio(const std::string& caminho);
RelatorioLido LerRelatorioTexto(const std::string& xml);
