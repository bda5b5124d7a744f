// The line protocol of the transfer client over the transport: the handler
// of data modes 1 and 2 that assembles answer lines, acts on each by the
// slot's TipoOperacao and hands piece data to ReceberDados.
#pragma once

#include <string_view>

#include "transfer/transporte.h"

// For RegistrarTratadorProtocolo: -1 to go on, or the exchange's result.
// Bytes of an unfinished line go back to the input queue.
int TratarMensagemProtocolo(SlotConexao& slot, std::string_view dados);
