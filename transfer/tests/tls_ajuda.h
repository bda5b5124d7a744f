// What the TLS tests share: the certificates of a test CA (the company's
// e-CNPJ and server certificates), the certificate base that holds the
// e-CNPJ's key, the files of the "ssl" folder, and a real OpenSSL server
// (openssl s_server, echoing each line reversed) that requires a client
// certificate issued by the CA.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "testing/fabrica_certificados.h"
#include "transfer/certificados/base_certificados.h"
#include "transfer/certificados/tests/certificados_base_ajuda.h"
#include "transfer/tests/proxy_real.h"

namespace tls_teste {

inline constexpr char kCNPJServidor[] = "11222333000181";
inline constexpr char kSenhaBase[] = "base-tls";
inline constexpr char kSenhaChave[] = "chave-do-ecnpj";

struct OpcoesServidor {
  std::string cn = "127.0.0.1";
  JanelaValidade janela = JanelaValidade::Valido;
  std::string cnpj = kCNPJServidor;  // empty: no CNPJ at all
  bool cnpj_no_serial = false;       // subject serialNumber instead of entry .3
  bool outra_ac = false;             // issued by a CA the client does not trust
};

// The folders <pasta>/ssl, /bin, /tmp, the CA and e-CNPJ files, the base and
// the configuration that points at them (temporary folder <pasta>/tmp).
class AmbienteTLS {
 public:
  explicit AmbienteTLS(std::string pasta) : pasta_(std::move(pasta)) {}

  // token: an A3 e-CNPJ whose key the test puts on a PKCS#11 token (module,
  // key id and PIN as the base's row names them).
  struct Token {
    std::string modulo;
    std::string id_chave;
    std::string pin;
  };

  void Preparar(const Token* token = nullptr) {
    for (const char* p : {"/ssl", "/bin", "/tmp", "/servidor"}) {
      ASSERT_EQ(::mkdir((pasta_ + p).c_str(), 0755), 0);
    }
    ReiniciarBaseCertificados();
    DefinirPastaBaseCertificados(pasta_ + "/bin/");
    DadosECNPJ dados;
    dados.a3 = token != nullptr;
    ecnpj_ = fabrica_.Emitir(PedidoECNPJ(dados, JanelaValidade::Valido, std::time(nullptr)));
    ASSERT_TRUE(fabrica_.AC().GravarCertificado(ArquivoCertificadosAC()));
    ASSERT_TRUE(ecnpj_.GravarCertificado(ArquivoCertificadoECNPJ()));
    PedidoBaseCertificados pedido;
    pedido.arquivo = pasta_ + "/certificados.db";
    pedido.senha = kSenhaBase;
    // An A3 row still holds a key value.
    pedido.linhas = token != nullptr
                        ? LinhasFabricadas(fabrica_, ecnpj_, "A3", token->pin, token->modulo, token->id_chave)
                        : LinhasFabricadas(fabrica_, ecnpj_, ecnpj_.PemChave(kSenhaChave), kSenhaChave);
    ASSERT_EQ(ConstruirBaseCertificados(pedido), "");
    ConfigurarBase(pedido.arquivo, kSenhaBase, true, token != nullptr ? ModoCertificado::A3 : ModoCertificado::A1,
                   Temporaria());
  }

  std::string Temporaria() const { return pasta_ + "/tmp"; }
  std::string Pasta() const { return pasta_; }
  const FabricaCertificados& Fabrica() const { return fabrica_; }
  const CertificadoFabricado& ECNPJ() const { return ecnpj_; }

  // A server certificate and key in <pasta>/servidor/<nome>.{crt,key}.
  void EmitirServidor(const std::string& nome, const OpcoesServidor& o, std::string& certificado,
                      std::string& chave) {
    PedidoCertificado p;
    p.sujeito = {{"C", "BR"}, {"O", "SEFAZ TESTE"}};
    if (o.cnpj_no_serial && !o.cnpj.empty()) p.sujeito.emplace_back("serialNumber", o.cnpj);
    p.sujeito.emplace_back("CN", o.cn);
    if (!o.cnpj_no_serial && !o.cnpj.empty()) p.outros_nomes.push_back({"2.16.76.1.3.3", o.cnpj});
    p.usos_chave = KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT;
    const auto periodo = PeriodoDe(o.janela, std::time(nullptr));
    p.inicio = periodo.first;
    p.fim = periodo.second;
    p.numero_serie = ++serie_;
    std::unique_ptr<FabricaCertificados> outra;
    if (o.outra_ac) outra = std::make_unique<FabricaCertificados>("AC Estranha v1");
    const CertificadoFabricado c = (outra ? *outra : fabrica_).Emitir(p);
    certificado = pasta_ + "/servidor/" + nome + ".crt";
    chave = pasta_ + "/servidor/" + nome + ".key";
    ASSERT_TRUE(c.GravarCertificado(certificado));
    ASSERT_TRUE(c.GravarChave(chave));
  }

 private:
  std::string pasta_;
  FabricaCertificados fabrica_;
  CertificadoFabricado ecnpj_;
  std::int64_t serie_ = 100;
};

// openssl s_server on 127.0.0.1 requiring a client certificate of the CA.
class ServidorOpenSSL {
 public:
  ServidorOpenSSL(const std::string& pasta, const std::string& certificado, const std::string& chave,
                  const std::string& ac)
      : processo_(pasta, [=](std::uint16_t porta) {
          return std::vector<std::string>{kOpenssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(porta),
                                          "-cert", certificado, "-key", chave, "-CAfile", ac, "-Verify", "1",
                                          "-rev"};
        }) {}
  std::uint16_t Porta() const { return processo_.Porta(); }
  std::string Saida() const { return processo_.Saida(); }

 private:
  proxy_real::ProcessoProxy processo_;
};

}  // namespace tls_teste
