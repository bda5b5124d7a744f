// The checks on a request's head that keep other sites' pages from driving
// the service; the head itself is read by ServidorLocal (ReceberCliente,
// AnalisarEntrada, in leitura_pedido.cpp).
#pragma once

#include "local/conexao_cliente.h"

class ServidorLocal;

// A page on another site or another port must not drive the service (DNS
// rebinding, forged form posts): the head names this service as its host,
// carries no foreign origin and, for a script, is not a cross-site request.
// False when a refusal (403) was queued.
bool OrigemAceita(ServidorLocal& servidor, ConexaoCliente& conexao, bool cgi);
