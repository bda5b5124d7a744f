// Fixture of the block-1 detail record tests: a run whose block 0 is already
// read (clients, capture means, a partner, a liquidator), fed line by line
// through the record-order step from the 1100 state on, as the reading loop
// feeds it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/dimp_construtor.h"
#include "validator/passo_validacao.h"
#include "validator/tests/ajuda_validador.h"

// The informant's CNPJ, a third-party liquidator's, the partner's.
inline const std::string kCNPJInformante = CompletarCNPJ("112223330001");
inline const std::string kCNPJLiquidante = CompletarCNPJ("556667770001");
inline const std::string kCNPJParceira = CompletarCNPJ("889990000001");
inline const std::string kCNPJCliente = CompletarCNPJ("443332220001");
inline const std::string kCPFCliente = CompletarCPF("123456789");
inline const std::string kMunicipioSP = CompletarMunicipio("355030");
inline const std::string kMunicipioRJ = CompletarMunicipio("330455");

// "|<codigo>|<campos...>|" with fields 02.. given in order.
inline std::string Registro(const std::string& codigo, const std::vector<std::string>& campos) {
  std::string linha = "|" + codigo + "|";
  for (const std::string& c : campos) linha += c + "|";
  return linha;
}

class TesteBloco1 : public TesteValidador {
 protected:
  void SetUp() override {
    TesteValidador::SetUp();
    e_ = std::make_unique<ExecucaoValidacao>();
    linha_ = 0;
    DefinirFinalidade(1);
    ContextoValidacao& ctx = e_->Contexto;
    ctx.DataInicial = "20240501";
    ctx.DataFinal = "20240531";
    ctx.UF_Fisco = "SP";
    ctx.CNPJ_Instituicao = kCNPJInformante;
    e_->CodigosMunicipioIBGE.Incluir(kMunicipioSP);
    e_->CodigosMunicipioIBGE.Incluir(kMunicipioRJ);

    AdicionarCliente("CLI1", kCNPJCliente, "", "SP", 0, 11);
    AdicionarCliente("CLI2", "", kCPFCliente, "RJ", 0, 12);
    AdicionarMeio("MC1", 1, -1, 21);
    AdicionarMeio("MC2", 2, -1, 22);
    AdicionarMeio("MC3", 3, 1, 23);
    AdicionarMeio("MC6", 6, -1, 24);
    AdicionarMeio("MC7", 7, -1, 25);
    AdicionarMeio("MC8", 8, -1, 26);
    Parceira0300& p = e_->R0300_Parceiras["PAR1"];
    p.CNPJ = kCNPJParceira;
    p.Linha = 31;
    Liquidante0002& l = e_->R0002_Liquidantes[kCNPJLiquidante.substr(0, 8)];
    l.linha = 3;
    e_->Passo = AGUARDANDO_REGISTRO_1100;
    e_->TipoAnterior = 1001;
    e_->RegistroAnterior = &Layout("1001");
  }

  void DefinirFinalidade(int f) {
    e_->Contexto.Finalidade = f;
    LeiauteCampo& fin = e_->TabelaRegistros[kLinha0000].Campos[kCampoCodFin0000];
    fin.Valor = std::to_string(f);
    fin.Preenchido = 1;
  }

  Cliente0100& AdicionarCliente(const std::string& codigo, const std::string& cnpj, const std::string& cpf,
                                const std::string& uf, int indSub, std::int64_t linha) {
    const auto it = e_->R0100_Clientes.try_emplace(codigo).first;
    Cliente0100& c = it->second;
    c.TemCNPJ = cnpj.empty() ? 0 : 1;
    c.GuardarUF(uf);
    c.IND_SUB = indSub;
    c.Linha = linha;
    c.PosicaoNoArquivo = linha * 100;
    c.NumeroBeneficiario = e_->RCAD_B.ProcurarOuInserir(ChaveBeneficiario(cnpj, cpf)).first;
    BeneficiarioRCAD& b = *e_->RCAD_B.PorNumero(c.NumeroBeneficiario);
    b.ChaveCNPJ = cnpj.empty() ? 0 : 1;
    if (!cnpj.empty()) e_->ComplementosRCAD_B.GuardarCPF(cnpj, cpf);
    b.IND_SUB = indSub;
    if (!cpf.empty()) c.NumeroCPF = e_->TransacoesComCPF.ProcurarOuInserir(cpf).first;
    return c;
  }

  MeioCaptura0200& AdicionarMeio(const std::string& codigo, int tipo, int smartPOS, std::int64_t linha) {
    MeioCaptura0200& m = e_->R0200_MeiosCaptura[codigo];
    m.TIPO_TECN = tipo;
    m.SmartPOS = smartPOS;
    m.Linha = linha;
    m.PosicaoNoArquivo = linha * 100;
    return m;
  }

  LeiauteRegistro& Layout(const char* codigo) {
    return e_->TabelaRegistros[static_cast<std::size_t>(IndiceRegistro(codigo))];
  }

  // One line through the step, as the reading loop splits and feeds it. Its
  // number is the next one; its offset is the number times 1000.
  void Ler(const std::string& texto) {
    ++linha_;
    const std::int64_t posicao = linha_ * 1000;
    std::vector<std::pair<std::size_t, std::size_t>> pecas;  // start and length in texto
    std::size_t inicio = 1;
    for (std::size_t barra; (barra = texto.find('|', inicio)) != std::string::npos; inicio = barra + 1) {
      pecas.emplace_back(inicio, barra - inicio);
    }
    LeiauteRegistro& r = Layout(texto.substr(pecas.at(0).first, pecas.at(0).second).c_str());
    // The row keeps the line with each '|' turned into NUL, and the slots
    // point into it, as the splitter leaves them.
    r.Linha = texto;
    for (char& c : r.Linha) {
      if (c == '|') c = '\0';
    }
    std::int32_t coluna = 2;
    for (int i = 0; i < r.QtdCampos; ++i) {
      LeiauteCampo& c = r.Campos[static_cast<std::size_t>(i)];
      if (static_cast<std::size_t>(i) < pecas.size()) {
        const auto [comeco, n] = pecas[static_cast<std::size_t>(i)];
        c.Valor.Apontar(r.Linha.data() + comeco, n);
      } else {
        c.Valor.clear();
      }
      c.Posicao = coluna;
      c.Preenchido = i == 0 ? 1 : 0;
      coluna += c.Tamanho() + 1;
    }
    r.CamposLidos = r.QtdCampos;
    ++r.Geracao;
    ++r.Total;
    ++e_->QtTotal;
    ++e_->ContadorBloco[1];
    const int tipo = std::stoi(r.Codigo);
    e_->PassoAnterior = e_->Passo;
    ExecutarPassoValidacao(*e_, tipo, r, posicao, linha_);
    e_->TipoAnterior = tipo;
    e_->RegistroAnterior = &r;
  }
  void Ler(const std::vector<std::string>& linhas) {
    for (const std::string& l : linhas) Ler(l);
  }

  // Closes the open groups as the step does at a 1990.
  void Fechar() {
    ChamadaRegra c;
    c.Posicao = (linha_ + 1) * 1000;
    c.Linha = linha_ + 1;
    c.Registro = &Layout("1990");
    FecharGrupos(*e_, c);
  }

  // "line:field:text" of every finding; with a type other than 2, "(type)" in front.
  std::vector<std::string> Achados() const {
    std::vector<std::string> v;
    for (const ErroArquivo& a : e_->ListaErros) {
      std::string s = std::to_string(a.Linha) + ":" + std::to_string(a.Numero) + ":" + a.Erro;
      if (a.Tipo != ERRO_REJEICAO) s = "(" + std::to_string(a.Tipo) + ")" + s;
      v.push_back(s);
    }
    return v;
  }

  std::unique_ptr<ExecucaoValidacao> e_;
  std::int64_t linha_ = 0;
};

// Default lines of a clean group: CLI1 (CNPJ, UF SP) in May 2024 through MC1
// (TIPO_TECN 1) with the informant's root as liquidator.
inline std::vector<std::string> Campos1100() {
  return {"", "CLI1", "0", "0", "20240501", "20240531", "30,00", "3"};
}
inline std::vector<std::string> Campos1110() { return {"MC1", "20240510", "30,00", "3", kCNPJInformante}; }
inline std::vector<std::string> Campos1115(const std::string& id) {
  return {"NSU" + id, "AUT" + id, "TRX" + id, "0", "1", "101010", "10,00", "1", "", "", ""};
}
inline std::vector<std::string> Campos1120(const std::string& id) {
  return {"SP", "", kCNPJCliente, "", "", "", "", "", kCNPJInformante, "PED" + id, "", "SELLER1", kMunicipioSP};
}

inline std::string Linha(const char* codigo, std::vector<std::string> campos, const std::map<int, std::string>& mudar = {}) {
  for (const auto& [k, v] : mudar) campos.at(static_cast<std::size_t>(k - 2)) = v;
  return Registro(codigo, campos);
}

// The clean group: 1100, 1110, three 1115 each followed by a 1120.
inline std::vector<std::string> GrupoLimpo() {
  std::vector<std::string> v = {Linha("1100", Campos1100()), Linha("1110", Campos1110())};
  for (const char* id : {"1", "2", "3"}) {
    v.push_back(Linha("1115", Campos1115(id)));
    v.push_back(Linha("1120", Campos1120(id)));
  }
  return v;
}
