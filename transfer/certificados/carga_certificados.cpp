// Certificate and key loading, password sources, the prompt method and the
// diagnostic text TextoErrosOpenSSL. The engine calls are in motor_openssl.cpp.
#include "transfer/certificados/carga_certificados.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/copia_arquivo.h"
#include "platform/texto_erro.h"
#include "transfer/certificados/motor_openssl.h"

namespace {

// Loads certificates and private keys through OpenSSL, with the passwords they need and a shared
// text that gathers the reasons for failure. A load opens a BIO, decodes it according to the
// format and hands a DadosSenha to the password callback, so a missing password fails the load
// instead of prompting. The loaders that report errors first write their own message and then
// append the thread's OpenSSL error queue. That text is one object for the whole process, guarded
// by a mutex, and it collects nothing until NovoTextoErrosOpenSSL has been called. The prompt
// method serves code that asks through OpenSSL's UI interface instead of the callback.
constexpr mode_t kModoArquivoSaida = 0644;

struct TextoErros {
  std::mutex trava;
  BIO* bio = nullptr;  // guarded by trava; none: what is written is discarded
};
// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
TextoErros& Erros() {
  static TextoErros t;
  return t;
}

struct FormatoNomeado {
  const char* nome;
  FormatoOpenSSL formato;
};
// Names must be in upper case: ObterFormatoOpenSSL converts only the caller's text before
// comparing.
constexpr FormatoNomeado kFormatos[] = {
    {"PEM", FormatoOpenSSL::PEM},       {"DER", FormatoOpenSSL::DER},    {"SMIME", FormatoOpenSSL::SMIME},
    {"PKCS12", FormatoOpenSSL::PKCS12}, {"P12", FormatoOpenSSL::PKCS12}, {"ENGINE", FormatoOpenSSL::ENGINE},
    {"MSBLOB", FormatoOpenSSL::MSBLOB}, {"PVK", FormatoOpenSSL::PVK},
};

bool Terminal() { return isatty(STDIN_FILENO) == 1; }

// The first line of a descriptor, at most kTamMaximoSenhaArquivo bytes, without its break.
bool LerPrimeiraLinha(int fd, std::string& linha) {
  linha.clear();
  char c = 0;
  while (linha.size() < kTamMaximoSenhaArquivo) {
    ssize_t n = read(fd, &c, 1);
    // A signal may interrupt the read before any data arrives; that is not a failure, so it is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0 || c == '\n') break;
    linha += c;
  }
  if (!linha.empty() && linha.back() == '\r') linha.pop_back();
  return true;
}

// ---- The prompt method ----
int AbrirInterface(UI* ui) { return Terminal() ? UI_method_get_opener(UI_OpenSSL())(ui) : 1; }
int EscreverInterface(UI* ui, UI_STRING* uis) {
  return Terminal() ? UI_method_get_writer(UI_OpenSSL())(ui, uis) : 1;
}
int LerInterface(UI* ui, UI_STRING* uis) {
  switch (UI_get_string_type(uis)) {
    case UIT_PROMPT:
    case UIT_VERIFY: {
      const auto* dados = static_cast<const DadosSenha*>(UI_get0_user_data(ui));
      if (dados != nullptr && dados->senha != nullptr) {
        // UI_set_result returns 0 on success while a reader must return 1, hence the inversion. It
        // refuses a password outside the length limits of the prompt. A verify prompt gets the
        // same password, so the two match.
        return UI_set_result(ui, uis, dados->senha) == 0 ? 1 : 0;
      }
      break;
    }
    default:
      break;
  }
  // No password: only a console may answer.
  return Terminal() ? UI_method_get_reader(UI_OpenSSL())(ui, uis) : 0;
}
int FecharInterface(UI* ui) { return Terminal() ? UI_method_get_closer(UI_OpenSSL())(ui) : 1; }

const char* Descricao(const char* descricao, const char* padrao) {
  return descricao != nullptr ? descricao : padrao;
}

}  // namespace

// ---- TextoErrosOpenSSL ----

void NovoTextoErrosOpenSSL() {
  TextoErros& t = Erros();
  std::lock_guard<std::mutex> trava(t.trava);
  // BIO_free accepts null, so the first call needs no special case. If BIO_new fails, the null
  // pointer simply means that later text is discarded.
  BIO_free(t.bio);
  t.bio = BIO_new(BIO_s_mem());
}

void DescartarTextoErrosOpenSSL() {
  TextoErros& t = Erros();
  std::lock_guard<std::mutex> trava(t.trava);
  BIO_free(t.bio);
  t.bio = nullptr;
}

void EscreverTextoErrosOpenSSL(const char* formato, ...) {
  va_list args;
  va_start(args, formato);
  char* texto = nullptr;
  int n = vasprintf(&texto, formato, args);
  va_end(args);
  // After a failed vasprintf the pointer is undefined and must not be freed.
  if (n < 0) return;
  TextoErros& t = Erros();
  {
    // The text is formatted before the lock is taken, so other threads wait only for the write.
    std::lock_guard<std::mutex> trava(t.trava);
    if (t.bio != nullptr && n > 0) BIO_write(t.bio, texto, n);
  }
  std::free(texto);
}

void AcrescentarFilaErrosOpenSSL() {
  TextoErros& t = Erros();
  std::lock_guard<std::mutex> trava(t.trava);
  if (t.bio != nullptr) {
    // Printing also empties the queue. The other branch clears it by hand, so that old errors do
    // not turn up under a later failure.
    ERR_print_errors(t.bio);
  } else {
    ERR_clear_error();
  }
}

std::string TextoErrosOpenSSL() {
  TextoErros& t = Erros();
  std::lock_guard<std::mutex> trava(t.trava);
  if (t.bio == nullptr) return {};
  char* dados = nullptr;
  long n = BIO_get_mem_data(t.bio, &dados);
  // Copied while the lock is held, since the pointer leads into the BIO's own buffer, which
  // another thread could extend or free.
  return n > 0 ? std::string(dados, static_cast<std::size_t>(n)) : std::string{};
}

// ---- Formats and files ----

std::optional<FormatoOpenSSL> ObterFormatoOpenSSL(std::string_view nome) {
  for (const FormatoNomeado& f : kFormatos) {
    std::string_view n(f.nome);
    // Lower-case ASCII letters lie 32 above the capitals: 'p' (112) becomes 'P' (80), so "pem"
    // matches "PEM". Equal lengths are checked first because std::equal reads as many characters
    // from nome as n has.
    if (n.size() == nome.size() && std::equal(n.begin(), n.end(), nome.begin(), [](char a, char b) {
          return a == (b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : b);
        })) {
      return f.formato;
    }
  }
  return std::nullopt;
}

bool FormatoTexto(FormatoOpenSSL formato) {
  return formato == FormatoOpenSSL::PEM || formato == FormatoOpenSSL::SMIME;
}

BioPtr AbrirArquivoOpenSSL(const char* nome, char modo, FormatoOpenSSL formato) {
  bool escrever = modo == 'w';
  // Has an effect only on the standard streams; files are opened as descriptors, which have no
  // text mode.
  int texto = FormatoTexto(formato) ? BIO_FP_TEXT : 0;
  if (nome == nullptr || *nome == '\0' || std::strcmp(nome, "-") == 0) {
    // BIO_NOCLOSE leaves stdin or stdout open for the rest of the process when the BIO is freed.
    BioPtr bio(BIO_new_fp(escrever ? stdout : stdin, BIO_NOCLOSE | texto));
    if (!bio) {
      EscreverTextoErrosOpenSSL("Can't open %s for %s, %s\n", escrever ? "stdout" : "stdin",
                                escrever ? "writing" : "reading", TextoErroSistema(ENOMEM).c_str());
    }
    return bio;
  }
  DescritorArquivo arquivo;
  int erro = 0;
  if (escrever) {
    // An existing file loses its content here but keeps its permissions; 0644, reduced by the
    // umask, applies to a new file. O_NOFOLLOW makes the open fail when the last part of the path
    // is a symbolic link.
    arquivo = DescritorArquivo(
        open(nome, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kModoArquivoSaida));
    if (!arquivo.Valido()) erro = errno;
  } else {
    erro = AbrirArquivoRegular(nome, arquivo);
  }
  BioPtr bio;
  if (erro == 0) {
    bio.reset(BIO_new_fd(arquivo.Fd(), BIO_CLOSE));
    if (bio) {
      // From here the BIO closes the descriptor, so arquivo has to give it up, or it would be
      // closed twice. If no BIO was made, arquivo still owns it.
      arquivo.Liberar();
    } else {
      erro = ENOMEM;
    }
  }
  if (!bio) {
    EscreverTextoErrosOpenSSL("Can't open %s for %s, %s\n", nome, escrever ? "writing" : "reading",
                              TextoErroSistema(erro).c_str());
  }
  return bio;
}

// ---- Passwords ----

int CallbackSenha(char* buffer, int tamanho, int /*gravar*/, void* dados) {
  const auto* d = static_cast<const DadosSenha*>(dados);
  // -1 means that there is no password; an empty password is a valid answer and returns 0.
  if (d == nullptr || d->senha == nullptr || buffer == nullptr || tamanho <= 0) return -1;
  // One byte is kept for the terminator: with tamanho 5, "segredo" is copied as "segr" and 4 is
  // returned.
  std::size_t n = std::min(std::strlen(d->senha), static_cast<std::size_t>(tamanho - 1));
  std::memcpy(buffer, d->senha, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

bool ObterSenhaOpenSSL(const char* fonte, std::optional<std::string>& senha) {
  // Cleared first, so a failure never leaves the caller with an earlier password.
  senha.reset();
  if (fonte == nullptr) return true;
  std::string_view f(fonte);
  if (f.substr(0, 5) == "pass:") {
    // "pass:" with nothing after it gives an empty password, which differs from no password at
    // all.
    senha = std::string(f.substr(5));
    return true;
  }
  if (f.substr(0, 4) == "env:") {
    std::string nome(f.substr(4));
    const char* valor = std::getenv(nome.c_str());
    if (valor == nullptr) {
      EscreverTextoErrosOpenSSL("No environment variable %s\n", nome.c_str());
      return false;
    }
    // Copied, because a later change to the environment may invalidate getenv's pointer.
    senha = std::string(valor);
    return true;
  }
  std::string linha;
  if (f.substr(0, 5) == "file:") {
    std::string nome(f.substr(5));
    DescritorArquivo arquivo;
    int erro = AbrirArquivoRegular(nome, arquivo);
    if (erro != 0) {
      EscreverTextoErrosOpenSSL("Can't open %s for %s, %s\n", nome.c_str(), "reading",
                                TextoErroSistema(erro).c_str());
      return false;
    }
    if (!LerPrimeiraLinha(arquivo.Fd(), linha)) {
      EscreverTextoErrosOpenSSL("Error reading password from BIO\n");
      return false;
    }
    senha = std::move(linha);
    return true;
  }
  if (f == "stdin") {
    // Takes a single line, so whatever follows it on standard input is still there for the next
    // reader.
    if (!LerPrimeiraLinha(STDIN_FILENO, linha)) {
      EscreverTextoErrosOpenSSL("Error reading password from BIO\n");
      return false;
    }
    senha = std::move(linha);
    return true;
  }
  EscreverTextoErrosOpenSSL("Invalid password argument \"%s\"\n", fonte);
  return false;
}

UI_METHOD* MetodoInterfaceOpenSSL() {
  // Built once and kept for the life of the process, so callers must not destroy it. A failed
  // creation is remembered too: later calls return the same null.
  static UI_METHOD* metodo = [] {
    UI_METHOD* m = UI_create_method("OpenSSL application user interface");
    if (m != nullptr) {
      UI_method_set_opener(m, AbrirInterface);
      UI_method_set_writer(m, EscreverInterface);
      UI_method_set_reader(m, LerInterface);
      UI_method_set_closer(m, FecharInterface);
    }
    return m;
  }();
  return metodo;
}

// ---- Loading ----

X509Ptr LerPrimeiroCertificadoPEM(const std::string& arquivo) {
  DescritorArquivo fd;
  if (AbrirArquivoRegular(arquivo, fd) != 0) return nullptr;
  BioPtr bio(BIO_new_fd(fd.Fd(), BIO_CLOSE));
  if (!bio) return nullptr;
  fd.Liberar();
  // An empty DadosSenha makes CallbackSenha return -1. With a null callback the library would ask
  // on the console instead.
  DadosSenha nenhuma;
  X509Ptr certificado(PEM_read_bio_X509(bio.get(), nullptr, CallbackSenha, &nenhuma));
  // Finding no certificate is an ordinary result here, so its errors must not stay in the queue
  // for a later report.
  if (!certificado) ERR_clear_error();
  return certificado;
}

X509Ptr CarregarCertificadoOpenSSL(const char* arquivo, FormatoOpenSSL formato, const char* descricao,
                                   const char* senha) {
  X509Ptr certificado;
  BioPtr bio = AbrirArquivoOpenSSL(arquivo, 'r', formato);
  if (bio) {
    DadosSenha dados{senha, Descricao(descricao, "certificate")};
    switch (formato) {
      case FormatoOpenSSL::PEM:
        // The AUX reader also accepts "TRUSTED CERTIFICATE" blocks, unlike the one in
        // LerPrimeiroCertificadoPEM.
        certificado.reset(PEM_read_bio_X509_AUX(bio.get(), nullptr, CallbackSenha, &dados));
        break;
      case FormatoOpenSSL::DER:
        certificado.reset(d2i_X509_bio(bio.get(), nullptr));
        break;
      case FormatoOpenSSL::PKCS12: {
        std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12_bio(bio.get(), nullptr), PKCS12_free);
        EVP_PKEY* chave = nullptr;
        X509* x = nullptr;
        // Without a password the empty one is tried. A file may parse and still hold no
        // certificate; x is then null and the load ends in the failure message below.
        if (p12 && PKCS12_parse(p12.get(), senha != nullptr ? senha : "", &chave, &x, nullptr) == 1) {
          certificado.reset(x);
        }
        // PKCS12_parse hands over the private key as well; it is not wanted here and would leak.
        EVP_PKEY_free(chave);
        break;
      }
      default:
        EscreverTextoErrosOpenSSL("bad input format specified for %s\n", Descricao(descricao, "certificate"));
        break;
    }
  }
  if (!certificado) {
    EscreverTextoErrosOpenSSL("unable to load certificate\n");
    AcrescentarFilaErrosOpenSSL();
  }
  return certificado;
}

std::vector<X509Ptr> CarregarCertificadosOpenSSL(const char* arquivo, const char* /*descricao*/) {
  std::vector<X509Ptr> certificados;
  BioPtr bio = AbrirArquivoOpenSSL(arquivo, 'r', FormatoOpenSSL::PEM);
  if (bio) {
    DadosSenha nenhuma;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, CallbackSenha, &nenhuma);
    for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 != nullptr) {
        certificados.emplace_back(info->x509);
        // The vector owns the certificate now; clearing the field keeps X509_INFO_free from
        // releasing it a second time. Keys and CRLs from the file stay in infos and are freed with
        // it.
        info->x509 = nullptr;
      }
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  if (certificados.empty()) {
    EscreverTextoErrosOpenSSL("unable to load %s\n", "certificates");
    AcrescentarFilaErrosOpenSSL();
  }
  return certificados;
}

ChavePtr CarregarChavePrivadaOpenSSL(const char* arquivo, FormatoOpenSSL formato, const char* senha,
                                     ENGINE* motor, const char* descricao) {
  const char* nome = Descricao(descricao, "key");
  DadosSenha dados{senha, arquivo};
  ChavePtr chave;
  // AbrirArquivoOpenSSL would take a null name as standard input, so it is refused here; a key
  // from standard input has to be requested with "-".
  if (arquivo == nullptr && formato != FormatoOpenSSL::ENGINE) {
    EscreverTextoErrosOpenSSL("no keyfile specified\n");
  } else if (formato == FormatoOpenSSL::ENGINE) {
    if (motor == nullptr) {
      EscreverTextoErrosOpenSSL("no engine specified\n");
    } else {
      // For an engine, arquivo carries the key's id and no file is opened.
      chave.reset(CarregarChaveDoMotor(motor, arquivo, &dados));
      if (!chave) EscreverTextoErrosOpenSSL("cannot load %s from engine\n", nome);
    }
  } else if (BioPtr bio = AbrirArquivoOpenSSL(arquivo, 'r', formato)) {
    switch (formato) {
      case FormatoOpenSSL::PEM:
        chave.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, CallbackSenha, &dados));
        break;
      case FormatoOpenSSL::DER:
        chave.reset(d2i_PrivateKey_bio(bio.get(), nullptr));
        break;
      case FormatoOpenSSL::PKCS12: {
        std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12_bio(bio.get(), nullptr), PKCS12_free);
        EVP_PKEY* k = nullptr;
        X509* x = nullptr;
        if (p12 && PKCS12_parse(p12.get(), senha != nullptr ? senha : "", &k, &x, nullptr) == 1)
          chave.reset(k);
        // The certificate that came with the key is released whether or not the parse succeeded;
        // X509_free accepts null.
        X509_free(x);
        break;
      }
      case FormatoOpenSSL::MSBLOB:
        chave.reset(b2i_PrivateKey_bio(bio.get()));
        break;
      case FormatoOpenSSL::PVK:
        chave.reset(b2i_PVK_bio(bio.get(), CallbackSenha, &dados));
        break;
      default:
        EscreverTextoErrosOpenSSL("bad input format specified for key file\n");
        break;
    }
  }
  // Every branch above leaves chave null on failure, so a specific message, where there is one,
  // comes before this general one and the error queue.
  if (!chave) {
    EscreverTextoErrosOpenSSL("unable to load %s\n", nome);
    AcrescentarFilaErrosOpenSSL();
  }
  return chave;
}

// Repeating the call is harmless: the library runs each of these set-up options once per process,
// and the prompt method is a static.
void InicializarOpenSSL() {
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ENGINE_ALL_BUILTIN, nullptr);
  MetodoInterfaceOpenSSL();
}
