// What the transmission session's tests share: on top of the protocol
// client's fixture (folders, clock, resolver, the server double), the
// parameter tables of one authority with one TEF kind, the settings' folders,
// the transmitter's real TEF header reader and DIMP check as session
// services, and packages built as generic TEF documents.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/arquivo_cripto.h"
#include "support/crc32.h"
#include "testing/linhas_cripto.h"
#include "testing/pasta_temporaria.h"
#include "transfer/sessao.h"
#include "transfer/tests/cliente_ajuda.h"
#include "transmitter/tef/cabecalho_tef.h"
#include "testing/documento_tef.h"
#include "transmitter/validacao/dimp_enviado.h"

namespace sessao {

inline constexpr char kCNPJ[] = "12345678000199";
inline constexpr char kPacote[] = "JW_TEF_0001.zip";
inline constexpr char kReciboRCB[] = "JW_E_A2025000123456.RCB";

// The package's kind entry.
struct TipoTeste {
  std::string tipo = "TEF";
  char classe = 'T';
  int processamento = 3;
  int posicao_crc = kSemPosicao;
  std::string chave = "chave-de-teste";
};

inline std::shared_ptr<TabelasParametros> TabelasSessaoTeste(const TipoTeste& tipo = {}) {
  auto t = cliente::TabelasTeste();
  t->Versao = 1;
  t->Release = 2;
  t->Complemento = 3;
  t->NumDocumentos = 1;
  auto& d = t->Doc[0];
  d.TipoDocumento = tipo.tipo;
  d.ClasseDocumento = tipo.classe;
  d.TipoProcessamento = tipo.processamento;
  d.PosicaoDoCRC = tipo.posicao_crc;
  d.ChaveSeguranca = tipo.chave;
  d.PosicaoDaUF = 52;  // header positions 51 and 52 (from 0)
  d.DescricaoDocumento = "Transferencia Eletronica";
  t->NumVORNs = 1;
  t->VORN[0].IndiceUF = 0;
  t->VORN[0].Orgao = "Secretaria da Fazenda de Teste";
  t->VORN[0].NumTiposDocumentos = 1;
  t->VORN[0].IndiceDocVorn[0] = 0;
  t->InfoDocVorn[0].IndiceDocumento = 0;
  t->InfoDocVorn[0].IndiceVorn = 0;
  t->NumUFs = 1;
  t->DadoUF[0] = {"JW", "Estado de Teste"};
  return t;
}

// The first 89 bytes: "02", the kind at 15, format flag at 27, the document
// text at 29, layout a.b.c at 44, the UF at 51; the CRC (when asked for) in
// the last 8 characters.
inline std::string InicioCabecalho(const std::string& tipo = "TEF", const std::string& leiaute = "011507",
                                   const std::string& uf = "JW", const TipoTeste* crc = nullptr) {
  std::string s = "02" + std::string(13, ' ');
  std::string t = tipo;
  t.resize(12, ' ');
  s += t + "1 " + kCNPJ + " " + leiaute + " " + uf;
  s.resize(89, '.');
  if (crc != nullptr && crc->posicao_crc < kSemPosicao) {
    char saida[9];
    const std::string texto = s.substr(0, s.size() - 8);
    CrcCabecalho(texto.c_str(), crc->chave.data(), static_cast<int>(crc->chave.size()), saida);
    s.replace(static_cast<std::size_t>(crc->posicao_crc - 1), 8, saida);
  }
  return s;
}

// Additional information with the CNPJ at 6 (header 277) and the SHA-256 text
// at 39 (header 310).
inline std::string InfoAdicional(const std::string& cnpj = kCNPJ, const std::string& sha = std::string(64, 'a')) {
  std::string info(kTamInfoAdicionalTEF, ' ');
  info.replace(6, cnpj.size(), cnpj);
  info.replace(39, sha.size(), sha);
  return info;
}

inline std::vector<std::string> LinhasCripto(const std::string& caminho) {
  std::string erro;
  std::vector<std::string> linhas = ::LinhasCripto(caminho, erro);
  EXPECT_EQ(erro, "");
  return linhas;
}

class SessaoTest : public cliente::ClienteTest {
 public:
  void SetUp() override {
    cliente::ClienteTest::SetUp();
    comprovantes_ = base_ + "/comprovantes";
    temporaria_ = pasta_;  // the exchange's folder: transfer file, answers
    encriptados_ = base_ + "/encriptados";
    std::filesystem::create_directories(comprovantes_);
    std::filesystem::create_directories(encriptados_);
    auto c = std::make_shared<ConfiguracaoTEF>();
    c->pasta_comprovantes = comprovantes_;
    c->diretorio_temporario = temporaria_;
    c->email_remetente = "remetente@empresa.teste";
    c->arquivo_parametros = base_ + "/parametros.dat";
    PublicarConfiguracaoTEF(c);
    TabelasTransferencia().Publicar(TabelasSessaoTeste());
    ServicosSessao s;
    s.ler_cabecalho_tef = LerCabecalhoGenericoTEF;
    s.verificar_dimp_enviado = [this](const char* uf, const char* tipo, const char* sha, char* quando, int tq,
                                      char* comprovante, int tc) {
      return dimp_.Verificar(uf, tipo, sha, quando, tq, comprovante, tc);
    };
    s.cnpj_certificado = [] { return std::string(kCNPJ); };
    s.versao_programa = "4.5.6";
    DefinirServicosSessao(std::move(s));
  }
  void TearDown() override {
    DefinirServicosSessao({});
    cliente::ClienteTest::TearDown();
  }

  // A package in the encrypted folder, modified at 2024-03-05 06:07:08 UTC.
  std::string CriarPacote(const PartesDocumentoTEF& partes, const std::string& nome = kPacote) {
    const std::string caminho = encriptados_ + "/" + nome;
    EXPECT_TRUE(EscreverArquivoTeste(caminho, DocumentoTEF(partes)));
    const timespec tempos[2] = {{1709618828, 0}, {1709618828, 0}};
    utimensat(AT_FDCWD, caminho.c_str(), tempos, 0);
    return caminho;
  }
  PartesDocumentoTEF Partes(const std::string& inicio = InicioCabecalho()) {
    PartesDocumentoTEF p;
    p.inicio = inicio;
    p.info = InfoAdicional();
    p.comprovante = "RECIBO DO DOCUMENTO\r\nlinha dois do recibo\n";
    p.corpo = cliente::Conteudo(25000);
    return p;
  }

  SessaoTransmissao NovaSessao(const std::string& pacote) {
    SessaoTransmissao s;
    s.tipo = kSessaoTransmissaoArquivo;
    s.uf = cliente::kUF;
    s.indice_doc_vorn = 0;
    s.pacote = pacote;
    return s;
  }

  VerificadorDimpEnviado dimp_{""};
  std::string comprovantes_, temporaria_, encriptados_;
};

}  // namespace sessao
