// zuvreceipt: prints the text of a ".RCB" receipt, or of any other file of
// scrambled RegistroCripto records, one line per record.
#pragma once

#include <cstdio>

inline constexpr int kTamMsgRecibo = 400;      // messages of the record routines
inline constexpr int kTamBufferRecibo = 10000;  // one record's text

// "-e <file>" (letters "e:?"). 1 for the usage (no option, any other option,
// or no "-e"), when the file cannot be opened (nothing printed) and when a
// record cannot be read (the reader's message on erros, after the records
// read before it); 0 after the last record.
int ExecutarZuvReceipt(int argc, char* argv[], std::FILE* saida, std::FILE* erros);
