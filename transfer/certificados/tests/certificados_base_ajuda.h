// Test certificates made with the real openssl tool (a root, an intermediate
// CA and an e-CNPJ whose key is encrypted with a password), the rows of a
// certificate base that holds them, and a configuration pointing at it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "configuracao/configuracao.h"
#include "support/falhas_processo.h"
#include "support/protecao/protecao_senhas.h"
#include "testing/construtor_base_certificados.h"
#include "testing/executar_processo.h"
#include "testing/fabrica_certificados.h"
#include "testing/pasta_temporaria.h"
#include "transfer/certificados/base_certificados.h"

inline constexpr const char* kOpenssl = "/usr/bin/openssl";
inline constexpr const char* kSenhaChaveTeste = "Senha'da chave";
inline constexpr const char* kCNPJTeste = "12345678000195";

struct CertificadoTeste {
  std::string arquivo;   // PEM file
  std::string pem;
  std::string texto;     // "openssl x509 -text"
  std::string subject;
  std::string issuer;
  std::string inicio;
  std::string fim;
};

struct CadeiaTeste {
  CertificadoTeste raiz;
  CertificadoTeste intermediaria;
  CertificadoTeste ecnpj;
  std::string chave_ecnpj;     // encrypted PEM (kSenhaChaveTeste)
  std::string arquivo_chave;
  std::string erro;            // why the chain could not be made
};

namespace certificados_teste {

inline std::string Openssl(const std::vector<std::string>& argumentos, std::string& erro) {
  PedidoProcesso pedido;
  pedido.programa = kOpenssl;
  pedido.argumentos = argumentos;
  const ResultadoProcesso r = ExecutarProcesso(pedido);
  if (r.erro_partida != 0 || r.status != 0) {
    erro += "openssl " + (argumentos.empty() ? std::string() : argumentos[0]) + ": " + r.erros;
  }
  return r.saida;
}

inline std::string Campo(const std::string& arquivo, const char* opcao, std::string& erro) {
  std::string s = Openssl({"x509", "-in", arquivo, "-noout", opcao}, erro);
  const auto igual = s.find('=');
  s = igual == std::string::npos ? s : s.substr(igual + 1);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

inline void Completar(CertificadoTeste& c, std::string& erro) {
  c.pem = LerArquivoTeste(c.arquivo);
  c.texto = Openssl({"x509", "-in", c.arquivo, "-noout", "-text"}, erro);
  c.subject = Campo(c.arquivo, "-subject", erro);
  c.issuer = Campo(c.arquivo, "-issuer", erro);
  c.inicio = Campo(c.arquivo, "-startdate", erro);
  c.fim = Campo(c.arquivo, "-enddate", erro);
}

inline CadeiaTeste Construir(const std::string& pasta) {
  CadeiaTeste c;
  std::string& e = c.erro;
  const std::string ext = pasta + "/ext.cnf";
  EscreverArquivoTeste(ext,
                       "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                       "[ecnpj]\nbasicConstraints=CA:FALSE\n"
                       "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment\n"
                       "extendedKeyUsage=clientAuth,emailProtection\n");
  c.raiz.arquivo = pasta + "/raiz.crt";
  Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", pasta + "/raiz.key", "-out",
           c.raiz.arquivo, "-subj", "/C=BR/O=ICP-Brasil Teste/CN=AC Raiz Teste", "-days", "3650", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
          e);
  c.intermediaria.arquivo = pasta + "/inter.crt";
  Openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", pasta + "/inter.key", "-out",
           pasta + "/inter.csr", "-subj", "/C=BR/O=ICP-Brasil Teste/CN=AC Intermediaria Teste"},
          e);
  Openssl({"x509", "-req", "-in", pasta + "/inter.csr", "-CA", c.raiz.arquivo, "-CAkey", pasta + "/raiz.key",
           "-set_serial", "2", "-days", "3650", "-extfile", ext, "-extensions", "ca", "-out",
           c.intermediaria.arquivo},
          e);
  c.arquivo_chave = pasta + "/ecnpj.key";
  Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-aes-256-cbc", "-pass",
           std::string("pass:") + kSenhaChaveTeste, "-out", c.arquivo_chave},
          e);
  Openssl({"req", "-new", "-key", c.arquivo_chave, "-passin", std::string("pass:") + kSenhaChaveTeste, "-out",
           pasta + "/ecnpj.csr", "-subj",
           std::string("/C=BR/O=ICP-Brasil Teste/OU=RFB e-CNPJ A1/serialNumber=") + kCNPJTeste +
               "/CN=EMPRESA TESTE LTDA:" + kCNPJTeste},
          e);
  c.ecnpj.arquivo = pasta + "/ecnpj.crt";
  Openssl({"x509", "-req", "-in", pasta + "/ecnpj.csr", "-CA", c.intermediaria.arquivo, "-CAkey",
           pasta + "/inter.key", "-set_serial", "3", "-days", "365", "-extfile", ext, "-extensions", "ecnpj",
           "-out", c.ecnpj.arquivo},
          e);
  Completar(c.raiz, e);
  Completar(c.intermediaria, e);
  Completar(c.ecnpj, e);
  c.chave_ecnpj = LerArquivoTeste(c.arquivo_chave);
  return c;
}

}  // namespace certificados_teste

// The chain, made once per test program.
inline const CadeiaTeste& CadeiaDeTeste() {
  static PastaTemporaria pasta("zuvcadeia");
  static const CadeiaTeste cadeia = certificados_teste::Construir(pasta.Caminho());
  return cadeia;
}

inline LinhaBaseCertificados LinhaAC(const CertificadoTeste& c) {
  LinhaBaseCertificados l;
  l.dono = c.subject;
  l.emitente = c.issuer;
  l.data_inicial = c.inicio;
  l.data_final = c.fim;
  l.certificado = c.pem;
  l.detalhes = c.texto;
  l.tipo = "AC";
  return l;
}

inline LinhaBaseCertificados LinhaECNPJ(const CadeiaTeste& cadeia) {
  LinhaBaseCertificados l;
  l.dono = cadeia.ecnpj.subject;
  l.emitente = cadeia.ecnpj.issuer;
  l.data_inicial = cadeia.ecnpj.inicio;
  l.data_final = cadeia.ecnpj.fim;
  l.certificado = cadeia.ecnpj.pem;
  l.chave = cadeia.chave_ecnpj;
  l.senha = kSenhaChaveTeste;
  l.detalhes = cadeia.ecnpj.texto;
  l.tipo = "PJ";
  l.usar_tx = 1;
  return l;
}

// The rows of a complete base: both CAs and the e-CNPJ.
inline std::vector<LinhaBaseCertificados> LinhasCompletas(const CadeiaTeste& cadeia) {
  return {LinhaAC(cadeia.raiz), LinhaAC(cadeia.intermediaria), LinhaECNPJ(cadeia)};
}

// The rows of a base that holds the factory's CA and the e-CNPJ to send with:
// its key (a PEM, or "A3" when the key is on a token, which modulo and
// id_chave then name) and the key's password or the token's PIN.
inline std::vector<LinhaBaseCertificados> LinhasFabricadas(const FabricaCertificados& fabrica,
                                                           const CertificadoFabricado& ecnpj,
                                                           const std::string& chave, const std::string& senha,
                                                           const std::string& modulo = "",
                                                           const std::string& id_chave = "") {
  LinhaBaseCertificados ac;
  ac.dono = ac.emitente = "CN=" + fabrica.NomeAC();
  ac.certificado = fabrica.AC().PemCertificado();
  ac.tipo = "AC";
  LinhaBaseCertificados linha;
  linha.dono = "CN=EMPRESA TESTE LTDA";
  linha.emitente = ac.dono;
  linha.certificado = ecnpj.PemCertificado();
  linha.chave = chave;
  linha.senha = senha;
  linha.provider_name = modulo;
  linha.container_name = id_chave;
  linha.tipo = "PJ";
  linha.usar_tx = 1;
  return {ac, linha};
}

// What a test of the certificates starts and ends with, so that none sees
// another's state: the configuration, the base's paths and CNPJ, and the
// base's failure flag, as at process start.
inline void ReiniciarEstadoCertificados() {
  ReiniciarConfiguracaoTEF();
  ReiniciarBaseCertificados();
  FalhaBaseCertificados.store(0);
}

// The folders under pasta (each named "/<name>"), and the base's files under
// pasta/ssl, as for a program in pasta/bin.
inline void PrepararPastasCertificados(const std::string& pasta, std::initializer_list<const char*> subpastas) {
  for (const char* subpasta : subpastas) {
    ASSERT_EQ(::mkdir((pasta + subpasta).c_str(), 0755), 0) << subpasta;
  }
  DefinirPastaBaseCertificados(pasta + "/bin/");
}

// Publishes a configuration whose base is arquivo and whose stored password
// is the protected form of senha (protegida false: senha as it is).
inline void ConfigurarBase(const std::string& arquivo, const std::string& senha, bool protegida = true,
                           ModoCertificado modo = ModoCertificado::A1, const std::string& temporario = "") {
  auto c = std::make_shared<ConfiguracaoTEF>(*ObterConfiguracaoTEF());
  c->nome_base_certificados = arquivo;
  std::string protegido = senha;
  if (protegida) {
    ASSERT_EQ(CifrarTextoAES(senha, protegido), 0);
  }
  c->senha_base_certificados = TextoSecreto(protegido);
  c->modo_certificado = modo;
  c->diretorio_temporario = temporario;
  PublicarConfiguracaoTEF(c);
}

// The first round's text of a protected password: the first pass phrase the
// base is tried with.
inline std::string PrimeiraSenha(const std::string& senha) {
  std::string protegido;
  std::string intermediario;
  std::string plana;
  CifrarTextoAES(senha, protegido);
  DecifrarTextoAES(protegido, intermediario, plana);
  return intermediario;
}
