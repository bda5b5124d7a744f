// Detached PKCS#7 signature of a document with the e-CNPJ of the certificate
// base, and the message digest read back from a signature.
#include "transfer/certificados/assinatura_documento.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/caixa_mensagem.h"
#include "platform/processo.h"
#include "support/falha_utilitario.h"
#include "support/falhas_processo.h"
#include "support/log.h"
#include "transfer/certificados/assinatura_token.h"
#include "transfer/certificados/base_certificados.h"
#include "transfer/certificados/campos_icp.h"
#include "transfer/certificados/carga_certificados.h"
#include "transfer/certificados/infos_certificado.h"
#include "configuracao/configuracao.h"

namespace {

// Flags of the signed data: detached content, signed as binary, finished
// after the signer is added.
constexpr int kOpcoesAssinatura = PKCS7_DETACHED | PKCS7_BINARY | PKCS7_PARTIAL;
// A signature is a few kilobytes; anything far beyond is not one.
constexpr std::size_t kTamMaximoAssinatura = 16 * 1024 * 1024;
constexpr const char* kMarcaChaveToken = "cannot load signing key file from engine";

struct LiberarPKCS7 {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
using PKCS7Ptr = std::unique_ptr<PKCS7, LiberarPKCS7>;

// Removes a file when it goes out of scope: the temporary key file never
// outlives the signing.
class RemoverAoSair {
 public:
  explicit RemoverAoSair(std::string nome) : nome_(std::move(nome)) {}
  ~RemoverAoSair() { ::unlink(nome_.c_str()); }
  RemoverAoSair(const RemoverAoSair&) = delete;
  RemoverAoSair& operator=(const RemoverAoSair&) = delete;

 private:
  std::string nome_;
};

bool ArquivoComConteudo(const std::string& arquivo) {
  struct stat estado {};
  return ::stat(arquivo.c_str(), &estado) == 0 && estado.st_size > 0;
}

// Whether the file behind an open BIO is the file of that name.
bool MesmoArquivo(BIO* aberto, const std::string& nome) {
  int fd = -1;
  struct stat a {};
  struct stat b {};
  return BIO_get_fd(aberto, &fd) > 0 && ::fstat(fd, &a) == 0 && ::stat(nome.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string NomeAssinatura(const std::string& arquivo) {
  const auto ponto = arquivo.find_last_of('.');
  return (ponto == std::string::npos ? arquivo : arquivo.substr(0, ponto)) + ".p7b";
}

// The signing itself, as the S/MIME sign command with "-binary" and DER
// output: 0 or the result of the step that failed. mesmo_arquivo tells that
// the signature's name is the document's own.
int Assinar(const std::string& arquivo, const std::string& saida, const std::string& arquivo_chave,
            const ChaveCertificado& chave, bool a3, bool& mesmo_arquivo, bool& motor_sem_inicio, int& erro) {
  // The system's error of a file step that failed, for the caller to tell a
  // passing fault (no space, EIO...) from the others.
  auto do_sistema = [&erro](int resultado) {
    erro = errno;
    return resultado;
  };
  std::unique_ptr<MotorToken> motor;
  if (a3) {
    motor = PrepararMotorToken(chave, motor_sem_inicio);
    if (motor == nullptr) return kAssinaturaFalhaPreparo;
  }
  errno = 0;
  BioPtr entrada = AbrirArquivoOpenSSL(arquivo.c_str(), 'r', FormatoOpenSSL::DER);
  if (!entrada) return do_sistema(kAssinaturaFalhaArquivos);
  if (MesmoArquivo(entrada.get(), saida)) {
    // Truncating the output would destroy the document before it is read.
    mesmo_arquivo = true;
    EscreverTextoErrosOpenSSL("Can't open %s for %s, %s\n", saida.c_str(), "writing",
                              "it is the file to be signed");
    return kAssinaturaFalhaArquivos;
  }
  errno = 0;
  BioPtr destino = AbrirArquivoOpenSSL(saida.c_str(), 'w', FormatoOpenSSL::DER);
  if (!destino) return do_sistema(kAssinaturaFalhaArquivos);

  PKCS7Ptr assinatura(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, kOpcoesAssinatura));
  if (!assinatura) return kAssinaturaFalhaAssinar;
  X509Ptr certificado =
      CarregarCertificadoOpenSSL(ArquivoCertificadoECNPJ().c_str(), FormatoOpenSSL::PEM, "signer certificate");
  if (!certificado) return kAssinaturaFalhaArquivos;
  ChavePtr privada = a3 ? CarregarChaveToken(*motor, chave)
                        : CarregarChavePrivadaOpenSSL(arquivo_chave.c_str(), FormatoOpenSSL::PEM,
                                                      chave.senha.Revelar().c_str(), nullptr, "signing key file");
  if (!privada) return kAssinaturaFalhaArquivos;
  if (PKCS7_sign_add_signer(assinatura.get(), certificado.get(), privada.get(), nullptr, kOpcoesAssinatura) ==
      nullptr) {
    return kAssinaturaFalhaAssinar;
  }
  errno = 0;
  if (PKCS7_final(assinatura.get(), entrada.get(), kOpcoesAssinatura) != 1) return do_sistema(kAssinaturaFalhaAssinar);
  errno = 0;
  if (i2d_PKCS7_bio(destino.get(), assinatura.get()) != 1 || BIO_flush(destino.get()) != 1) {
    return do_sistema(kAssinaturaFalhaGravar);
  }
  return kAssinaturaFeita;
}

// The warning of an e-CNPJ token that is not in the machine.
void AvisarTokenAusente() {
  const InfosCertificado& infos = InfosCertificadoAtuais();
  const std::string aviso = FormatarTexto("ATENÇÃO: Faltou colocar na máquina o certificado e-CNPJ %s de validade até %s!",
                                          infos.cnpj, infos.fimValidade);
  GravarLog(1, "%s\n", aviso.c_str());
  MostrarCaixaMensagem("ZUVSEND", aviso, TipoCaixa::Exclamacao);
}

// The digest of the printout: the first hex dump after "messageDigest",
// which follows the "pkcs7-data" content type.
void LerDigest(std::string_view impressao, std::string& saida) {
  int estado = 0;
  constexpr std::string_view kMarcaHexa = "[HEX DUMP]:";
  while (!impressao.empty()) {
    const auto fim = impressao.find('\n');
    std::string_view linha = impressao.substr(0, fim);
    impressao = fim == std::string_view::npos ? std::string_view() : impressao.substr(fim + 1);
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    if (estado == 0 && linha.find("pkcs7-data") != std::string_view::npos) {
      estado = 1;
    } else if (estado == 1 && linha.find("messageDigest") != std::string_view::npos) {
      estado = 2;
    } else if (estado == 2) {
      if (const auto marca = linha.find(kMarcaHexa); marca != std::string_view::npos) {
        saida = std::string(linha.substr(marca + kMarcaHexa.size()));
        return;
      }
    }
  }
}

// Reads the whole file into der, as the ASN.1 command does: false with the
// reason in TextoErrosOpenSSL.
bool LerAssinatura(const std::string& arquivo, std::string& der) {
  BioPtr entrada = AbrirArquivoOpenSSL(arquivo.c_str(), 'r', FormatoOpenSSL::DER);
  if (!entrada) return false;
  char bloco[8192];
  int lidos = 0;
  while ((lidos = BIO_read(entrada.get(), bloco, sizeof bloco)) > 0) {
    der.append(bloco, static_cast<std::size_t>(lidos));
    if (der.size() > kTamMaximoAssinatura) {
      EscreverTextoErrosOpenSSL("%s: more than %d bytes, not a signature\n", arquivo.c_str(),
                                static_cast<int>(kTamMaximoAssinatura));
      return false;
    }
  }
  if (der.empty()) {
    EscreverTextoErrosOpenSSL("Error: offset out of range\n");
    return false;
  }
  return true;
}

}  // namespace

std::string ArquivoChaveTemporaria(const std::string& uf, const std::string& documento) {
  std::string pasta = ObterConfiguracaoTEF()->diretorio_temporario;
  while (pasta.size() > 1 && pasta.back() == '/') pasta.pop_back();
  // UF and document kind become part of a file name: no folder separators.
  auto SemBarras = [](std::string texto) {
    for (char& c : texto) {
      if (c == '/' || c == '\\') c = '_';
    }
    return texto;
  };
  return FormatarTexto("%s/temp_%s_%s_%d.dat", pasta.c_str(), SemBarras(uf).c_str(), SemBarras(documento).c_str(),
                       IdProcesso());
}

int AssinarArquivoComBaseCertificados(const std::string& uf, const std::string& documento,
                                      const std::string& arquivo, std::string& saida, int* erro_sistema) {
  int erro = 0;
  struct Entregar {
    int& erro;
    int* destino;
    ~Entregar() {
      if (destino != nullptr) *destino = erro;
    }
  } entregar{erro, erro_sistema};
  GravarLog(3, "  AssinarArquivoComBaseCertificados(%s, %s, %s, %x, %d)\n", uf.c_str(), documento.c_str(),
            arquivo.c_str(), EnderecoTrace(&saida), static_cast<int>(saida.capacity()));
  const std::string arquivo_chave = ArquivoChaveTemporaria(uf, documento);
  RemoverAoSair remover_chave(arquivo_chave);
  ChaveCertificado chave;
  ObterChave(CLIENTE, arquivo_chave, chave);
  if (!ArquivoComConteudo(arquivo_chave)) {
    GravarLog(0, "E#C8001: %s Não achou a chave privada %s do ZUVSEND!\n", uf.c_str(), arquivo_chave.c_str());
    FalhaBaseCertificados.store(1);
    GravarLog(3, "  retorno AssinarArquivoComBaseCertificados: %d\n", kAssinaturaSemChave);
    return kAssinaturaSemChave;
  }
  saida = NomeAssinatura(arquivo);

  InicializarOpenSSL();
  NovoTextoErrosOpenSSL();
  const bool a3 = ObterConfiguracaoTEF()->modo_certificado == ModoCertificado::A3;
  bool mesmo_arquivo = false;
  bool motor_sem_inicio = false;
  const int resultado = Assinar(arquivo, saida, arquivo_chave, chave, a3, mesmo_arquivo, motor_sem_inicio, erro);
  if (motor_sem_inicio) {
    // The whole process ends, as with the original engine; the key file first.
    ::unlink(arquivo_chave.c_str());
    std::fputs("The engine couldn't ne initilized\n", stderr);
    std::exit(1);
  }
  if (resultado != kAssinaturaFeita) {
    AcrescentarFilaErrosOpenSSL();
    const std::string texto = TextoErrosOpenSSL();
    GravarLog(1, "E#C8002: %s\n", texto.c_str());
    if (texto.find(kMarcaChaveToken) != std::string::npos) AvisarTokenAusente();
    if (!mesmo_arquivo) ::unlink(saida.c_str());
  }
  GravarLog(3, "  retorno AssinarArquivoComBaseCertificados: %d\n", resultado);
  return resultado;
}

int ObterDigest(const std::string& arquivo, std::string& saida) {
  GravarLog(3, "  ObterDigest(%s, %x, %d)\n", arquivo.c_str(), EnderecoTrace(&saida),
            static_cast<int>(saida.capacity()));
  InicializarOpenSSL();
  NovoTextoErrosOpenSSL();
  std::string der;
  bool ok = LerAssinatura(arquivo, der);
  BioPtr impressao(BIO_new(BIO_s_mem()));
  if (ok) {
    ok = impressao && ASN1_parse_dump(impressao.get(), reinterpret_cast<const unsigned char*>(der.data()),
                                      static_cast<long>(der.size()), 0, 0) > 0;
  }
  std::string texto;
  if (impressao) {
    char* dados = nullptr;
    const long tamanho = BIO_get_mem_data(impressao.get(), &dados);
    if (tamanho > 0) texto.assign(dados, static_cast<std::size_t>(tamanho));
  }
  GravarLog(3, "ASN1:\n%s\n", MascararDadosPessoaisASN1(texto).c_str());
  LerDigest(texto, saida);
  if (!ok) {
    AcrescentarFilaErrosOpenSSL();
    GravarLog(0, "E#C7700: %s\n", TextoErrosOpenSSL().c_str());
    GravarLog(3, "  retorno ObterDigest: 1\n");
    return 1;
  }
  GravarLog(3, "  retorno ObterDigest: 0\n");
  return 0;
}
