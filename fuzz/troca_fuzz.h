// One exchange of the transfer client fed from fuzz input, on a slot with no
// socket: the input holds the reads the server's bytes arrived in, each
// handed to the transport's analysis step as ReceberMsgRede does, until the
// exchange ends. The client's output is taken away after each read.
#pragma once

#include <cstdint>
#include <string_view>

#include "fuzz/ambiente_fuzz.h"

struct InicioTroca {
  std::uint8_t tipo_operacao = 0;  // the state the exchange is in
  int modo_dados = 1;              // lines, piece data or a SOCKS reply
  int tamanho_resposta_socks = 0;
  bool ok_senha3 = false;
  bool host_nome = false;  // the server given by name, not by dotted address
};

// The file sent ("A.zip", 25000 bytes, with its block digests) is in place
// and the folder otherwise empty before each exchange.
void ExecutarTrocaFuzz(const InicioTroca& inicio, std::string_view leituras);
