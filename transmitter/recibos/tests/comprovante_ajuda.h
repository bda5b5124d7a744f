// What the receipt tests share: a program folder "<tmp>/bin/" with the
// receipt folder "<tmp>/Temp" beside it, a fixed process id, the versions and
// certificate facts of the trailer and certificate section, and detached
// signatures made with OpenSSL from a certificate of the test factory.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/processo.h"
#include "support/log.h"
#include "testing/fabrica_certificados.h"
#include "testing/pasta_temporaria.h"
#include "transmitter/recibos/comprovante.h"

namespace recibos_teste {

inline constexpr int kPid = 4242;

// The text as the receipt file holds it: every LF as CR LF.
inline std::string ComCRLF(std::string_view texto) {
  std::string saida;
  for (char c : texto) {
    if (c == '\n') saida += '\r';
    saida += c;
  }
  return saida;
}

template <std::size_t N>
void Copiar(char (&destino)[N], std::string_view texto) {
  std::snprintf(destino, N, "%.*s", static_cast<int>(texto.size()), texto.data());
}

// The e-CNPJ facts of the tests, with two, one or no responsible names.
inline InfosCertificado Certificado(int responsaveis) {
  InfosCertificado c{};
  Copiar(c.cnpj, "12.345.678/0001-95");
  Copiar(c.responsaveis[0], "FULANO DE TAL");
  Copiar(c.responsaveis[1], "EMPRESA TESTE LTDA");
  c.quantidadeResponsaveis = responsaveis;
  Copiar(c.emissor, "AC ZUV Teste v1");
  Copiar(c.numeroSerie, "123456789");
  Copiar(c.inicioValidade, "01/01/2024 00:00:00");
  Copiar(c.fimValidade, "31/12/2024 23:59:59");
  return c;
}

// SHA-256 of bytes as upper-case hex.
inline std::string Sha256(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  std::string hexa;
  char par[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(par, sizeof par, "%02X", md[i]);
    hexa += par;
  }
  return hexa;
}

class ComprovanteTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((raiz_.Caminho() + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((raiz_.Caminho() + "/docs").c_str(), 0755), 0);
    ReiniciarLog();
    DefinirNomeArquivoLog(raiz_.Caminho() + "/teste");
    NivelLog.store(3);
    FixarIdsProcesso(kPid, kPid + 1);
    ambiente_.pasta_programa = raiz_.Caminho() + "/bin/";
    ambiente_.versoes.zuvcheckfile = {"1", "16", "0"};
    ambiente_.versoes.zuvcheck = {"10", "0", "6"};
    ambiente_.versao_zuvpack = "5.9.0.0";
    ambiente_.versao_programa = {3, 1, 4};
    certificado_ = Certificado(2);
    ambiente_.certificado = &certificado_;
  }
  void TearDown() override {
    FixarIdsProcesso(-1, -1);
    ReiniciarLog();
  }

  std::string Pasta() const { return raiz_.Caminho() + "/Temp"; }
  std::string Receita(const std::string& uf, const std::string& tipo) const {
    return Pasta() + "/zuvsend_" + uf + "_" + tipo + "_" + std::to_string(kPid) + ".txt";
  }
  std::string Documento(const std::string& nome, std::string_view conteudo) const {
    const std::string caminho = raiz_.Caminho() + "/docs/" + nome;
    EXPECT_TRUE(EscreverArquivoTeste(caminho, conteudo));
    return caminho;
  }
  std::string Log() const { return LerArquivoTeste(raiz_.Caminho() + "/teste.LOG"); }

  // A detached DER signature of documento beside it, "<documento>.p7b".
  std::string Assinar(const std::string& documento) const {
    static const FabricaCertificados fabrica;
    static const CertificadoFabricado ecnpj = fabrica.Emitir(PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, 1700000000));
    const std::string conteudo = LerArquivoTeste(documento);
    std::unique_ptr<BIO, decltype(&BIO_free)> entrada(BIO_new_mem_buf(conteudo.data(), static_cast<int>(conteudo.size())),
                                                      &BIO_free);
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(ecnpj.certificado.get(), ecnpj.chave.get(), nullptr, entrada.get(), CMS_DETACHED | CMS_BINARY),
        &CMS_ContentInfo_free);
    EXPECT_TRUE(cms != nullptr);
    const std::string assinatura = documento + ".p7b";
    std::unique_ptr<BIO, decltype(&BIO_free)> saida(BIO_new_file(assinatura.c_str(), "wb"), &BIO_free);
    EXPECT_TRUE(saida != nullptr);
    EXPECT_EQ(i2d_CMS_bio(saida.get(), cms.get()), 1);
    return assinatura;
  }

  PastaTemporaria raiz_{"zuvrecibos"};
  AmbienteComprovante ambiente_;
  InfosCertificado certificado_{};
};

}  // namespace recibos_teste
