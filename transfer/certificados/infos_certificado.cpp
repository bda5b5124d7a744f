// The facts of the company's e-CNPJ certificate.
#include "transfer/certificados/infos_certificado.h"
