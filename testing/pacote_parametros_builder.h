// Builds received parameter packages for tests: "VERSAO;f1;f2;f3;x.y.z;size;"
// followed by the compress() output of the new parameter file, with the
// variants the installer must refuse.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct OpcoesPacoteParametros {
  std::string primeiro_campo = "VERSAO";
  std::string versao = "1.0.1";
  int campos = 6;                        // header fields; fewer: the header alone
  std::optional<long long> tamanho;      // the size field; default: the body's length
  bool danificar = false;                // flips bytes inside the stream
  std::size_t bytes_a_mais = 0;          // filler appended behind the stream
};

// The package's bytes for corpo (the new parameter file's bytes).
std::string MontarPacoteParametros(std::string_view corpo, const OpcoesPacoteParametros& opcoes = {});
