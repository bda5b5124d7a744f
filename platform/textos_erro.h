// Portuguese texts of the system error numbers: the "%s" that ends every
// message about a failed file, process or socket call.
//
// The numbers are the table's, not errno: platform/codigos_erro.h maps errno,
// socket errors and lookup results onto them first.
#pragma once

// Table entries: 0 to 93 and 101 to 255.
inline constexpr int kPrimeiroCodigoSemTexto = 94;
inline constexpr int kUltimoCodigoSemTexto = 100;
inline constexpr int kUltimoCodigoTabela = 255;
// Size of the per-thread buffer of the unknown-number text.
inline constexpr int kTamTextoErroDesconhecido = 100;

// The table's text for codigo, or "Erro %d - desconhecido!" built in a buffer
// of the calling thread, valid until that thread's next such call. Table texts
// are constant. Any thread may call.
const char* ObterTextoErro(int codigo);
