// libzuvmsgs.so, the message file of the system's event sources: its entries.
// The syslog destination (platform/eventos.h) loads the library from the
// program folder and formats each event through FormatarMensagemEvento.
#pragma once

#include "support/exportar.h"

// The text of message id (language 1033), or null when the table has none.
ZUV_EXPORTAR const char* ObterMensagemEvento(unsigned int id);

// Formats message id with its insertion strings (quantidade of them, %1 up)
// into saida: at most tamanho - 1 bytes and a zero byte (nothing with tamanho
// 0, when saida may be null). Gives the whole text's length, so a caller whose
// buffer was short asks again with length + 1; -1 for an id the table lacks
// or bad arguments.
ZUV_EXPORTAR int FormatarMensagemEvento(unsigned int id, const char* const* insercoes, int quantidade, char* saida,
                                        int tamanho);
