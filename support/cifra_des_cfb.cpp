#include "support/cifra_des_cfb.h"

// The only file that uses OpenSSL's deprecated DES interface: DES in 64-bit
// CFB mode and DES_string_to_key have no other form in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <climits>
#include <string>

struct CifraDesCfb64::Estado {
  DES_key_schedule agenda;
  DES_cblock registro;
  int posicao = 0;
};

BlocoDes ChaveDesDeTexto(std::string_view texto) {
  // The routine reads a C string: the text up to its first zero byte.
  const std::string c(texto.substr(0, texto.find('\0')));
  DES_cblock chave;
  DES_string_to_key(c.c_str(), &chave);
  BlocoDes resultado;
  for (std::size_t i = 0; i < kTamBlocoDes; ++i) resultado[i] = chave[i];
  OPENSSL_cleanse(chave, sizeof chave);
  return resultado;
}

CifraDesCfb64::CifraDesCfb64(const BlocoDes& chave, const BlocoDes& vetor_inicial)
    : estado_(std::make_unique<Estado>()) {
  DES_cblock bloco;
  for (std::size_t i = 0; i < kTamBlocoDes; ++i) {
    bloco[i] = chave[i];
    estado_->registro[i] = vetor_inicial[i];
  }
  DES_set_key_unchecked(&bloco, &estado_->agenda);
  OPENSSL_cleanse(bloco, sizeof bloco);
}

CifraDesCfb64::~CifraDesCfb64() { OPENSSL_cleanse(estado_.get(), sizeof(Estado)); }

namespace {

void Passar(DES_key_schedule& agenda, DES_cblock& registro, int& posicao, const std::uint8_t* entrada,
            std::uint8_t* saida, std::size_t tamanho, int sentido) {
  // DES_cfb64_encrypt takes a long count.
  while (tamanho > 0) {
    const std::size_t parte = tamanho > static_cast<std::size_t>(LONG_MAX) ? LONG_MAX : tamanho;
    DES_cfb64_encrypt(entrada, saida, static_cast<long>(parte), &agenda, &registro, &posicao, sentido);
    entrada += parte;
    saida += parte;
    tamanho -= parte;
  }
}

}  // namespace

void CifraDesCfb64::Cifrar(const std::uint8_t* entrada, std::uint8_t* saida, std::size_t tamanho) {
  Passar(estado_->agenda, estado_->registro, estado_->posicao, entrada, saida, tamanho, DES_ENCRYPT);
}

void CifraDesCfb64::Decifrar(const std::uint8_t* entrada, std::uint8_t* saida, std::size_t tamanho) {
  Passar(estado_->agenda, estado_->registro, estado_->posicao, entrada, saida, tamanho, DES_DECRYPT);
}
