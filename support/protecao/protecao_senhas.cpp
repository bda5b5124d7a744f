/*
 * Protects a password as text and recovers it, using two rounds of AES-256-CBC, each followed by
 * Base64. CifrarTextoAES puts marks around the password before the first round; DecifrarTextoAES
 * undoes the rounds in reverse and accepts the result only if both marks are present. Each round
 * gets its own context from PrepararChave, which derives the same key and IV from fixed constants.
 * Both public functions return 0 or -1, and saida is empty on failure.
 */
#include "support/protecao/protecao_senhas.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

#include "constantes_servidor.h"
#include "support/log.h"
#include "support/protecao/base64.h"

namespace {

constexpr int kTamChave = 32;
constexpr int kTamIV = 16;
// The rounds, digest, phrase and salt together determine the key and IV; changing one makes texts
// already protected unreadable.
constexpr int kRodadasDerivacao = 5;
// EVP_BytesToKey receives the salt without a length and reads eight bytes from it.
static_assert(zuv::constantes::SAL_PROTECAO_SENHAS.size() == 8, "the salt is 8 bytes");
static_assert(!zuv::constantes::FRASE_PROTECAO_SENHAS.empty());

struct LiberarContexto {
  void operator()(EVP_CIPHER_CTX* contexto) const { EVP_CIPHER_CTX_free(contexto); }
};
using Contexto = std::unique_ptr<EVP_CIPHER_CTX, LiberarContexto>;

// Key and IV, wiped when they go out of scope.
struct ChaveIV {
  // Sized for the largest key OpenSSL supports; AES-256 fills only the first 32 bytes.
  std::array<unsigned char, EVP_MAX_KEY_LENGTH> chave{};
  std::array<unsigned char, EVP_MAX_IV_LENGTH> iv{};
  ~ChaveIV() {
    OPENSSL_cleanse(chave.data(), chave.size());
    OPENSSL_cleanse(iv.data(), iv.size());
  }
};

// Derives key and IV and initialises a context for one direction; null on failure.
Contexto PrepararChave(bool cifrar) {
  const auto& frase = zuv::constantes::FRASE_PROTECAO_SENHAS;
  const auto& sal = zuv::constantes::SAL_PROTECAO_SENHAS;
  ChaveIV material;
  // Key and IV need 32 + 16 = 48 bytes. SHA-1 yields 20 at a time, so three chained digests are
  // made, the key taken first and the IV after it.
  const int tamanho = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), sal.data(), frase.data(),
                                     static_cast<int>(frase.size()), kRodadasDerivacao,
                                     material.chave.data(), material.iv.data());
  // EVP_BytesToKey returns 0 on error, so this one comparison also covers a failed derivation.
  if (tamanho != kTamChave) {
    GravarLog(0, "E#C6600: Key size is %d bits - should be 256 bits\n", tamanho * 8);
    return nullptr;
  }
  static_assert(kTamIV <= EVP_MAX_IV_LENGTH);
  Contexto contexto(EVP_CIPHER_CTX_new());
  if (!contexto) return nullptr;
  const int ok = cifrar ? EVP_EncryptInit_ex(contexto.get(), EVP_aes_256_cbc(), nullptr,
                                             material.chave.data(), material.iv.data())
                        : EVP_DecryptInit_ex(contexto.get(), EVP_aes_256_cbc(), nullptr,
                                             material.chave.data(), material.iv.data());
  if (ok != 1) return nullptr;
  // The context holds its own copy of the key and IV, so material can be wiped on return.
  return contexto;
}

const unsigned char* Bytes(std::string_view texto) {
  return reinterpret_cast<const unsigned char*>(texto.data());
}

bool Cifrar(EVP_CIPHER_CTX* contexto, std::string_view claro, std::string& cifrado) {
  // The null arguments keep the cipher, key and IV set by PrepararChave and start a new message.
  if (EVP_EncryptInit_ex(contexto, nullptr, nullptr, nullptr, nullptr) != 1) {
    GravarLog(0, "E#C6601: ERROR in EVP_EncryptInit_ex \n");
    return false;
  }
  // Padding adds 1 to 16 bytes: a 16-byte text becomes 32, with 16 written by the update and 16 by
  // the final call. The extra block leaves room for this.
  std::vector<unsigned char> saida(claro.size() + EVP_MAX_BLOCK_LENGTH);
  int n = 0;
  if (EVP_EncryptUpdate(contexto, saida.data(), &n, Bytes(claro), static_cast<int>(claro.size())) != 1) {
    GravarLog(0, "E#C6602: ERROR in EVP_EncryptUpdate \n");
    return false;
  }
  int final = 0;
  if (EVP_EncryptFinal_ex(contexto, saida.data() + n, &final) != 1) {
    GravarLog(0, "E#C6603: ERROR in EVP_EncryptFinal_ex \n");
    return false;
  }
  cifrado.assign(reinterpret_cast<const char*>(saida.data()), static_cast<std::size_t>(n + final));
  return true;
}

bool Decifrar(EVP_CIPHER_CTX* contexto, std::string_view cifrado, std::string& claro) {
  if (EVP_DecryptInit_ex(contexto, nullptr, nullptr, nullptr, nullptr) != 1) {
    GravarLog(0, "E#C6604: ERROR in EVP_DecryptInit_ex \n");
    return false;
  }
  std::vector<unsigned char> saida(cifrado.size() + EVP_MAX_BLOCK_LENGTH);
  int n = 0;
  if (EVP_DecryptUpdate(contexto, saida.data(), &n, Bytes(cifrado), static_cast<int>(cifrado.size())) != 1) {
    GravarLog(0, "E#C6605: ERROR in EVP_DecryptUpdate\n");
    return false;
  }
  int final = 0;
  // The final call checks the padding, so a wrong key or damaged text usually fails here. claro is
  // assigned only afterwards and keeps its old value on failure.
  if (EVP_DecryptFinal_ex(contexto, saida.data() + n, &final) != 1) {
    GravarLog(0, "E#C6606: ERROR in EVP_DecryptFinal_ex\n");
    return false;
  }
  claro.assign(reinterpret_cast<const char*>(saida.data()), static_cast<std::size_t>(n + final));
  OPENSSL_cleanse(saida.data(), saida.size());
  return true;
}

// A failed round leaves OpenSSL's error queue clean for the TLS code's texts.
int Falhar(std::string& saida) {
  ERR_clear_error();
  saida.clear();
  return -1;
}

}  // namespace

int CifrarTextoAES(std::string_view senha, std::string& saida) {
  saida.clear();
  // The size is counted in bytes, so an accented letter in UTF-8 takes more than one. No OpenSSL
  // call has been made yet, so Falhar is not needed.
  if (senha.size() > kTamMaximoSenha) {
    GravarLog(0, "E#C6611: Senha muito grande para ser protegida! (%d caracteres, máximo %d)\n",
              static_cast<int>(senha.size()), static_cast<int>(kTamMaximoSenha));
    return -1;
  }
  Contexto primeiro = PrepararChave(true);
  if (!primeiro) {
    GravarLog(0, "E#C6607: Couldn't initialize AES cipher\n");
    return Falhar(saida);
  }
  std::string envolvida;
  // Reserving first keeps the appends from moving the password to a new buffer and leaving a copy
  // behind, provided the bound covers the marks too.
  envolvida.reserve(kTamMaximoSenhaEnvolvida);
  envolvida.append(kMarcaInicialSenha).append(senha).append(kMarcaFinalSenha);
  std::string cifrado;
  const bool ok = Cifrar(primeiro.get(), envolvida, cifrado);
  // Wiped before ok is tested, so a failed round clears the password as well.
  OPENSSL_cleanse(envolvida.data(), envolvida.size());
  if (!ok) return Falhar(saida);
  const std::string texto = CodificarBase64(cifrado);

  Contexto segundo = PrepararChave(true);
  if (!segundo) {
    GravarLog(0, "E#C6608: Couldn't initialize AES cipher\n");
    return Falhar(saida);
  }
  // The second round encrypts the Base64 text of the first, not its raw bytes; decryption
  // therefore decodes Base64 before each round.
  if (!Cifrar(segundo.get(), texto, cifrado)) return Falhar(saida);
  saida = CodificarBase64(cifrado);
  return 0;
}

int DecifrarTextoAES(std::string_view protegido, std::string& intermediario, std::string& saida) {
  intermediario.clear();
  saida.clear();
  if (protegido.size() > kTamMaximoTextoProtegido) {
    GravarLog(0, "E#C6605: ERROR in EVP_DecryptUpdate\n");
    return -1;
  }
  const std::string cifrado = DecodificarBase64(protegido);
  // Covers an empty input as well as one without a complete group of four.
  if (cifrado.empty()) return -1;
  Contexto primeiro = PrepararChave(false);
  if (!primeiro) {
    GravarLog(0, "E#C6609: Couldn't initialize AES cipher\n");
    return Falhar(saida);
  }
  std::string claro;
  if (!Decifrar(primeiro.get(), cifrado, claro)) return Falhar(saida);
  // The first round's text is a C text: it ends at a zero byte.
  intermediario = claro.substr(0, claro.find('\0'));

  const std::string cifrado2 = DecodificarBase64(intermediario);
  if (cifrado2.empty()) return -1;
  Contexto segundo = PrepararChave(false);
  if (!segundo) {
    GravarLog(0, "E#C6610: Couldn't initialize AES cipher\n");
    return Falhar(saida);
  }
  std::string envolvida;
  if (!Decifrar(segundo.get(), cifrado2, envolvida)) return Falhar(saida);
  const std::size_t marcas = kMarcaInicialSenha.size() + kMarcaFinalSenha.size();
  const std::string_view texto(envolvida);
  // The length test must come first: in a shorter text the subtraction below could wrap around and
  // make substr throw. It also stops the two marks from overlapping. A text of exactly both marks
  // is valid and gives an empty password with result 0.
  const bool marcada = texto.size() >= marcas && texto.substr(0, kMarcaInicialSenha.size()) == kMarcaInicialSenha &&
                       texto.substr(texto.size() - kMarcaFinalSenha.size()) == kMarcaFinalSenha;
  if (marcada) {
    // texto is a view into envolvida, so the password must be copied out before the wipe below.
    saida.assign(texto.substr(kMarcaInicialSenha.size(), texto.size() - marcas));
  }
  OPENSSL_cleanse(envolvida.data(), envolvida.size());
  return marcada ? 0 : -1;
}
