// The TLS client handshake on a connected slot (blocking socket). 0 on
// success, else the exchange's result.
#pragma once

struct SlotConexao;

int Handshake(SlotConexao& slot);
