// DES in 64-bit cipher feedback mode under a key made from a text by DES's
// string-to-key routine: the cipher of a transfer file's data blocks. The
// algorithm has no other form than OpenSSL's deprecated DES calls, which stay
// inside cifra_des_cfb.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

inline constexpr std::size_t kTamBlocoDes = 8;
using BlocoDes = std::array<std::uint8_t, kTamBlocoDes>;

// The key DES_string_to_key makes of the text (odd parity set).
BlocoDes ChaveDesDeTexto(std::string_view texto);

// One cipher stream: the feedback register and its position run on from call
// to call, so pieces enciphered one after another equal the whole enciphered
// at once. The key schedule is wiped when the object goes.
class CifraDesCfb64 {
 public:
  CifraDesCfb64(const BlocoDes& chave, const BlocoDes& vetor_inicial);
  ~CifraDesCfb64();
  CifraDesCfb64(const CifraDesCfb64&) = delete;
  CifraDesCfb64& operator=(const CifraDesCfb64&) = delete;

  // entrada and saida may be one buffer.
  void Cifrar(const std::uint8_t* entrada, std::uint8_t* saida, std::size_t tamanho);
  void Decifrar(const std::uint8_t* entrada, std::uint8_t* saida, std::size_t tamanho);

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};
