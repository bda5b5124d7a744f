// The driver's own test target: inputs that begin with a word fail in the
// ways a reader can, so the test of the driver sees each one caught and kept.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  if (texto.starts_with("ABORTA")) std::abort();
  if (texto.starts_with("LENTO")) sleep(30);
  if (texto.starts_with("TRANSBORDA")) {
    volatile int maior = 2147483647;
    volatile int soma = maior + static_cast<int>(tamanho);  // signed overflow: UBSan's report
    (void)soma;
  }
  if (texto.starts_with("ESTOURO") || tamanho > 64) {
    std::vector<char> v(tamanho);
    v.data()[tamanho] = 1;  // one past the end: the sanitizer's report
  }
  return 0;
}
