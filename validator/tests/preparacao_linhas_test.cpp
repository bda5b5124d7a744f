// The cut of a line into its row's slots against a plain split of the same
// line by its bars, for lines of every length around the sizes the bar search
// reads at a time, with bars at and around the edges of those reads, both
// into the row's own copy and into a borrowed one; and the slots a line
// prepared ahead gets in its turn against those of the same cut made then.
#include "validator/preparacao_linhas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "validator/analisar_registro.h"
#include "validator/chaves_transacoes.h"
#include "validator/execucao.h"

namespace {

class SemAchados final : public DestinoErros {
 public:
  void Salvar(std::int64_t, std::int64_t, LeiauteRegistro*, int, const LeiauteCampo*, TipoErro,
              std::string_view mensagem, int) override {
    ++achados;
    mensagens.emplace_back(mensagem);
  }
  int achados = 0;
  std::vector<std::string> mensagens;
};

// The line's fields after the code, as a plain split finds them: each ended
// by a bar; what follows the last bar is not a field.
std::vector<std::pair<std::size_t, std::size_t>> Campos(const std::string& linha, std::size_t depois_do_codigo) {
  std::vector<std::pair<std::size_t, std::size_t>> campos;
  std::size_t inicio = depois_do_codigo;
  for (std::size_t barra; (barra = linha.find('|', inicio)) != std::string::npos; inicio = barra + 1) {
    campos.emplace_back(inicio, barra - inicio);
  }
  return campos;
}

void Conferir(const std::string& linha, bool emprestada) {
  SCOPED_TRACE(linha);
  TabelaLeiautes tabela = PreencherTabelaRegistros();
  SemAchados destino;
  std::vector<char> copia(linha.size());
  const int indice = SepararLinha(tabela, linha, 0, 1, destino, emprestada ? copia.data() : nullptr);
  ASSERT_EQ(indice, IndiceRegistro(linha.substr(1, 4)));
  const LeiauteRegistro& r = tabela[static_cast<std::size_t>(indice)];
  const char* base = emprestada ? copia.data() : r.Linha.data();
  const auto campos = Campos(linha, 6);  // after "|1120|" or another code
  const int qtd = r.QtdCampos;
  const int esperados = std::min(static_cast<int>(campos.size()) + 1, qtd);
  ASSERT_EQ(r.CamposLidos, esperados);
  EXPECT_EQ(r.Campos[0].Valor, linha.substr(1, 4));
  for (int i = 1; i < esperados; ++i) {
    const auto [inicio, tamanho] = campos[static_cast<std::size_t>(i - 1)];
    EXPECT_EQ(r.Campos[i].Valor, linha.substr(inicio, tamanho)) << "field " << i;
    EXPECT_EQ(r.Campos[i].Valor.data(), base + inicio) << "field " << i;
    EXPECT_EQ(r.Campos[i].Valor.c_str()[tamanho], '\0') << "field " << i;
    EXPECT_EQ(r.Campos[i].Tamanho(), static_cast<std::int32_t>(tamanho)) << "field " << i;
    EXPECT_EQ(r.Campos[i].Posicao, static_cast<std::int32_t>(inicio + 1)) << "field " << i;
  }
  if (static_cast<int>(campos.size()) + 1 <= qtd) {
    // The row's copy: every bar that ends a piece a NUL, the first kept.
    std::string cortada = linha;
    for (std::size_t i = 1; i < cortada.size(); ++i) {
      if (cortada[i] == '|') cortada[i] = '\0';
    }
    EXPECT_EQ(std::string(base, linha.size()), cortada);
  }
  if (static_cast<int>(campos.size()) + 1 < qtd) {
    // The slots the line did not reach: empty, at the column of its last bar.
    const auto coluna = static_cast<std::int32_t>(linha.rfind('|') + 1);
    for (int i = esperados; i < qtd; ++i) {
      EXPECT_TRUE(r.Campos[i].Valor.empty()) << "field " << i;
      EXPECT_EQ(r.Campos[i].Posicao, coluna) << "field " << i;
    }
  } else if (static_cast<int>(campos.size()) + 1 > qtd) {
    EXPECT_GE(destino.achados, 1);  // too many fields
  }
}

// The line end's short way against the way of every piece: the same text
// and the same findings, for ends right, wrong or missing.
TEST(VerificarFimLinha, ComoOCaminhoDosAchados) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"|1|\r\n", "|1|"},   {"|\r\n", "|"},     {"||\r\n", "||"},   {"\r\n", ""},
      {"|1|\n", "|1|"},     {"|1|\r", "|1|"},    {"1|\r\n", "1|"},   {"|1\r\n", "|1"},
      {"|1|\r\r\n", "|1|\r"}, {"|1|\n\r\n", "|1|\n"}, {"", ""},   {"|", "|"},
      {"\n", ""},          {"|\n", "|"},       {"x\r\n", "x"},     {"|1|", "|1|"},
  };
  for (const auto& [peca, texto] : casos) {
    SCOPED_TRACE(peca);
    SemAchados curto, longo;
    EXPECT_EQ(VerificarFimLinha(peca, 0, 1, curto), texto);
    EXPECT_EQ(VerificarFimLinhaComAchados(peca, 0, 1, longo), texto);
    EXPECT_EQ(curto.mensagens, longo.mensagens);
  }
}

TEST(SepararLinha, CortaComoADivisaoPelasBarras) {
  std::mt19937 sorteio(20261217);
  for (std::size_t tamanho = 7; tamanho <= 200; ++tamanho) {
    for (int vez = 0; vez < 12; ++vez) {
      std::string linha = "|1120|";
      // Few bars, many bars, and every other byte a bar.
      const unsigned chance = vez < 4 ? 12 : (vez < 8 ? 3 : 2);
      while (linha.size() < tamanho - 1) linha += (sorteio() % chance == 0 ? '|' : 'a' + static_cast<char>(sorteio() % 26));
      linha += vez % 3 == 0 ? 'z' : '|';  // with and without a last bar
      for (const bool emprestada : {false, true}) Conferir(linha, emprestada);
      if (HasFatalFailure()) return;
    }
  }
}

// Lines of the sizes cut from whole masks whose cut has findings, or
// whose spaces are no finding: the findings in order, the slots as a split
// by the bars gives them.
TEST(SepararLinha, AchadosDoCorte) {
  const std::string resto = "|TRX|0|1|123456|10,00|1||||";  // after 1115's AUT
  struct Caso {
    std::string linha;
    std::vector<std::string> achados;  // each the start of a message
  };
  const std::vector<Caso> casos = {
      {"|1115|| AUT" + resto, {"Encontrou espaço em branco no início do campo 03"}},
      {"|1115||AUT " + resto, {"Encontrou espaço em branco no fim do campo 03"}},
      {"|1115|| A " + resto, {"Encontrou espaço em branco no início e no fim do campo 03"}},
      {"|1115| |AUT" + resto, {"Encontrou espaço em branco no início e no fim do campo 02"}},
      {"|1115||AUT|TRX|0|1|123456|10,00|1||| |", {"Encontrou espaço em branco no início e no fim do campo 12"}},
      {"|1115||A U" + resto, {}},
      {"|1115||AUT" + resto + " x", {}},  // the piece after the last bar is no field
      {"|1115||AUT" + resto + "A|", {"Número de campos excedido no registro."}},
      {"|1115 ||AUT" + resto, {"O registro 1115  é de tipo inválido."}},
      {"|XYZW||AUT" + resto, {"O registro XYZW é de tipo inválido."}},
      {"|1120| SP|" + std::string(100, 'x') + "|", {"Encontrou espaço em branco no início do campo 02"}},
      {"|1120|SP|" + std::string(55, 'x') + " |", {"Encontrou espaço em branco no fim do campo 03"}},
      {"|1120|SP|" + std::string(54, 'x') + "| y|", {"Encontrou espaço em branco no início do campo 04"}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.linha);
    ASSERT_GE(caso.linha.size(), 16u);
    ASSERT_LE(caso.linha.size(), 128u);
    for (const bool emprestada : {false, true}) {
      TabelaLeiautes tabela = PreencherTabelaRegistros();
      SemAchados destino;
      std::vector<char> copia(caso.linha.size());
      const int indice = SepararLinha(tabela, caso.linha, 0, 1, destino, emprestada ? copia.data() : nullptr);
      ASSERT_EQ(destino.mensagens.size(), caso.achados.size());
      for (std::size_t i = 0; i < caso.achados.size(); ++i) {
        EXPECT_EQ(destino.mensagens[i].substr(0, caso.achados[i].size()), caso.achados[i]);
      }
      if (indice >= 0) Conferir(caso.linha, emprestada);
    }
  }
}

// A space at a field's edge, or inside it only, or a byte below a space at
// an edge, at the edges of the 16-byte reads and of the masks' words: the
// findings of the bar-by-bar way.
TEST(SepararLinha, EspacosNasBordasDasLeituras) {
  for (const std::size_t tamanho : {16u, 17u, 31u, 63u, 64u, 65u, 127u, 128u}) {
    const std::string x(tamanho - 8, 'x');
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"|1120| " + x + "|", "Encontrou espaço em branco no início do campo 02"},
        {"|1120|" + x + " |", "Encontrou espaço em branco no fim do campo 02"},
        {"|1120|" + x.substr(1) + "| |", "Encontrou espaço em branco no início e no fim do campo 03"},
        {"|1120|" + x.substr(0, 1) + " " + x.substr(1) + "|", ""},
        {"|1120|" + x.substr(1) + "x| ", ""},  // after the last bar: no field
        {"|1120|\x1F" + x + "|", ""},              // bytes below a space are none
        {"|1120|" + x + "\t|", ""},
    };
    for (const auto& [linha, achado] : casos) {
      SCOPED_TRACE(linha);
      ASSERT_GE(linha.size(), 16u);
      ASSERT_LE(linha.size(), 128u);
      for (const bool emprestada : {false, true}) {
        TabelaLeiautes tabela = PreencherTabelaRegistros();
        SemAchados destino;
        std::vector<char> copia(linha.size());
        SepararLinha(tabela, linha, 0, 1, destino, emprestada ? copia.data() : nullptr);
        ASSERT_EQ(destino.mensagens.size(), achado.empty() ? 0u : 1u);
        if (!achado.empty()) {
          EXPECT_EQ(destino.mensagens[0].substr(0, achado.size()), achado);
        }
        Conferir(linha, emprestada);
      }
    }
  }
}

TEST(SepararLinha, BarrasNasBordasDasLeituras) {
  // A bar at each offset around 16 and 64 bytes past the code, the line
  // ending right after it or a little later.
  for (std::size_t barra = 6; barra < 140; ++barra) {
    for (std::size_t depois : {0, 1, 15, 16, 17}) {
      std::string linha = "|1120|" + std::string(barra - 6, 'x') + "|" + std::string(depois, 'y') + "|";
      Conferir(linha, true);
      if (HasFatalFailure()) return;
    }
  }
}

// The lines one after the other, each ended by CR LF, and their pieces.
std::pair<std::string, std::vector<LeitorParalelo::Peca>> EmPecas(const std::vector<std::string>& linhas) {
  std::string dados;
  std::vector<LeitorParalelo::Peca> pecas;
  for (const std::string& l : linhas) {
    pecas.push_back({static_cast<std::uint32_t>(dados.size()), static_cast<std::uint32_t>(l.size() + 2)});
    dados += l + "\r\n";
  }
  return {dados, pecas};
}

// Lines of every shape a cut meets: full, short (slots past the line
// emptied), with a field past the layout's last, unchecked (the header),
// with findings of the cut, of an unknown code, without a final bar.
TEST(InstalarLinha, SlotsComoOCorteNaVezDaLinha) {
  const std::vector<std::string> linhas = {
      "|0000|01|1|SP|11222333000181|Nome|20240501|20240531|2|202406|",
      "|1115||AUT|TRX|0|1|123456|10,00|1||||",
      "|1115|A|B|",
      // One field short after a line whose last field is filled.
      "|1115||AUT|TRX|0|1|123456|10,00|1|||1|",
      "|1115||AUT|TRX|0|1|123456|10,00|1|||",
      "|1115||AUT|TRX|0|1|123456|10,00|1||||A|B|",
      "|1120|SP||||||||| PED||SELLER|3550308|",
      // Fields past the first 64 bytes, and a line of that size without its last bar.
      "|1120|SP|" + std::string(44, '1') + "|11222333000181|||PEDIDO-0001|1|123|2|SELLER|3550308|",
      "|1115|NSU-000000001|AUT|" + std::string(50, 'T') + "|0|1|123456|10,00|1|GEO",
      "|1115|" + std::string(300, '7') + "|X|",
      "|XYZ|1|",
      "|1110|1|2",
      "|1115|",
  };
  const auto [dados, pecas] = EmPecas(linhas);
  ExecucaoValidacao e;
  ::PreparacaoLinhas preparacao(e, 1, 1);
  preparacao.Publicar(EstadoAtual(e));
  preparacao.Funcao()(0, 0, dados.data(), pecas.data(), pecas.size());
  const LotePreparado& lote = preparacao.Lote(0);
  ASSERT_EQ(lote.Linhas.size(), linhas.size());
  TabelaLeiautes referencia = PreencherTabelaRegistros();
  SemAchados destino;
  for (std::size_t n = 0; n < linhas.size(); ++n) {
    SCOPED_TRACE(linhas[n]);
    const LinhaPreparada& p = lote.Linhas[n];
    const int indice = SepararLinha(referencia, linhas[n], 0, 1, destino);
    ASSERT_EQ(p.Indice, indice);
    const std::uint64_t geracao = indice >= 0 ? e.TabelaRegistros[static_cast<std::size_t>(indice)].Geracao : 0;
    InstalarLinha(e, lote, p, linhas[n], 0, static_cast<std::int64_t>(n) + 1);
    if (indice < 0) continue;
    const LeiauteRegistro& esperado = referencia[static_cast<std::size_t>(indice)];
    const LeiauteRegistro& r = e.TabelaRegistros[static_cast<std::size_t>(indice)];
    // What was read of the row's previous line no longer stands for it.
    EXPECT_EQ(r.Geracao, geracao + 1);
    EXPECT_EQ(r.CamposLidos, esperado.CamposLidos);
    EXPECT_EQ(r.Emprestador, &lote);
    EXPECT_EQ(p.Analisada, indice != kLinha0000);
    const char* const texto = lote.Texto.data() + p.InicioTexto;
    for (int i = 0; i < r.QtdCampos; ++i) {
      SCOPED_TRACE(i);
      const LeiauteCampo& a = r.Campos[static_cast<std::size_t>(i)];
      const LeiauteCampo& b = esperado.Campos[static_cast<std::size_t>(i)];
      EXPECT_EQ(a.Valor, b.Valor);
      EXPECT_EQ(a.Valor.c_str()[a.Valor.size()], '\0');
      EXPECT_EQ(a.Tamanho(), b.Tamanho());
      EXPECT_EQ(a.Posicao, b.Posicao);
      if (i < r.CamposLidos) {
        EXPECT_EQ(a.Valor.data(), texto + (b.Valor.data() - esperado.Linha.data()));
      }
      const int preenchido = p.Analisada ? (p.Preenchidos >> i) & 1 : (i == 0 ? 1 : 0);
      EXPECT_EQ(a.Preenchido, preenchido);
    }
  }
}

// A prepared line's checks stand for its own only while its row holds that
// very line at that place; a second analysis in the line's step (after a
// rule set changed the slots' Preenchido) puts the checks' back.
TEST(ReporAnalise, SoDaLinhaNaSuaVezEDeNovoNoMesmoPasso) {
  const std::string linha = "|1115||AUT|TRX|0|1|123456|10,00|1||||";
  const std::string dados = linha + "\r\n";
  const LeitorParalelo::Peca peca{0, static_cast<std::uint32_t>(dados.size())};
  ExecucaoValidacao e;
  ::PreparacaoLinhas preparacao(e, 1, 1);
  preparacao.Publicar(EstadoAtual(e));
  preparacao.Funcao()(0, 0, dados.data(), &peca, 1);
  const LotePreparado& lote = preparacao.Lote(0);
  const LinhaPreparada& p = lote.Linhas.at(0);
  ASSERT_TRUE(p.Analisada);
  ASSERT_EQ(p.Usou, 0);
  ASSERT_EQ(p.ErrosAnalise, 0);
  ASSERT_NE(p.Preenchidos, (1u << 12) - 1);  // some fields empty: a mask that tells
  LeiauteRegistro& r = e.TabelaRegistros[LinhaRegistro("1115")];
  const auto mascara = [&r] {
    unsigned m = 0;
    for (int i = 0; i < r.QtdCampos; ++i) m |= (r.Campos[static_cast<std::size_t>(i)].Preenchido != 0 ? 1u : 0u) << i;
    return m;
  };
  struct Caso {
    const char* nome;
    std::int64_t posicao, numero, geracao;  // added to the line's own
    bool reposta;
  };
  for (const Caso& caso : {Caso{"a linha", 0, 0, 0, true}, Caso{"outra posicao", 1, 0, 0, false},
                           Caso{"outro numero", 0, 1, 0, false}, Caso{"outra geracao", 0, 0, 1, false}}) {
    SCOPED_TRACE(caso.nome);
    const std::int64_t posicao = 100, numero = 7;
    InstalarLinha(e, lote, p, linha, posicao, numero);
    AnalisePreparada a{&lote, &p, &r, r.Geracao + static_cast<std::uint64_t>(caso.geracao), posicao + caso.posicao,
                       numero + caso.numero, nullptr};
    e.Preparada = &a;
    for (int vez = 0; vez < 2; ++vez) {
      SCOPED_TRACE(vez);
      if (vez == 1) GravarPreenchidos(r, 1u);  // a rule set's change in the step
      AnalisarRegistro(e, posicao, numero, r);
      EXPECT_TRUE(a.Analisou);
      EXPECT_EQ(a.Reposta, caso.reposta);
      // The checks run now find the same as those run ahead.
      EXPECT_EQ(mascara(), p.Preenchidos);
    }
    e.Preparada = nullptr;
  }
}

// A finding as the run records it: where, what it quotes, its text.
std::string Descrever(const ErroArquivo& e, int campo, std::string_view mensagem) {
  return std::to_string(campo) + " " + e.TR + " " + std::to_string(e.Numero) + " " +
         std::to_string(e.PosicaoNoRegistro) + " " + std::to_string(e.Tamanho) + " [" + e.Conteudo + "] " +
         e.Denominacao + " " + std::to_string(e.Tipo) + " " + std::string(mensagem);
}

// Findings as a check made in the line's turn records them.
class AchadosAnotados final : public DestinoErros {
 public:
  void Salvar(std::int64_t posicao, std::int64_t linha, LeiauteRegistro* registro, int campo, const LeiauteCampo* slot,
              TipoErro tipo, std::string_view mensagem, int numeroCampo) override {
    achados.push_back(
        Descrever(MontarErroArquivo(posicao, linha, registro, campo, slot, tipo, mensagem, numeroCampo), campo, mensagem));
  }
  std::vector<std::string> achados;
};

std::string Juntar(const std::vector<std::string>& campos) {
  std::string linha = "|";
  for (const std::string& c : campos) linha += c + "|";
  return linha;
}

// The prepared 1115 and 1120 lines against the same lines cut into a row's
// slots and checked there, as a run without preparation does: the same
// row, fields read, findings (text, field, column, what they quote), filled
// mask, state read, digests and 1115 numbers. Each field of clean lines in
// turn empty, one byte too long, with a letter in it, with a space at an
// end or inside, split in two, with a byte at either edge of printable
// ASCII, without its field or with one more at the end; one lote holds them all, so a line follows others of its
// row cut either way.
TEST(PreparacaoLinhas, LinhasComunsComoNaVezDaLinha) {
  const std::string chave = [] {
    std::string base = "3524061122233300018155001000000001100000001";
    int soma = 0, peso = 4;
    for (const char c : base) {
      soma += (c - '0') * peso;
      peso = peso == 2 ? 9 : peso - 1;
    }
    return base + static_cast<char>('0' + (soma % 11 < 2 ? 0 : 11 - soma % 11));
  }();
  const std::vector<std::vector<std::string>> limpas = {
      {"1115", "NSU-1", "AUT", "TRX", "0", "12", "123456", "10,00", "1", "GEO", "0", "1"},
      {"1115", "", "AUT", "TRX", "1", "", "235959", "1234567,5", "99", "", "", ""},
      {"1115", "", "A", std::string(60, 'T'), "0", "1", "000000", "0,", "3", "", "1", ""},
      {"1120", "SP", "", "", "", "", "", "", "", "", "PED", "", "SELLER", "3550308"},
      {"1120", "RJ", "", "11222333000181", "", "DEST", "", "", "SP", "11222333000181", "PEDIDO-0001", "", "LOJA",
       "3550308"},
      {"1120", "SP", chave, "", "12345678909", "", "", "", "", "", "PED", "", "X", "3550308"},
  };
  std::vector<std::string> linhas;
  for (const std::vector<std::string>& limpa : limpas) {
    linhas.push_back(Juntar(limpa));
    for (std::size_t i = 1; i < limpa.size(); ++i) {
      const std::string& v = limpa[i];
      const std::string longo = v.empty() ? std::string(256, '1') : v + v.back();
      std::vector<std::string> sujos = {std::string(), longo, v + "a", "a" + v.substr(v.empty() ? 0 : 1),
                                        v + " ", " " + v, v + "|" + v};
      // The bytes at the edges of printable ASCII, in place of the last;
      // "~" and a blank inside are printable.
      for (const char byte : {'\x01', '\x1F', '\x7F', '\x80', '\xA0', '\xE9', '\xFF', '~'}) {
        sujos.push_back(v.empty() ? std::string(1, byte) : v.substr(0, v.size() - 1) + byte);
      }
      if (v.size() >= 2) sujos.push_back(v.substr(0, 1) + " " + v.substr(1));
      for (const std::string& sujo : sujos) {
        std::vector<std::string> campos = limpa;
        campos[i] = sujo;
        linhas.push_back(Juntar(campos));
        linhas.push_back(Juntar(limpa));  // a clean one after it
      }
      std::vector<std::string> sem = limpa;
      sem.erase(sem.begin() + static_cast<std::ptrdiff_t>(i));
      linhas.push_back(Juntar(sem));
    }
    std::vector<std::string> mais = limpa;
    mais.push_back("X");
    linhas.push_back(Juntar(mais));
  }
  const auto [dados, pecas] = EmPecas(linhas);
  ExecucaoValidacao e;
  e.CodigosMunicipioIBGE.Incluir("3550308");
  ::PreparacaoLinhas preparacao(e, 1, 1);
  preparacao.Publicar(EstadoAnalise{1, kMunicipioObrigatorio, 2024, 5, 10});
  preparacao.Funcao()(0, 0, dados.data(), pecas.data(), pecas.size());
  const LotePreparado& lote = preparacao.Lote(0);
  ASSERT_EQ(lote.Linhas.size(), linhas.size());
  TabelaLeiautes tabela = PreencherTabelaRegistros();
  FonteAnalise fonte(lote.Estado, e.CodigosMunicipioIBGE, e.DataBaseIBGE);
  int limpas_preparadas = 0, com_achados = 0;
  for (std::size_t n = 0; n < linhas.size(); ++n) {
    SCOPED_TRACE(linhas[n]);
    const LinhaPreparada& p = lote.Linhas[n];
    AchadosAnotados esperados;
    const int indice = SepararLinha(tabela, linhas[n], 0, 1, esperados);
    ASSERT_EQ(p.Indice, indice);
    ASSERT_GE(indice, 0);
    LeiauteRegistro& r = tabela[static_cast<std::size_t>(indice)];
    EXPECT_EQ(p.CamposLidos, r.CamposLidos);
    fonte.EsquecerUsado();
    CamposAnalisados analisados;
    AnalisarCampos(fonte, esperados, 0, 1, r, indice, &analisados);
    std::vector<std::string> achados;
    for (std::uint32_t i = p.PrimeiroErro; i < p.PrimeiroErro + p.ErrosFim + p.ErrosSeparar + p.ErrosAnalise; ++i) {
      const ErroPreparado& a = lote.Erros[i];
      achados.push_back(Descrever(a.Erro, a.Campo, a.Mensagem.empty() ? a.Erro.Erro : a.Mensagem));
    }
    EXPECT_EQ(achados, esperados.achados);
    ASSERT_TRUE(p.Analisada);
    unsigned mascara = 0;
    for (int i = 0; i < r.QtdCampos; ++i) mascara |= (r.Campos[static_cast<std::size_t>(i)].Preenchido != 0 ? 1u : 0u) << i;
    EXPECT_EQ(p.Preenchidos, mascara);
    EXPECT_EQ(p.Usou, fonte.Usou());
    ASSERT_TRUE(p.TemDigestos);
    if (indice == static_cast<int>(LinhaRegistro("1115"))) {
      EXPECT_EQ(p.Digesto, DigestoProprio1115(r));
      const Numeros1115 numeros = LerNumeros1115(r);
      const auto cabe = [](std::int64_t v) { return v >= INT8_MIN && v <= INT8_MAX; };
      ASSERT_EQ(p.Numeros.Prontos, cabe(numeros.Split) && cabe(numeros.Natureza) && cabe(numeros.Bandeira));
      if (p.Numeros.Prontos) {
        EXPECT_EQ(p.Numeros.Split, numeros.Split);
        EXPECT_EQ(p.Numeros.Natureza, numeros.Natureza);
        EXPECT_EQ(p.Numeros.Valor, numeros.Valor);
        EXPECT_EQ(p.Numeros.Bandeira, numeros.Bandeira);
      }
    } else {
      EXPECT_EQ(p.Digesto, DigestoCampos1120(r));
      EXPECT_EQ(p.Pedido, DigestoPedido1120(r));
    }
    limpas_preparadas += esperados.achados.empty() ? 1 : 0;
    com_achados += esperados.achados.empty() ? 0 : 1;
  }
  // Both ways were taken.
  EXPECT_GT(limpas_preparadas, 0);
  EXPECT_GT(com_achados, 0);
}

}  // namespace
