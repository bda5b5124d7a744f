#include "validator/leiautes.h"

TabelaLeiautes PreencherTabelaRegistros() {
  TabelaLeiautes tabela;
  for (int i = 0; i < kQtdRegistros; ++i) {
    const DescricaoRegistro& d = kDescricaoRegistros[i];
    LeiauteRegistro& r = tabela[i];
    r.Codigo = d.Codigo;
    r.Obrigatorio = d.Obrigatorio;
    r.QtdCampos = d.QtdCampos;
    r.Nivel = d.Nivel;
    r.Ocorrencia = d.Ocorrencia;
    r.Campos.resize(d.QtdCampos);
    for (int c = 0; c < d.QtdCampos; ++c) {
      const DescricaoCampo& dc = d.Campos[c];
      LeiauteCampo& campo = r.Campos[c];
      campo.Indice = dc.Indice;
      campo.Tipo = dc.Tipo;
      campo.TamanhoMaximo = dc.TamanhoMaximo;
      campo.Decimais = dc.Decimais;
      campo.Obrigatoriedade = dc.Obrigatoriedade;
      campo.Nome = dc.Nome;
    }
  }
  return tabela;
}

namespace {

constexpr int kQtdCodigos = 10000;

struct IndiceDireto {
  std::array<std::int8_t, kQtdCodigos> Linha{};
  constexpr IndiceDireto() {
    for (std::int8_t& l : Linha) l = -1;
    for (std::size_t i = 0; i < kCodigosRegistros.size(); ++i) {
      const std::string_view c = kCodigosRegistros[i];
      Linha[static_cast<std::size_t>((c[0] - '0') * 1000 + (c[1] - '0') * 100 + (c[2] - '0') * 10 + (c[3] - '0'))] =
          static_cast<std::int8_t>(i);
    }
  }
};
constexpr IndiceDireto kIndiceDireto;

}  // namespace

int IndiceRegistro(std::string_view codigo) {
  if (codigo.size() != 4) return -1;
  unsigned valor = 0;
  for (const char ch : codigo) {
    const unsigned d = static_cast<unsigned char>(ch) - static_cast<unsigned>('0');
    if (d > 9) return -1;
    valor = valor * 10 + d;
  }
  return kIndiceDireto.Linha[valor];
}

const std::array<UnidadeFederacao, kQtdUF> TabelaUF = {{
    {"AC", "12", 69900, 69999, 0, 0, "Acre"},
    {"AL", "27", 57000, 57999, 0, 0, "Alagoas"},
    {"AM", "13", 69000, 69299, 69400, 69899, "Amazonas"},
    {"AP", "16", 68900, 68999, 0, 0, "Amapá"},
    {"BA", "29", 40000, 48999, 0, 0, "Bahia"},
    {"CE", "23", 60000, 63999, 0, 0, "Ceará"},
    {"DF", "53", 70000, 72799, 73000, 73699, "Distrito Federal"},
    {"ES", "32", 29000, 29999, 0, 0, "Espírito Santo"},
    {"GO", "52", 72800, 72999, 73700, 76799, "Goiás"},
    {"MA", "21", 65000, 65999, 0, 0, "Maranhão"},
    {"MG", "31", 30000, 39999, 0, 0, "Minas Gerais"},
    {"MS", "50", 79000, 79999, 0, 0, "Mato Grosso do Sul"},
    {"MT", "51", 78000, 78899, 0, 0, "Mato Grosso"},
    {"PA", "15", 66000, 68899, 0, 0, "Pará"},
    {"PB", "25", 58000, 58999, 0, 0, "Paraíba"},
    {"PE", "26", 50000, 56999, 0, 0, "Pernambuco"},
    {"PI", "22", 64000, 64999, 0, 0, "Piauí"},
    {"PR", "41", 80000, 87999, 0, 0, "Paraná"},
    {"RJ", "33", 20000, 28999, 0, 0, "Rio de Janeiro"},
    {"RN", "24", 59000, 59999, 0, 0, "Rio Grande do Norte"},
    {"RO", "11", 76800, 76999, 0, 0, "Rondônia"},
    {"RR", "14", 69300, 69399, 0, 0, "Roraima"},
    {"RS", "43", 90000, 99999, 0, 0, "Rio Grande do Sul"},
    {"SC", "42", 88000, 89999, 0, 0, "Santa Catarina"},
    {"SE", "28", 49000, 49999, 0, 0, "Sergipe"},
    {"SP", "35", 1000, 19999, 0, 0, "São Paulo"},
    {"TO", "17", 77000, 77999, 0, 0, "Tocantins"},
}};

// Every sigla and IBGE code of the table has two characters: a look-up
// compares those two and never measures a text.
const UnidadeFederacao* ProcurarUF(std::string_view sigla) {
  if (sigla.size() != 2) return nullptr;
  for (const UnidadeFederacao& uf : TabelaUF) {
    if (sigla[0] == uf.Sigla[0] && sigla[1] == uf.Sigla[1]) return &uf;
  }
  return nullptr;
}

const UnidadeFederacao* AcharUFDoMunicipio(std::string_view codigo) {
  if (codigo.size() < 2) return nullptr;
  for (const UnidadeFederacao& u : TabelaUF) {
    if (codigo[0] == u.CodigoIBGE[0] && codigo[1] == u.CodigoIBGE[1]) return &u;
  }
  return nullptr;
}

const UnidadeFederacao* AcharUFDoCEP(std::string_view cep) {
  constexpr std::size_t kDigitosFaixa = 5;
  if (cep.size() < kDigitosFaixa) return nullptr;
  std::int32_t prefixo = 0;
  for (std::size_t i = 0; i < kDigitosFaixa; ++i) {
    if (cep[i] < '0' || cep[i] > '9') return nullptr;
    prefixo = prefixo * 10 + (cep[i] - '0');
  }
  for (const UnidadeFederacao& u : TabelaUF) {
    if (prefixo >= u.CEPInicial1 && prefixo <= u.CEPFinal1) return &u;
    // One-range units carry "0 0" as their second range: it holds nothing.
    if (u.CEPInicial2 != 0 && prefixo >= u.CEPInicial2 && prefixo <= u.CEPFinal2) return &u;
  }
  return nullptr;
}

const char* TextoFinalidade(int codigo) {
  static constexpr const char* kTextos[] = {
      "",
      "1 - Remessa de arquivo normal",
      "2 - Remessa de arquivo retificador",
      "3 - Remessa de arquivo para atender intimação",
      "4 - Remessa de arquivo zerado",
      "5 - Remessa de arquivo de encerramento de atividades",
      "6 - Autorização para Instituição Parceira",
      "7 - Finalidade incorreta 7",
      "8 - Finalidade incorreta 8",
      "9 - Apenas transações White-Label",
  };
  return codigo >= 1 && codigo <= 9 ? kTextos[codigo] : "";
}

const char* TextoTipoAmbiente(int codigo) {
  if (codigo == 1) return "1 - produção";
  if (codigo == 2) return "2 - homologação";
  return "";
}
