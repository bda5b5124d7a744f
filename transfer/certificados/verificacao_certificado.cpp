// Checks of a certificate file, its ICP-Brasil fields and the CRL address list.
#include "transfer/certificados/verificacao_certificado.h"
