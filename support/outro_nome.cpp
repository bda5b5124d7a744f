/*
 * Copies an otherName entry into plain C++ values, with its identifier in dotted form and its
 * octets when the type is textual.
 */
#include "support/outro_nome.h"

#include <openssl/objects.h>

namespace {

constexpr int kTamTextoOid = 128;

bool TipoTexto(int tipo) {
  switch (tipo) {
    case V_ASN1_OCTET_STRING:
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_NUMERICSTRING:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool LerOutroNome(const OTHERNAME* outro, OutroNomeLido& lido) {
  lido = OutroNomeLido{};
  if (outro == nullptr || outro->type_id == nullptr || outro->value == nullptr) return false;
  char oid[kTamTextoOid] = "";
  const int n = OBJ_obj2txt(oid, kTamTextoOid, outro->type_id, 1);
  // OBJ_obj2txt returns the full length needed, so 128 or more means the text was cut; the
  // identifier then stays empty.
  if (n > 0 && n < kTamTextoOid) lido.oid = oid;
  lido.tipo = outro->value->type;
  // This union member is a string only for the types TipoTexto accepts, so it is dereferenced
  // after that test.
  const ASN1_STRING* valor = outro->value->value.asn1_string;
  lido.texto = TipoTexto(lido.tipo) && valor != nullptr;
  if (lido.texto) {
    lido.valor.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(valor)),
                      static_cast<std::size_t>(ASN1_STRING_length(valor)));
  }
  return true;
}
