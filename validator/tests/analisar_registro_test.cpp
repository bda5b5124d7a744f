// The table-driven field checks, one case per kind rule and edge.
#include "validator/analisar_registro.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/texto.h"
#include "validator/chaves_transacoes.h"
#include "validator/tests/ajuda_validador.h"

namespace {

const std::string kCnpj = CompletarCNPJ("112223330001");
const std::string kCpf = CompletarCPF("123456789");

// A line of each record type that passes every check.
const std::map<std::string, std::vector<std::string>> kModelos = {
    {"0000", {"0000", "01", "1", "SP", kCnpj, "Nome", "20240501", "20240531", "2", "202406"}},
    {"0005", {"0005", "Fant", "End", "01001000", "3550308", "SP", "Resp", "11999990000", "a@b.com"}},
    {"0100", {"0100", "CLI1", kCnpj, "", "Fant", "End", "01001000", "3550308", "SP", "", "1199", "", "20200115", "0"}},
    {"0105", {"0105", kCnpj, "VAN", "10", "100,00"}},
    {"0600", {"0600", "1", kCnpj, "1", "Fant", "End", "01001000", "3550308", "SP", "Resp", "1199", "a@b.com", "20200101", ""}},
    {"1115", {"1115", "", "AUT", "TRX", "0", "1", "123456", "10,00", "1", "", "", ""}},
    {"1120", {"1120", "SP", "", "", "", "", "", "", "", "", "PED", "", "SELLER", "3550308"}},
    {"1200", {"1200", "", "CLI", "MC", "", "AUT", "TRX", "20240510", "20240512", "1", "10,00", "10,00", "1", "", ""}},
    {"1500", {"1500", "", "CLI", "0", "0", "202405", "10,00", "1", "MC", "1", "", ""}},
};

std::string Chave(std::string base43) {
  int soma = 0, peso = 4;
  for (const char c : base43) {
    soma += (c - '0') * peso;
    peso = peso == 2 ? 9 : peso - 1;
  }
  const int r = soma % 11;
  return base43 + static_cast<char>('0' + (r < 2 ? 0 : 11 - r));
}
const std::string kChave = Chave("3524061122233300018155001000000001100000001");

struct Caso {
  const char* nome;
  const char* registro;
  int campo;  // 0-based; -1 = no change
  std::string valor;
  std::string esperado;  // "" = the line passes
  const char* cod_fin = "1";  // the 0000 line's COD_FIN slot, "" = not filled
  std::int64_t agora = kAgoraFixo;
};

void PrintTo(const Caso& caso, std::ostream* os) { *os << caso.nome; }

class Analise : public TesteValidador, public ::testing::WithParamInterface<Caso> {
 protected:
  std::vector<ErroArquivo> Analisar(const Caso& caso, LeiauteRegistro*& registro) {
    FixarRelogio(caso.agora);
    e_.Configuracao.PastaCorrente = pasta_.Caminho();
    EXPECT_TRUE(LerCodigosMunicipioIBGE(e_));
    LeiauteCampo& cod_fin = e_.TabelaRegistros[kLinha0000].Campos[kCampoCodFin0000];
    cod_fin.Valor = caso.cod_fin;
    cod_fin.Preenchido = cod_fin.Valor.empty() ? 0 : 1;
    std::vector<std::string> valores = kModelos.at(caso.registro);
    if (std::string(caso.registro) == "0000" && !cod_fin.Valor.empty()) valores[kCampoCodFin0000] = caso.cod_fin;
    if (caso.campo >= 0) valores.at(static_cast<std::size_t>(caso.campo)) = caso.valor;
    registro = &e_.TabelaRegistros[IndiceRegistro(caso.registro)];
    int coluna = 2;
    for (std::size_t i = 0; i < valores.size(); ++i) {
      LeiauteCampo& c = registro->Campos[i];
      c.Valor = valores[i];
      c.Posicao = coluna;
      coluna += c.Tamanho() + 1;
    }
    registro->CamposLidos = static_cast<std::int32_t>(valores.size());
    AnalisarRegistro(e_, 100, 7, *registro);
    return e_.ListaErros;
  }
  ExecucaoValidacao e_;
};

TEST_P(Analise, Achado) {
  const Caso& caso = GetParam();
  LeiauteRegistro* registro = nullptr;
  const auto erros = Analisar(caso, registro);
  if (caso.esperado.empty()) {
    for (const ErroArquivo& e : erros) ADD_FAILURE() << e.Erro;
    if (caso.campo >= 0) {
      EXPECT_EQ(registro->Campos[caso.campo].Preenchido, 1);
    }
    return;
  }
  ASSERT_EQ(erros.size(), 1u) << (erros.empty() ? "" : erros.back().Erro);
  EXPECT_EQ(erros[0].Erro, caso.esperado);
  EXPECT_EQ(erros[0].Linha, 7);
  EXPECT_EQ(erros[0].PosicaoNoArquivo, 100);
  EXPECT_EQ(erros[0].TR, caso.registro);
  if (caso.campo >= 0) {
    EXPECT_EQ(erros[0].Numero, caso.campo + 1);
    EXPECT_EQ(erros[0].Conteudo, caso.valor);
    EXPECT_EQ(registro->Campos[caso.campo].Preenchido, 0);
  }
}

const std::string kValor0105 = "Campo 05 - 'VALOR - Valor total das transações capturadas no beneficiário'";
const std::string kQtd0105 = "Campo 04 - 'QTD - Quantidade de transações do cliente'";
const std::string kDtAut = "Campo 13 - 'DT_INI_AUT - Data de habilitação da instituição autorizada'";
const std::string kDtIni = "Campo 07 - 'DT_INI - Data do início do período referente as informações prestadas'";
const std::string kDtFin = "Campo 08 - 'DT_FIN - Data do fim do período referente as informações prestadas'";
const std::string kMesVal = "Campo 10 - 'MES_VAL - Ano e Mês de validação do arquivo'";
const std::string kPeriodo = "Campo 06 - 'PERIODO - Período das informações consolidadas'";
const std::string kMun = "Campo 05 - 'COD_MUN - Códido IBGE do Município'";
const std::string kUf = "Campo 06 - 'UF - Sigla da Unidade da Federação'";
const std::string kCnpj0105 = "Campo 02 - 'CNPJ da VAN'";
const std::string kCpf0100 = "Campo 04 - 'CPF do Beneficiário ou Importador'";

INSTANTIATE_TEST_SUITE_P(
    Tipos, Analise,
    ::testing::Values(
        Caso{"Modelos0000", "0000", -1, "", ""}, Caso{"Modelos0005", "0005", -1, "", ""},
        Caso{"Modelos0100", "0100", -1, "", ""}, Caso{"Modelos0600", "0600", -1, "", ""},
        Caso{"Modelos1115", "1115", -1, "", ""}, Caso{"Modelos1120", "1120", -1, "", ""},
        Caso{"Modelos1200", "1200", -1, "", ""}, Caso{"Modelos1500", "1500", -1, "", ""},
        // Numbers.
        Caso{"UmDecimal", "0105", 4, "10,5", kValor0105 + " tem a parte decimal com 1 dígito numérico mas deveria ter 2."},
        Caso{"TresDecimais", "0105", 4, "10,500", kValor0105 + " tem a parte decimal com 3 dígitos numéricos mas deveria ter 2."},
        Caso{"SemVirgula", "0105", 4, "1050", kValor0105 + " sem a parte decimal."},
        Caso{"DuasVirgulas", "0105", 4, "10,5,0", kValor0105 + " com muitas vírgulas."},
        Caso{"ComecaNaVirgula", "0105", 4, ",50", kValor0105 + " tem nenhum dígito numérico inteiro."},
        Caso{"VirgulaSemDecimais", "0105", 4, "12,", ""},
        Caso{"DezenoveDigitos", "0105", 4, "1234567890123456789,00",
             kValor0105 + " tem valor com 19 dígitos numéricos mas o limite máximo é 18."},
        Caso{"Letra", "0105", 4, "12a,00", kValor0105 + " deve ser numérico."},
        Caso{"LimiteInt64", "0105", 4, "92233720368547758,07", ""},
        Caso{"AcimaDoLimite", "0105", 4, "92233720368547758,08",
             kValor0105 + " tem valor 92233720368547758,08 acima do limite de 92.233.720.368.547.758,07."},
        Caso{"DezoitoNoves", "0105", 4, "999999999999999999,99",
             kValor0105 + " tem valor 999999999999999999,99 acima do limite de 92.233.720.368.547.758,07."},
        Caso{"VirgulaEmContagem", "0105", 3, "1,0", kQtd0105 + " tem dígito não numérico."},
        Caso{"ContagemLonga", "0105", 3, "12345678901", kQtd0105 + " tem valor com 11 dígitos numéricos mas o limite máximo é 10."},
        // Texts.
        Caso{"SoBrancos", "0005", 1, "   ", "Campo 02 - 'FANT - Nome Fantasia' é obrigatório mas está em branco."},
        Caso{"Vazio", "0005", 1, "", "Campo 02 - 'FANT - Nome Fantasia' é obrigatório."},
        Caso{"Del", "0005", 1, "a\x7F", "Campo 02 - 'FANT - Nome Fantasia' contém 1 caractere inválido não representável na codificação ASC-II - ISO 8859-1 (Latin-1)."},
        Caso{"Utf8", "0005", 1, "Jos\xC3\xA9", "Campo 02 - 'FANT - Nome Fantasia' contém 2 caracteres inválidos não representável na codificação ASC-II - ISO 8859-1 (Latin-1)."},
        Caso{"Latin1", "0005", 1, "José Ñandú", ""},
        // Dates.
        Caso{"29DeFevereiroNaoBissexto", "0600", 12, "20230229", kDtAut + " contém data inválida."},
        Caso{"29DeFevereiroBissexto", "0600", 12, "20240229", ""},
        Caso{"1900NaoBissexto", "0600", 12, "19000229", kDtAut + " contém dia inválido."},
        Caso{"1969Dia31", "0600", 12, "19690431", kDtAut + " contém dia inválido."},
        Caso{"MuitoAntiga", "0600", 12, "18991231", kDtAut + " contém data muito antiga."},
        Caso{"Mes13", "0600", 12, "20241301", kDtAut + " contém mês inválido."},
        Caso{"Dia00", "0600", 12, "20240100", kDtAut + " contém dia inválido."},
        Caso{"SeteDigitos", "0600", 12, "2024010", kDtAut + " tem tamanho 7 mas deveria ter 8."},
        Caso{"NaoNumerica", "0600", 12, "2024-101", kDtAut + " deve ser numérico."},
        Caso{"Adiantada", "0600", 12, "20240616", kDtAut + " contém data adiantada."},
        Caso{"AdiantadaPermitidaNaFinalidade6", "0600", 12, "20240616", "", "6"},
        Caso{"AdiantadaSemCodFin", "0600", 12, "20240616", "", ""},
        Caso{"HojeNaoAdiantada", "0600", 12, "20240615", ""},
        Caso{"DiaDeHorarioDeVerao", "0600", 12, "20181104", ""},
        Caso{"NaoUltimoDia", "0000", 7, "20240130", kDtFin + " contém 20240130 que não é o último dia do mês."},
        Caso{"IntimacaoSemUltimoDia", "0000", 7, "20240130", "", "3"},
        Caso{"InicioAntes2010", "0000", 6, "20091231", kDtIni + " contém data muito antiga."},
        Caso{"InicioIntimacaoDesde1990", "0000", 6, "19900101", "", "3"},
        Caso{"InicioIntimacaoAntes1990", "0000", 6, "19891231", kDtIni + " contém data muito antiga.", "3"},
        Caso{"OperacaoAntes2010", "1200", 7, "20091231", "Campo 08 - 'DT_OP - Data da transação original' contém data muito antiga."},
        // Periods and the validation month.
        Caso{"PeriodoMes13", "1500", 5, "202413", kPeriodo + " contém ano e mês 202413 invalido. Deveria ser 202406."},
        Caso{"PeriodoMes00", "1500", 5, "202400", kPeriodo + " contém ano e mês 202400 invalido. Deveria ser 202406."},
        Caso{"PeriodoCurto", "1500", 5, "20245", kPeriodo + " tem tamanho 5 mas deveria ter 6."},
        Caso{"MesValAnterior", "0000", 9, "202405", kMesVal + " contém ano e mês 202405 incorreto. Deveria ser 202406."},
        Caso{"MesValNaViradaLocal", "0000", 9, "202406", "", "1", kVirada},
        Caso{"MesValUtcNaVirada", "0000", 9, "202407", kMesVal + " contém ano e mês 202407 incorreto. Deveria ser 202406.", "1", kVirada},
        // Times, CEP, municipality, UF.
        Caso{"Hora24", "1115", 6, "240000", "Campo 07 - 'HORA - Hora da transação' contém a hora '240000' que é inválida."},
        Caso{"Segundo60", "1115", 6, "235960", "Campo 07 - 'HORA - Hora da transação' contém a hora '235960' que é inválida."},
        Caso{"HoraLimite", "1115", 6, "235959", ""},
        Caso{"CepCurto", "0005", 3, "0100100", "Campo 04 - 'CEP' tem tamanho 7 mas deveria ter 8."},
        Caso{"CepLetra", "0005", 3, "0100100A", "Campo 04 - 'CEP' deve ser numérico."},
        Caso{"MunicipioDigito", "0005", 4, "3550309", kMun + " contém o código 3550309 que é inválido."},
        Caso{"MunicipioAusente", "0005", 4, CompletarMunicipio("330455"),
             "O campo 05 - 'COD_MUN - Códido IBGE do Município' contém o código " + CompletarMunicipio("330455") +
                 " não encontrado na tabela do IBGE de data base 01/01/2024!"},
        Caso{"MunicipioExcecao", "0005", 4, "2201919", ""},
        Caso{"UfMinuscula", "0005", 5, "sp", kUf + " deve ser alfabético e maiúsculo."},
        Caso{"UfInexistente", "0005", 5, "XX", kUf + " contém UF inválida."},
        Caso{"UfCurta", "0005", 5, "S", kUf + " tem tamanho 1 mas deveria ter 2."},
        Caso{"UfLonga", "0005", 5, "SPX", kUf + " tem tamanho 3 superior ao máximo 2."},
        // CNPJ, CPF, e-mail, key.
        Caso{"CnpjDigito", "0105", 1, "11222333000180", kCnpj0105 + " contém CNPJ '11222333000180' inválido."},
        Caso{"CnpjZeros", "0105", 1, "00000000000000", kCnpj0105 + " contém CNPJ '00000000000000' inválido."},
        Caso{"CnpjCurto", "0105", 1, "1122233300018", kCnpj0105 + " tem tamanho 13 mas deveria ter 14."},
        Caso{"CnpjMinuscula", "0105", 1, "1122233300018a", kCnpj0105 + " deve ser numérico ou alfabético de A a Z."},
        Caso{"CnpjAlfanumerico", "0105", 1, CompletarCNPJ("12ABC34501DE"), ""},
        Caso{"Email", "0005", 8, "a@b", "Campo 09 - 'e-mail oficial' contém e-mail [a@b] inválido."},
        Caso{"EmailDo0100NaoJulgado", "0100", 11, "a@b", ""},
        Caso{"ChaveValida", "1120", 2, kChave, ""},
        Caso{"ChaveCurta", "1120", 2, kChave.substr(0, 43), "O campo 03 - 'CHAVE_NF - Chave da NFe ou NFCe' tem tamanho 43 mas deveria ter 44."},
        Caso{"ChaveDigito", "1120", 2, kChave.substr(0, 43) + (kChave[43] == '9' ? "0" : "9"),
             "O campo 03 - 'CHAVE_NF - Chave da NFe ou NFCe' contém chave inválida."},
        Caso{"ChaveComLetras", "1120", 2, "A" + kChave.substr(1), "Campo 03 - 'CHAVE_NF - Chave da NFe ou NFCe' deve ser numérico."}),
    [](const ::testing::TestParamInfo<Caso>& info) { return std::string(info.param.nome); });

// A text is read eight bytes at a time, its last bytes too: each odd byte
// at every place of texts of every length up to three words, against the
// byte rule (a C0 or DEL-to-NBSP byte is invalid, a UTF-8 pair two, a blank
// only matters when the whole text is blank).
class TextoPorPosicao : public Analise {
 protected:
  // The findings of FANT (field 02 of 0005) holding valor, from a clean list.
  std::vector<ErroArquivo> Fant(const std::string& valor) {
    e_.ListaErros.clear();
    e_.TotalErros = e_.TotalAdvertencias = e_.TotalRejeitados = 0;
    LeiauteRegistro* registro = nullptr;
    return Analisar(Caso{"texto", "0005", 1, valor, ""}, registro);
  }
};

TEST_F(TextoPorPosicao, CadaByteEmCadaLugar) {
  const std::string invalido = "Campo 02 - 'FANT - Nome Fantasia' contém 1 caractere inválido não representável na "
                               "codificação ASC-II - ISO 8859-1 (Latin-1).";
  const std::string par = "Campo 02 - 'FANT - Nome Fantasia' contém 2 caracteres inválidos não representável na "
                          "codificação ASC-II - ISO 8859-1 (Latin-1).";
  const std::string branco = "Campo 02 - 'FANT - Nome Fantasia' é obrigatório mas está em branco.";
  struct Troca {
    std::string bytes;
    const std::string* esperado;  // null: no finding
  };
  const std::vector<Troca> trocas = {{"\x1F", &invalido}, {"\x7F", &invalido}, {"\x80", &invalido},
                                     {"\xA0", &invalido}, {std::string(1, '\0'), &invalido},
                                     {"\xC3\xA9", &par},   {" ", nullptr},          {"\xE9", nullptr},
                                     {"~", nullptr}};
  for (std::size_t tamanho = 1; tamanho <= 24; ++tamanho) {
    for (const Troca& t : trocas) {
      for (std::size_t lugar = 0; lugar + t.bytes.size() <= tamanho; ++lugar) {
        std::string valor(tamanho, 'x');
        valor.replace(lugar, t.bytes.size(), t.bytes);
        if (valor == " ") continue;  // all blank: below
        const auto erros = Fant(valor);
        const std::string onde = std::to_string(tamanho) + " " + std::to_string(lugar);
        if (t.esperado == nullptr) {
          EXPECT_TRUE(erros.empty()) << onde << ": " << erros.front().Erro;
        } else {
          ASSERT_EQ(erros.size(), 1u) << onde;
          EXPECT_EQ(erros[0].Erro, *t.esperado) << onde;
        }
      }
    }
    const auto erros = Fant(std::string(tamanho, ' '));
    ASSERT_EQ(erros.size(), 1u) << tamanho;
    EXPECT_EQ(erros[0].Erro, branco) << tamanho;
    // Blanks and one letter are no finding.
    const auto quase = Fant(std::string(tamanho - 1, ' ') + "y");
    EXPECT_TRUE(quase.empty()) << tamanho;
  }
}

// Digits are read a word at a time, short texts in one word: each odd byte at
// every place of numbers of every length FONE (field 08 of 0005) takes, and
// of a key, against the byte rule.
class DigitosPorPosicao : public Analise {
 protected:
  // The findings of field campo of registro holding valor, from a clean list.
  std::vector<ErroArquivo> Campo(const char* registro, int campo, const std::string& valor) {
    e_.ListaErros.clear();
    e_.TotalErros = e_.TotalAdvertencias = e_.TotalRejeitados = 0;
    LeiauteRegistro* r = nullptr;
    return Analisar(Caso{"digitos", registro, campo, valor, ""}, r);
  }
};

TEST_F(DigitosPorPosicao, CadaByteEmCadaLugar) {
  const std::string fone = "Campo 08 - 'FONE - Número de telefone para contato'";
  const std::string chave = "Campo 03 - 'CHAVE_NF - Chave da NFe ou NFCe' deve ser numérico.";
  // '/' and ':' border the digits; 0xB0 and 0xFF carry out of a byte when
  // added to.
  const std::vector<std::string> fora = {"/", ":", "a", "\x80", "\xB0", "\xFF", std::string(1, '\0')};
  for (std::size_t tamanho = 1; tamanho <= 20; ++tamanho) {
    const std::string digitos = std::string(tamanho - 1, '7') + "0";
    EXPECT_TRUE(Campo("0005", 7, digitos).empty()) << tamanho;
    for (std::size_t lugar = 0; lugar < tamanho; ++lugar) {
      const std::string onde = std::to_string(tamanho) + " " + std::to_string(lugar);
      for (const std::string& b : fora) {
        std::string valor = digitos;
        valor[lugar] = b[0];
        const auto erros = Campo("0005", 7, valor);
        ASSERT_EQ(erros.size(), 1u) << onde << " " << static_cast<int>(b[0]);
        EXPECT_EQ(erros[0].Erro, fone + " deve ser numérico.") << onde;
      }
      std::string virgula = digitos;
      virgula[lugar] = ',';
      const auto erros = Campo("0005", 7, virgula);
      ASSERT_EQ(erros.size(), 1u) << onde;
      EXPECT_EQ(erros[0].Erro, lugar == 0 ? fone + " tem nenhum dígito numérico inteiro." : fone + " tem dígito não numérico.")
          << onde;
    }
  }
  for (std::size_t lugar = 0; lugar < kChave.size(); ++lugar) {
    for (const std::string& b : fora) {
      std::string valor = kChave;
      valor[lugar] = b[0];
      const auto erros = Campo("1120", 2, valor);
      ASSERT_EQ(erros.size(), 1u) << lugar;
      EXPECT_EQ(erros[0].Erro, chave) << lugar;
    }
  }
}

// A CNPJ's characters, digits or 'A' to 'Z', are read a word at a time too:
// each byte that borders those ranges, at every place of every length it may
// have (up to its 14).
TEST_F(DigitosPorPosicao, CnpjCadaByteEmCadaLugar) {
  const std::string achado = "Campo 02 - 'CNPJ da VAN' deve ser numérico ou alfabético de A a Z.";
  const std::string fora = std::string("/:@[`a\x80\xC1\xFF") + '\0';
  for (std::size_t tamanho = 1; tamanho <= 14; ++tamanho) {
    std::string base;
    for (std::size_t i = 0; i < tamanho; ++i) base += "0Z9A"[i % 4];
    for (std::size_t lugar = 0; lugar < tamanho; ++lugar) {
      for (const char b : fora) {
        std::string valor = base;
        valor[lugar] = b;
        const auto erros = Campo("0105", 1, valor);
        ASSERT_EQ(erros.size(), 1u) << tamanho << " " << lugar << " " << static_cast<int>(b);
        EXPECT_EQ(erros[0].Erro, achado) << tamanho << " " << lugar << " " << static_cast<int>(b);
      }
    }
    // Of the right characters, only the size or the check digits are wrong.
    const auto erros = Campo("0105", 1, base);
    ASSERT_EQ(erros.size(), 1u) << tamanho;
    EXPECT_NE(erros[0].Erro, achado) << tamanho;
  }
}

// Every text of up to six bytes of digits, commas and a letter as VALOR (two
// decimals): passes exactly when it is digits, a comma and none or two
// digits; money texts long enough to reach the cents' limit too.
TEST_F(DigitosPorPosicao, ValoresComDecimais) {
  // Digits, a comma, then two decimals or none (a hand matcher: std::regex
  // costs minutes under the address sanitizer).
  const auto valido = [](const std::string& t) {
    const auto digito = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    while (i < t.size() && digito(t[i])) ++i;
    if (i == 0 || i == t.size() || t[i] != ',') return false;
    const std::size_t decimais = t.size() - i - 1;
    return decimais == 0 || (decimais == 2 && digito(t[i + 1]) && digito(t[i + 2]));
  };
  const std::string alfabeto = "09,x";
  std::vector<std::string> textos = {""};
  for (std::size_t inicio = 0; inicio < textos.size(); ++inicio) {
    if (textos[inicio].size() == 6) continue;
    for (const char c : alfabeto) textos.push_back(textos[inicio] + c);
  }
  for (const std::string& t : textos) {
    const auto erros = Campo("0105", 4, t);
    EXPECT_EQ(erros.empty(), valido(t)) << "'" << t << "'";
    if (!erros.empty()) {
      EXPECT_EQ(erros.size(), 1u) << t;
    }
  }
  const struct {
    const char* valor;
    bool passa;
  } longos[] = {{"9999999999999999,99", true},   {"1234567890123456,", true},
                {"92233720368547758,07", true},  {"92233720368547758,08", false},
                {"99999999999999999,", false},   {"12345678901234567,8", false},
                {"123456789012345678,00", false}, {"1234567890123456789,00", false}};
  for (const auto& l : longos) EXPECT_EQ(Campo("0105", 4, l.valor).empty(), l.passa) << l.valor;
}

class GrupoExclusivo : public TesteValidador {
 protected:
  std::vector<ErroArquivo> Analisar0100(const std::string& cnpj, const std::string& cpf, LeiauteRegistro*& r) {
    e_.Configuracao.PastaCorrente = pasta_.Caminho();
    EXPECT_TRUE(LerCodigosMunicipioIBGE(e_));
    std::vector<std::string> v = kModelos.at("0100");
    v[2] = cnpj;
    v[3] = cpf;
    r = &e_.TabelaRegistros[IndiceRegistro("0100")];
    for (std::size_t i = 0; i < v.size(); ++i) {
      r->Campos[i].Valor = v[i];
    }
    r->CamposLidos = r->QtdCampos;
    AnalisarRegistro(e_, 0, 1, *r);
    return e_.ListaErros;
  }
  ExecucaoValidacao e_;
};

TEST_F(GrupoExclusivo, AmbosPreenchidos) {
  LeiauteRegistro* r = nullptr;
  const auto erros = Analisar0100(kCnpj, kCpf, r);
  ASSERT_EQ(erros.size(), 1u);
  EXPECT_EQ(erros[0].Erro, "O campo 04 - 'CPF do Beneficiário ou Importador' deve ser vazio porque já tem o campo 03 - "
            "'CNPJ do Estabelecimento ou Importador'.");
  EXPECT_EQ(erros[0].Numero, 4);
  EXPECT_EQ(r->Campos[2].Preenchido, 1);
  EXPECT_EQ(r->Campos[3].Preenchido, 0);
}

TEST_F(GrupoExclusivo, NenhumPreenchido) {
  LeiauteRegistro* r = nullptr;
  const auto erros = Analisar0100("", "", r);
  ASSERT_EQ(erros.size(), 1u);
  EXPECT_EQ(erros[0].Erro,
            "Faltou preencher um dos campos: 03 - 'CNPJ do Estabelecimento ou Importador'. ou 04 - 'CPF do "
            "Beneficiário ou Importador'.");
  EXPECT_EQ(erros[0].Numero, 4);
  EXPECT_EQ(r->Campos[3].Preenchido, 0);
  EXPECT_EQ(r->Campos[13].Preenchido, 1);  // IND_SUB keeps its own result
}

TEST_F(GrupoExclusivo, SoCpfComDigitosIguais) {
  LeiauteRegistro* r = nullptr;
  const auto erros = Analisar0100("", "11111111111", r);
  ASSERT_EQ(erros.size(), 1u);
  EXPECT_EQ(erros[0].Erro, kCpf0100 + " contém CPF '11111111111' inválido.");
}

TEST_F(GrupoExclusivo, SoCpfValido) {
  LeiauteRegistro* r = nullptr;
  EXPECT_TRUE(Analisar0100("", kCpf, r).empty());
  EXPECT_EQ(r->Campos[3].Preenchido, 1);
}

TEST_F(GrupoExclusivo, CamposFaltandoSaoObrigatorios) {
  e_.Configuracao.PastaCorrente = pasta_.Caminho();
  LeiauteRegistro& r = e_.TabelaRegistros[IndiceRegistro("0001")];
  r.Campos[0].Valor = "0001";
  r.Campos[1].Valor.clear();
  r.CamposLidos = 1;
  AnalisarRegistro(e_, 0, 1, r);
  ASSERT_EQ(e_.ListaErros.size(), 2u);
  EXPECT_EQ(e_.ListaErros[0].Erro, "Registro 'Tipo 0001' tem 1 campos mas deveria ter 2.");
  EXPECT_EQ(e_.ListaErros[0].Numero, 2);
  EXPECT_EQ(e_.ListaErros[1].Erro, "Campo 02 - 'IND_MOV - Indicador de movimento' é obrigatório.");
}

TEST(Digitos, Municipio) {
  EXPECT_TRUE(VerificarDigitoMunicipio("3550308"));
  EXPECT_FALSE(VerificarDigitoMunicipio("3550307"));
  EXPECT_TRUE(VerificarDigitoMunicipio("5203962"));  // exception
  EXPECT_FALSE(VerificarDigitoMunicipio("355030"));
  EXPECT_FALSE(VerificarDigitoMunicipio("35503A8"));
}

// Codes of capitals, whose doubled digits take every value from 0 to 9, pass;
// each of them with another last digit does not.
TEST(Digitos, MunicipiosDeCapitais) {
  const char* const capitais[] = {"3550308", "3304557", "5300108", "4106902", "2927408", "1302603",
                                  "4314902", "2611606", "3106200", "2304400", "1501402", "5208707"};
  for (const std::string codigo : capitais) {
    EXPECT_TRUE(VerificarDigitoMunicipio(codigo)) << codigo;
    for (char d = '0'; d <= '9'; ++d) {
      if (d == codigo[6]) continue;
      EXPECT_FALSE(VerificarDigitoMunicipio(codigo.substr(0, 6) + d)) << codigo << " " << d;
    }
  }
}

TEST(Conversoes, Centavos) {
  const struct {
    const char* texto;
    bool convertido;
    std::int64_t centavos;
  } casos[] = {{"0", true, 0},        {"123", true, 12300},  {"12,3", true, 1230},   {"12,34", true, 1234},
               {"007,05", true, 705}, {"12,345", false, 0},  {"1,2,3", false, 0},    {"12a", false, 0},
               {"12,a", false, 0},    {"12,3a", false, 0},   {"", false, 0},         {",", false, 0},
               {"-1,00", false, 0},   {"1 ,00", false, 0},   {"92233720368547758", true, 9223372036854775800},
               {"92233720368547759", false, 0},              {"99999999999999999999,00", false, 0}};
  for (const auto& caso : casos) {
    std::int64_t v = -7;
    EXPECT_EQ(ConverterCentavos(caso.texto, v), caso.convertido) << caso.texto;
    EXPECT_EQ(v, caso.convertido ? caso.centavos : -7) << caso.texto;
  }
}

TEST(Conversoes, CentavosEQuantidades) {
  std::int64_t v = 0;
  EXPECT_TRUE(ConverterCentavos("1234,56", v));
  EXPECT_EQ(v, 123456);
  EXPECT_TRUE(ConverterCentavos("12,", v));
  EXPECT_EQ(v, 1200);
  EXPECT_TRUE(ConverterCentavos("92233720368547758,07", v));
  EXPECT_EQ(v, INT64_MAX);
  EXPECT_FALSE(ConverterCentavos("92233720368547758,08", v));
  EXPECT_FALSE(ConverterCentavos(",5", v));
  EXPECT_TRUE(ConverterQuantidade("9223372036854775807", v));
  EXPECT_FALSE(ConverterQuantidade("9223372036854775808", v));
  EXPECT_FALSE(ConverterQuantidade("", v));
}

}  // namespace

namespace {

// The findings of a line, as (field, text).
class AchadosColetados final : public DestinoErros {
 public:
  void Salvar(std::int64_t, std::int64_t, LeiauteRegistro*, int campo, const LeiauteCampo*, TipoErro,
              std::string_view mensagem, int) override {
    achados.emplace_back(campo, std::string(mensagem));
  }
  std::vector<std::pair<int, std::string>> achados;
};

// A record of a code and a three-member exclusive group between two fields:
// the group's scan over members filled, empty and past the line's end.
TEST(GrupoExclusivoTabela, MembrosPreenchidosVaziosEAusentes) {
  const std::string falta = "Faltou preencher um dos campos: 02 - 'A'., 03 - 'B'. ou 04 - 'C'.";
  const std::string contagem = "Registro 'COD' tem 2 campos mas deveria ter 5.";
  struct Caso {
    std::vector<std::string> valores;  // the slots; the line has the first lidos
    int lidos;
    std::vector<std::pair<int, std::string>> achados;
    std::vector<int> preenchidos;
  } const casos[] = {
      {{"X", "", "", "", "z"}, 5, {{3, falta}}, {1, 1, 1, 0, 1}},
      {{"X", "a", "", "c", "z"}, 5, {{3, "O campo 04 - 'C' deve ser vazio porque já tem o campo 02 - 'A'."}},
       {1, 1, 1, 0, 1}},
      {{"X", "", "b", "c", ""}, 5, {{3, "O campo 04 - 'C' deve ser vazio porque já tem o campo 03 - 'B'."}},
       {1, 1, 1, 0, 0}},
      // A slot past the line's end holds an old text: not a member's value.
      {{"X", "", "b", "velho", "velho"}, 3, {{3, "Registro 'COD' tem 3 campos mas deveria ter 5."}}, {1, 1, 1, 0, 0}},
      {{"X", "", "b", "velho", "velho"}, 2, {{2, contagem}, {3, falta}}, {1, 1, 0, 0, 0}},
  };
  static const char* const kNomes[] = {"COD", "A", "B", "C", "D"};
  static const char kObrigatoriedade[] = {'S', 'E', 'E', 'E', 'N'};
  for (const Caso& caso : casos) {
    LeiauteRegistro r;
    r.Codigo = "9998";
    r.QtdCampos = 5;
    r.Campos.resize(5);
    for (int i = 0; i < 5; ++i) {
      LeiauteCampo& c = r.Campos[static_cast<std::size_t>(i)];
      c.Indice = i;
      c.Tipo = CAMPO_TEXTO;
      c.Obrigatoriedade = kObrigatoriedade[i];
      c.Nome = kNomes[i];
      c.Valor = caso.valores[static_cast<std::size_t>(i)];
      c.Preenchido = 1;  // what an earlier line left
    }
    r.CamposLidos = caso.lidos;
    const EstadoAnalise estado;
    const TabelaMunicipios municipios;
    const std::string data_base;
    FonteAnalise fonte(estado, municipios, data_base);
    AchadosColetados destino;
    CamposAnalisados analisados;
    AnalisarCampos(fonte, destino, 0, 1, r, -1, &analisados);
    EXPECT_EQ(destino.achados, caso.achados) << caso.valores[1] << caso.valores[2] << " " << caso.lidos;
    std::vector<int> preenchidos;
    std::uint32_t mascara = 0;
    for (const LeiauteCampo& c : r.Campos) {
      mascara |= static_cast<std::uint32_t>(c.Preenchido != 0) << preenchidos.size();
      preenchidos.push_back(c.Preenchido);
    }
    EXPECT_EQ(preenchidos, caso.preenchidos) << caso.valores[1] << caso.valores[2] << " " << caso.lidos;
    EXPECT_EQ(analisados.Preenchidos, mascara) << caso.valores[1] << caso.valores[2] << " " << caso.lidos;
  }
}

}  // namespace

namespace {

// The checks of a row of the layout table, which take its record's plan,
// beside those of the same row told apart from the table (field 0's name at
// another address), which take the full check of every field: the same
// findings, slots, mask and numbers. Each field of the 1115 and 1120 (plans
// fixed when compiling), the 1110 and 0005 (plans built at start) holds in
// turn each value of a table of clean and odd values of every kind, on a
// clean line and on a line one field short.
TEST(CamposPlanejados, ComoAChecagemCompleta) {
  const std::string cnpj = CompletarCNPJ("112223330001");
  std::string cnpj_errado = cnpj;
  cnpj_errado[13] = cnpj_errado[13] == '9' ? '0' : static_cast<char>(cnpj_errado[13] + 1);
  std::vector<std::string> valores = {
      "", " ", "        ", "0", "1", "9", "12", "99", "123", "1234", "-1", "1a", "a1", "1,", "1,5", "10,00",
      "0,01", "12,345", ",50", "1,2,3", "1,a", "1,5a", "9999999999999999,99", "99999999999999999,00",
      "9999999999999999999", "SP", "sp", "ZZ", "S", "SPX", "000000", "101010", "235959", "240000", "126000",
      "125960", "12345a", "12:345", cnpj, cnpj_errado, "00000000000000", "1122233300018", "11222333000181X",
      "AB12CD34EF56GH", CompletarCPF("123456789"), "3550308", "3550309", "3304557", "NSU0-0-0", "DEST0-0-4",
      std::string(255, 'x'), std::string(256, 'x'), "caf\xE9", "\x7F", "a\tb", "ab\xC3\xA9", "         x",
      std::string(1, '\0'), "12345678901234567890123"};
  // Municipality codes whose doubled digits take every value, each also
  // with its last digit one more and one less; the table holds them all
  // (wrong digits too) and a listed exception to the check digit, not
  // "3304557" (a right digit, not held).
  const char* const capitais[] = {"5300108", "4106902", "2927408", "1302603", "4314902",
                                  "2611606", "3106200", "2304400", "1501402", "5208707", "5203962"};
  TabelaMunicipios municipios = {"3550308"};
  for (const std::string codigo : capitais) {
    const std::string mais = codigo.substr(0, 6) + static_cast<char>(codigo[6] == '9' ? '0' : codigo[6] + 1);
    const std::string menos = codigo.substr(0, 6) + static_cast<char>(codigo[6] == '0' ? '9' : codigo[6] - 1);
    for (const std::string& c : {codigo, mais, menos}) {
      municipios.Incluir(c);
      valores.push_back(c);
    }
  }
  const EstadoAnalise estado{1, kMunicipioAdvertido, 2024, 5, 10};
  const std::string data_base = "2023-01-01";
  TabelaLeiautes tabela = PreencherTabelaRegistros();
  std::map<std::string, std::vector<std::string>> modelos = kModelos;
  modelos["1110"] = {"1110", "MC", "20240510", "10,00", "1", cnpj};
  for (const char* codigo : {"1115", "1120", "1110", "0005"}) {
    const std::vector<std::string>& modelo = modelos.at(codigo);
    LeiauteRegistro& planejado = tabela[static_cast<std::size_t>(IndiceRegistro(codigo))];
    const std::string nome0 = planejado.Campos[0].Nome;
    const int qtd = planejado.QtdCampos;
    for (const int lidos : {qtd, qtd - 1}) {
      for (int campo = 1; campo < lidos; ++campo) {
        for (const std::string& valor : valores) {
          LeiauteRegistro* r[2];
          LeiauteRegistro geral = planejado;
          geral.Campos[0].Nome = nome0.c_str();
          r[0] = &planejado;
          r[1] = &geral;
          AchadosColetados destino[2];
          CamposAnalisados analisados[2];
          for (int k = 0; k < 2; ++k) {
            for (int i = 0; i < qtd; ++i) {
              LeiauteCampo& c = r[k]->Campos[static_cast<std::size_t>(i)];
              c.Valor = i == campo ? valor : modelo.at(static_cast<std::size_t>(i));
              c.Preenchido = 1;
            }
            r[k]->CamposLidos = lidos;
            FonteAnalise fonte(estado, municipios, data_base);
            AnalisarCampos(fonte, destino[k], 0, 1, *r[k], -1, &analisados[k]);
          }
          const std::string onde = std::string(codigo) + " " + std::to_string(lidos) + " " + std::to_string(campo) +
                                   " '" + valor + "'";
          EXPECT_EQ(destino[0].achados, destino[1].achados) << onde;
          std::uint32_t slots[2] = {0, 0};
          for (int k = 0; k < 2; ++k) {
            for (int i = 0; i < qtd; ++i) {
              slots[k] |= static_cast<std::uint32_t>(r[k]->Campos[static_cast<std::size_t>(i)].Preenchido != 0) << i;
            }
            EXPECT_EQ(analisados[k].Preenchidos, slots[k]) << onde << " " << k;
          }
          EXPECT_EQ(slots[0], slots[1]) << onde;
          if (std::string_view(codigo) != "1115") continue;
          const Numeros1115 lidos_slots = LerNumeros1115(geral);
          const Numeros1115 entregues = LerNumeros1115(planejado, &analisados[0]);
          EXPECT_EQ(entregues.Split, lidos_slots.Split) << onde;
          EXPECT_EQ(entregues.Natureza, lidos_slots.Natureza) << onde;
          EXPECT_EQ(entregues.Valor, lidos_slots.Valor) << onde;
          EXPECT_EQ(entregues.Bandeira, lidos_slots.Bandeira) << onde;
        }
      }
    }
  }
}

// The CNPJ check digits' quick test answers as the general one: each of the
// 100 endings of bases of digits and of letters.
TEST(Digitos, ConferirCNPJComoOGeral) {
  for (const std::string base : {"112223330001", "000000000001", "999999999999", "12ABC34501DE", "ZZZZZZZZZZZZ"}) {
    int aceitos = 0;
    for (int fim = 0; fim < 100; ++fim) {
      const std::string cnpj = base + static_cast<char>('0' + fim / 10) + static_cast<char>('0' + fim % 10);
      std::string mensagem;
      const bool geral = VerificarDigitosCNPJ(cnpj, mensagem) == 0;
      EXPECT_EQ(ConferirDigitosCNPJ(cnpj), geral) << cnpj;
      aceitos += geral;
    }
    EXPECT_EQ(aceitos, 1) << base;
    EXPECT_FALSE(ConferirDigitosCNPJ(base + "0")) << base;
    EXPECT_FALSE(ConferirDigitosCNPJ(base + std::string(2, '\0'))) << base;
  }
}

// The municipality table answers as the set of the 7-digit texts put in it:
// about as many codes as the country has, in a scrambled order with repeats,
// beside texts of other forms, which are never found.
TEST(TabelaMunicipios, RespondeComoOConjuntoDosCodigos) {
  TabelaMunicipios tabela;
  std::set<std::string> conjunto;
  std::uint32_t x = 12345;
  for (int i = 0; i < 6000; ++i) {
    x = x * 1103515245u + 12345u;
    const std::string codigo = std::to_string(1000000 + (x >> 8) % 9000000);
    tabela.Incluir(codigo);
    conjunto.insert(codigo);
    if (i % 7 == 0) tabela.Incluir(codigo);  // again
  }
  const std::vector<std::string> outros = {"", "355030", "35503080", "355030a", std::string("35503\0" "8", 7),
                                           "-355030"};
  for (const std::string& outro : outros) {
    tabela.Incluir(outro);
    EXPECT_FALSE(tabela.Contem(outro)) << outro;
  }
  EXPECT_EQ(tabela.size(), conjunto.size());
  for (const std::string& codigo : conjunto) EXPECT_TRUE(tabela.Contem(codigo)) << codigo;
  for (std::uint32_t v = 1000000; v < 10000000; v += 997) {
    const std::string codigo = std::to_string(v);
    EXPECT_EQ(tabela.Contem(codigo), conjunto.count(codigo) == 1) << codigo;
  }
  const TabelaMunicipios poucos = {"3550308", "3304557"};
  EXPECT_TRUE(poucos.Contem("3304557"));
  EXPECT_FALSE(poucos.Contem("3304558"));
  // The ends of the 7-digit numbers and the codes on both sides of a
  // power of two, beside numbers no 7 digits give.
  const TabelaMunicipios pontas = {"0000000", "0065535", "0065536", "9999999"};
  EXPECT_EQ(pontas.size(), 4u);
  for (const std::uint32_t v : {0u, 65535u, 65536u, 9999999u}) EXPECT_TRUE(pontas.ContemNumero(v)) << v;
  for (const std::uint32_t v : {1u, 65534u, 65537u, 9999998u, 10000000u, 10065536u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(pontas.ContemNumero(v)) << v;
  }
}

}  // namespace

namespace {

// A line's fields as the cut leaves them: each followed by a NUL in one
// text, with their ranges.
struct LinhaCortada {
  std::string texto;
  std::vector<FatiaCampo> fatias;
  explicit LinhaCortada(const std::vector<std::string>& campos) {
    texto = "|";
    for (const std::string& c : campos) {
      fatias.push_back({static_cast<std::uint16_t>(texto.size()), static_cast<std::uint16_t>(c.size())});
      texto += c;
      texto += '\0';
    }
  }
  VistaCampos Vista() const { return {texto.data(), fatias.data()}; }
};

// The line's fields in r's slots, all read, and the checks on the slots.
CamposAnalisados AnalisarNosSlots(LeiauteRegistro& r, const std::vector<std::string>& campos, FonteAnalise& fonte,
                                  AchadosColetados& achados) {
  for (std::size_t i = 0; i < campos.size(); ++i) r.Campos[i].Valor = campos[i];
  r.CamposLidos = r.QtdCampos;
  CamposAnalisados completa;
  AnalisarCampos(fonte, achados, 0, 1, r, -1, &completa);
  return completa;
}

// The short cut's mark of a line: every byte printable ASCII, no field
// starting or ending with a blank.
bool TextosLimpos(const std::vector<std::string>& campos) {
  for (const std::string& c : campos) {
    for (const char b : c) {
      if (b < 0x20 || b > 0x7E) return false;
    }
    if (!c.empty() && (c.front() == ' ' || c.back() == ' ')) return false;
  }
  return true;
}

// The 1115's numbers from a line's ranges: those the account holds from it,
// a filled one it did not read from its text (its value in the account
// not looked at), as the slots give them.
TEST(CamposLimpos, NumerosDoRelatoOuDoTexto) {
  const TabelaLeiautes tabela = PreencherTabelaRegistros();
  const std::vector<std::string> campos = {"1115", "", "AUT", "TRX", "1", "12", "123456", "10,50", "3", "", "", ""};
  LeiauteRegistro r = tabela[static_cast<std::size_t>(IndiceRegistro("1115"))];
  for (std::size_t i = 0; i < campos.size(); ++i) {
    r.Campos[i].Valor = campos[i];
    r.Campos[i].Preenchido = campos[i].empty() ? 0 : 1;
  }
  const Numeros1115 dos_slots = LerNumeros1115(r);
  const LinhaCortada cortada(campos);
  const std::size_t numeros[] = {4, 5, 7, 8};  // IND_SPLIT, BANDEIRA, VALOR, NAT_OPER
  for (const int nao_lido : {-1, 0, 1, 2, 3}) {
    CamposAnalisados analisados;
    analisados.Preenchidos = 0;
    analisados.Numeros = 0;
    for (std::size_t i = 0; i < campos.size(); ++i) {
      analisados.Preenchidos |= static_cast<std::uint32_t>(!campos[i].empty()) << i;
    }
    const std::int64_t lidos[] = {dos_slots.Split, dos_slots.Bandeira, dos_slots.Valor, dos_slots.Natureza};
    for (int k = 0; k < 4; ++k) {
      analisados.Valores[numeros[k]] = k == nao_lido ? 777 : lidos[k];
      if (k != nao_lido) analisados.Numeros |= 1u << numeros[k];
    }
    const Numeros1115 n = LerNumeros1115(cortada.Vista(), analisados);
    EXPECT_EQ(n.Split, dos_slots.Split) << nao_lido;
    EXPECT_EQ(n.Bandeira, dos_slots.Bandeira) << nao_lido;
    EXPECT_EQ(n.Valor, dos_slots.Valor) << nao_lido;
    EXPECT_EQ(n.Natureza, dos_slots.Natureza) << nao_lido;
  }
  EXPECT_EQ(dos_slots.Valor, 1050);
  EXPECT_EQ(dos_slots.Bandeira, 12);
}

// The checks from a cut line's ranges against the full check of the same
// line in a row's slots (a row told apart from the table's): each field of the 1115 and the 1120 holds in turn
// each value of a table of the edges of its kind (and every value of every
// other kind). A line the ranges take has no finding, the same mask and,
// for a 1115, the same numbers; those the table marks clean must be taken.
TEST(CamposLimpos, ComoAChecagemDosSlots) {
  const TabelaLeiautes tabela = PreencherTabelaRegistros();
  const std::string cnpj = CompletarCNPJ("112223330001");
  const std::string cnpj_letras = CompletarCNPJ("12ABC34501DE");
  const auto errado = [](std::string t, std::size_t i) {
    t[i] = t[i] == '9' ? '0' : static_cast<char>(t[i] + 1);
    return t;
  };
  struct Valor {
    std::string texto;
    std::set<std::string> limpo_em;  // "<record> <field>" that must take it from the ranges
  };
  std::vector<Valor> valores = {
      // Decimals (1115 VALOR, field 7).
      {"10,00", {"1115 7"}}, {"0,00", {"1115 7"}}, {"0,01", {"1115 7"}}, {"007,50", {"1115 7"}},
      {"99999,99", {"1115 7"}}, {"123456,78", {}}, {"9999999999999999,99", {}}, {"99999999999999999,99", {}},
      {"92233720368547758,07", {}}, {"", {}}, {"0", {}}, {"1,", {}}, {",00", {}}, {"1,5", {}}, {"1,555", {}},
      {"1,,0", {}}, {"1.00", {}}, {"1,0a", {}}, {"a,00", {}}, {"1 ,00", {}}, {",", {}}, {"-1,00", {}},
      // Hours (1115 HORA, field 6): each byte at and past its limit.
      {"000000", {"1115 6"}}, {"235959", {"1115 6"}}, {"195959", {"1115 6"}}, {"200000", {"1115 6"}},
      {"240000", {}}, {"300000", {}}, {"196000", {}}, {"190060", {}}, {"1900:0", {}}, {"/00000", {}},
      {"23595", {}}, {"2359590", {}}, {"2a5959", {}},
      // Short numbers.
      {"1", {"1115 4", "1115 5", "1115 8", "1115 10", "1115 11"}}, {"12", {"1115 5", "1115 8"}}, {"123", {}},
      {"a", {}}, {"-1", {}}, {" 1", {}},
      // CNPJs (1120 fields 3 and 9): right, a check digit off, a base digit off, letters, zeros.
      {cnpj, {"1120 3", "1120 9"}}, {cnpj_letras, {"1120 3", "1120 9"}}, {errado(cnpj, 13), {}}, {errado(cnpj, 12), {}},
      {errado(cnpj, 0), {}}, {errado(cnpj_letras, 13), {}}, {"00000000000000", {}}, {cnpj.substr(0, 13), {}},
      {cnpj + "0", {}}, {"11222333000a81", {}},
      // Municipalities (1120 field 13): held, a right digit not held, a wrong digit, an exception.
      {"3550308", {"1120 13"}}, {"3304557", {}}, {"3550309", {}}, {"5203962", {}}, {"355030", {}},
      // UF and texts.
      {"SP", {"1120 1", "1120 8"}}, {"sp", {}}, {"ZZ", {}}, {"NSU0-0-0", {"1115 1", "1115 2", "1115 3", "1115 9"}},
      {" ", {}}, {"a\tb", {}}, {"caf\xE9", {}}, {std::string(256, 'x'), {}}, {CompletarCPF("123456789"), {}}};
  // A byte on each side of the digits and the letters in a CNPJ whose
  // check digits are right for it, first and last of the base.
  for (const char fora : std::string("/:@[`a")) {
    for (const std::size_t lugar : {0, 11}) {
      std::string base = "112223330001";
      base[lugar] = fora;
      valores.push_back({CompletarCNPJ(base), {}});
    }
  }
  TabelaMunicipios municipios = {"3550308", "5203962"};
  const EstadoAnalise estado{1, kMunicipioAdvertido, 2024, 5, 10};
  const std::string data_base = "2023-01-01";
  for (const auto& [codigo, limpeza] : {std::pair{"1115", LIMPEZA_1115}, std::pair{"1120", LIMPEZA_1120}}) {
    const LeiauteRegistro& linha = tabela[static_cast<std::size_t>(IndiceRegistro(codigo))];
    for (std::size_t campo = 1; campo < kModelos.at(codigo).size(); ++campo) {
      for (const Valor& valor : valores) {
        std::vector<std::string> campos = kModelos.at(codigo);
        campos[campo] = valor.texto;
        // Told apart from the table's row (field 0's name elsewhere): the
        // full check of every field.
        LeiauteRegistro r = linha;
        const std::string nome0 = r.Campos[0].Nome;
        r.Campos[0].Nome = nome0.c_str();
        FonteAnalise fonte(estado, municipios, data_base);
        AchadosColetados achados;
        const CamposAnalisados completa = AnalisarNosSlots(r, campos, fonte, achados);
        const LinhaCortada cortada(campos);
        VistaCampos vista = cortada.Vista();
        vista.TextosLimpos = TextosLimpos(campos);
        CamposAnalisados limpa;
        const bool tomada = AnalisarCamposLimpos(limpeza, fonte, vista, static_cast<int>(campos.size()), limpa);
        const std::string onde = std::string(codigo) + " " + std::to_string(campo);
        const std::string caso = onde + " '" + valor.texto + "'";
        if (valor.limpo_em.count(onde) == 1) {
          EXPECT_TRUE(tomada) << caso;
          EXPECT_TRUE(achados.achados.empty()) << caso;
        }
        if (!tomada) continue;
        EXPECT_TRUE(achados.achados.empty()) << caso;
        EXPECT_EQ(limpa.Preenchidos, completa.Preenchidos) << caso;
        if (limpeza != LIMPEZA_1115) continue;
        const Numeros1115 dos_slots = LerNumeros1115(r, &completa);
        const Numeros1115 das_fatias = LerNumeros1115(vista, limpa);
        EXPECT_EQ(das_fatias.Split, dos_slots.Split) << caso;
        EXPECT_EQ(das_fatias.Natureza, dos_slots.Natureza) << caso;
        EXPECT_EQ(das_fatias.Valor, dos_slots.Valor) << caso;
        EXPECT_EQ(das_fatias.Bandeira, dos_slots.Bandeira) << caso;
      }
    }
  }
}

// The checks from the ranges are those of the rows the table describes as
// the fixed plans do, and only of a line with all their fields: a row told
// apart from the table (field 0's name at another address), with another
// field count or at another row's place takes the checks on the slots.
TEST(CamposLimpos, SoDasLinhasDaTabelaComTodosOsCampos) {
  const TabelaLeiautes tabela = PreencherTabelaRegistros();
  const auto linha = [&](const char* codigo) { return tabela[static_cast<std::size_t>(IndiceRegistro(codigo))]; };
  const std::string outro_nome = linha("1115").Campos[0].Nome;
  LeiauteRegistro apartado = linha("1115");
  apartado.Campos[0].Nome = outro_nome.c_str();
  LeiauteRegistro mais_um = linha("1115");
  mais_um.QtdCampos += 1;
  mais_um.Campos.emplace_back();
  struct Caso {
    const char* nome;
    LeiauteRegistro registro;
    int indice;
    LimpezaCampos limpeza;
  } casos[] = {
      {"1115", linha("1115"), IndiceRegistro("1115"), LIMPEZA_1115},
      {"1120", linha("1120"), IndiceRegistro("1120"), LIMPEZA_1120},
      {"1115 pelo código", linha("1115"), -1, LIMPEZA_1115},
      {"1110", linha("1110"), IndiceRegistro("1110"), SEM_LIMPEZA},
      {"0000", linha("0000"), IndiceRegistro("0000"), SEM_LIMPEZA},
      {"1115 apartado", apartado, IndiceRegistro("1115"), SEM_LIMPEZA},
      {"1115 com um campo a mais", mais_um, IndiceRegistro("1115"), SEM_LIMPEZA},
      {"1115 no lugar do 1120", linha("1115"), IndiceRegistro("1120"), SEM_LIMPEZA},
  };
  TabelaMunicipios municipios = {"3550308"};
  const EstadoAnalise estado{1, kMunicipioAdvertido, 2024, 5, 10};
  const std::string data_base = "2023-01-01";
  for (const Caso& caso : casos) {
    EXPECT_EQ(static_cast<int>(LimpezaDe(caso.registro, caso.indice)), static_cast<int>(caso.limpeza)) << caso.nome;
  }
  // A clean line of each fixed plan: all its fields, or one short.
  for (const auto& [codigo, limpeza] : {std::pair{"1115", LIMPEZA_1115}, std::pair{"1120", LIMPEZA_1120}}) {
    std::vector<std::string> campos = kModelos.at(codigo);
    LeiauteRegistro r = linha(codigo);
    FonteAnalise fonte(estado, municipios, data_base);
    AchadosColetados achados;
    const CamposAnalisados completa = AnalisarNosSlots(r, campos, fonte, achados);
    ASSERT_TRUE(achados.achados.empty()) << codigo;
    const LinhaCortada cortada(campos);
    CamposAnalisados limpa;
    const int qtd = static_cast<int>(campos.size());
    ASSERT_TRUE(AnalisarCamposLimpos(limpeza, fonte, cortada.Vista(), qtd, limpa)) << codigo;
    EXPECT_EQ(limpa.Preenchidos, completa.Preenchidos) << codigo;
    EXPECT_FALSE(AnalisarCamposLimpos(limpeza, fonte, cortada.Vista(), qtd - 1, limpa)) << codigo;
    EXPECT_FALSE(AnalisarCamposLimpos(SEM_LIMPEZA, fonte, cortada.Vista(), qtd, limpa)) << codigo;
    const LimpezaCampos outra = limpeza == LIMPEZA_1115 ? LIMPEZA_1120 : LIMPEZA_1115;
    EXPECT_FALSE(AnalisarCamposLimpos(outra, fonte, cortada.Vista(), qtd, limpa)) << codigo;
  }
}

}  // namespace
