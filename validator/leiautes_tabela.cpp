// The DIMP file layout: 29 record types and their fields, constant data.
// Names are shown in messages and in the report exactly as written here.
#include "validator/leiautes.h"

namespace {
// Positions in this header record are a contract with the header file: kCampoCodFin0000,
// kCampoDtIni0000, kCampoDtFin0000 and kCampoMesVal0000 hold 2, 6, 7 and 9, so a field inserted or
// moved here means changing them too. As in the other field arrays, Indice equals the element's
// position and element 0 is the four-digit record code.
constexpr DescricaoCampo kCampos0000[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 0000"},
    {1, CAMPO_NUMERICO, 2, 0, 'S', "COD_VER - Código da versão do leiaute"},
    {2, CAMPO_NUMERICO, 1, 0, 'S', "COD_FIN - Código da finalidade do arquivo"},
    {3, CAMPO_UF, 2, 0, 'S', "UF_FISCO - Sigla da UF do Fisco"},
    {4, CAMPO_CNPJ, 14, 0, 'S', "CNPJ do informante"},
    {5, CAMPO_TEXTO, 255, 0, 'S', "NOME - Nome Empresarial"},
    {6, CAMPO_DATA, 8, 0, 'S', "DT_INI - Data do início do período referente as informações prestadas"},
    {7, CAMPO_DATA, 8, 0, 'S', "DT_FIN - Data do fim do período referente as informações prestadas"},
    {8, CAMPO_NUMERICO, 1, 0, 'S', "TP_AMB - Tipo de ambiente: 1 produção, 2 homologação"},
    {9, CAMPO_MES_VALIDACAO, 6, 0, 'S', "MES_VAL - Ano e Mês de validação do arquivo"},
};
// IND_MOV has the same position, kind and size in 0001, 1001 and 9001, so code that reads field 1
// of one of them can read it in the other two.
constexpr DescricaoCampo kCampos0001[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 0001"},
    {1, CAMPO_NUMERICO, 1, 0, 'S', "IND_MOV - Indicador de movimento"},
};
// The CNPJ may hold letters as well as digits, so its text must not be turned into an integer.
// TP_REL and INFO_SELLER get a kind and a size here, but their accepted codes cannot be stated:
// DescricaoCampo has no member for them.
constexpr DescricaoCampo kCampos0002[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 0002"},
    {1, CAMPO_CNPJ, 14, 0, 'S', "LIQ_TERC - CNPJ do liquidante"},
    {2, CAMPO_NUMERICO, 1, 0, 'S', "TP_REL - Liquidante pertence ao mesmo grupo comercial ou conglomerado"},
    {3, CAMPO_NUMERICO, 1, 0, 'S', "INFO_SELLER - O CNPJ informado é o real beneficiário do pagamento "},
};
// CEP, municipality and UF stand side by side in that order, here at 3, 4 and 5. The same trio
// recurs in 0100, 0209, 0300 and 0600 at other positions, so an index taken from this record does
// not fit those.
constexpr DescricaoCampo kCampos0005[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 0005"},
    {1, CAMPO_TEXTO, 255, 0, 'S', "FANT - Nome Fantasia"},
    {2, CAMPO_TEXTO, 255, 0, 'S', "END - Endereço completo"},
    {3, CAMPO_CEP, 8, 0, 'S', "CEP"},
    {4, CAMPO_MUNICIPIO, 7, 0, 'S', "COD_MUN - Códido IBGE do Município"},
    {5, CAMPO_UF, 2, 0, 'S', "UF - Sigla da Unidade da Federação"},
    {6, CAMPO_TEXTO, 255, 0, 'S', "NOME_RESP - Nome da pessoa responsável para contato"},
    {7, CAMPO_NUMERICO, 20, 0, 'S', "FONE - Número de telefone para contato"},
    {8, CAMPO_EMAIL, 255, 0, 'S', "e-mail oficial"},
};
// The phone is a digits-only field of up to 20 characters. Twenty digits can exceed a 64-bit
// integer, so it has to be handled as text.
constexpr DescricaoCampo kCampos0006[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 0006"},
    {1, CAMPO_TEXTO, 255, 0, 'S', "NOME_TEC - Nome do responsável técnico para contato"},
    {2, CAMPO_NUMERICO, 20, 0, 'S', "FONE - Número de telefone para contato"},
    {3, CAMPO_EMAIL, 255, 0, 'S', "EMAIL - e-mail para atendimento de solicitações"},
};
// CNPJ and CPF carry 'E', the exclusive group, because neither can be called required or optional
// without looking at the other; no other record uses that mark. The contact's name and e-mail may
// be empty, while the phone between them may not.
constexpr DescricaoCampo kCampos0100[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 0100"},
    {1, CAMPO_TEXTO, 255, 0, 'S', "COD_CLIENTE - Código do cliente"},
    {2, CAMPO_CNPJ, 14, 0, 'E', "CNPJ do Estabelecimento ou Importador"},
    {3, CAMPO_CPF, 11, 0, 'E', "CPF do Beneficiário ou Importador"},
    {4, CAMPO_TEXTO, 255, 0, 'S', "N_FANT - Nome fantasia ou do usuário"},
    {5, CAMPO_TEXTO, 255, 0, 'S', "END - Endereço do estabelecimento ou usuário"},
    {6, CAMPO_CEP, 8, 0, 'S', "CEP do estabelecimento ou usuário"},
    {7, CAMPO_MUNICIPIO, 7, 0, 'S', "COD_MUN - Código IBGE do município"},
    {8, CAMPO_UF, 2, 0, 'S', "UF - Sigla da Unidade da Federação"},
    {9, CAMPO_TEXTO, 255, 0, 'N', "NOME_RESP - Nome de contato ou responsável"},
    {10, CAMPO_NUMERICO, 20, 0, 'S', "FONE_CONT - Telefone do contato ou responsável"},
    {11, CAMPO_EMAIL, 255, 0, 'N', "EMAIL_CONT - e-mail do contato ou responsável"},
    {12, CAMPO_DATA, 8, 0, 'S', "DT_CREDEN - Data do credenciamento do Beneficiário"},
    {13, CAMPO_NUMERICO, 1, 0, 'S', "IND_SUB - Indicador de operação de intermediação"},
};
// Quantity comes before value here and in 0109, while 1100, 1110 and 1500 put the value first, so
// no common pair of indices reads them all. Decimais 2 lets VALOR carry a ',' before two digits,
// as in "1234,56".
constexpr DescricaoCampo kCampos0105[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 0105"},
    {1, CAMPO_CNPJ, 14, 0, 'S', "CNPJ da VAN"},
    {2, CAMPO_TEXTO, 255, 0, 'S', "NOME - Nome comercial da VAN"},
    {3, CAMPO_NUMERICO, 10, 0, 'S', "QTD - Quantidade de transações do cliente"},
    {4, CAMPO_NUMERICO, 18, 2, 'S', "VALOR - Valor total das transações capturadas no beneficiário"},
};
// The same pair as in 0105, one position earlier because there is no name field: QTD is 2 and
// VALOR 3, against 3 and 4 there. Ten digits reach 9999999999, more than 32 bits can hold.
constexpr DescricaoCampo kCampos0109[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 0109"},
    {1, CAMPO_CNPJ, 14, 0, 'S', "CNPJ do provedor de serviços"},
    {2, CAMPO_NUMERICO, 10, 0, 'S', "QTD - Quantidade total de transações"},
    {3, CAMPO_NUMERICO, 18, 2, 'S', "VALOR - Valor total das transações"},
};
// COD_MCAPT has the same kind and size in 1110, 1200, 1500 and 1600, so a new limit here belongs
// there too. The last three fields are optional but still count towards the eight in the record's
// row.
constexpr DescricaoCampo kCampos0200[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 0200"},
    {1, CAMPO_TEXTO, 255, 0, 'S', "COD_MCAPT - Código do Meio de Captura"},
    {2, CAMPO_TEXTO, 255, 0, 'S', "NUM_LOG - Número Lógico do Meio de Captura"},
    {3, CAMPO_NUMERICO, 1, 0, 'S', "TIPO_TECN - Tipo de tecnologia"},
    {4, CAMPO_NUMERICO, 1, 0, 'S', "TERM_PROP - Tipo de terminal: 0 - próprio, 1 - de terceiro"},
    {5, CAMPO_TEXTO, 255, 0, 'N', "MARCA - Marca"},
    {6, CAMPO_NUMERICO, 1, 0, 'N', "SMARTPOS - SmartPOS"},
    {7, CAMPO_CNPJ, 14, 0, 'N', "CNPJ da instituição"},
};
// COD_CLIENTE is text here and in 0100, 1100, 1200, 1500 and 1600: "007" and "7" are different
// codes, and a conversion to a number would merge them.
constexpr DescricaoCampo kCampos0201[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 0201"},
    {1, CAMPO_TEXTO, 255, 0, 'S', "COD_CLIENTE - Código do Cliente"},
};
// Contact name, phone and e-mail are 'N' here and in 0300, whereas 0600 marks the same three 'S';
// a check shared by these records has to take the mark from the array.
constexpr DescricaoCampo kCampos0209[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 0209"},
    {1, CAMPO_CNPJ, 14, 0, 'S', "CNPJ da instituição White-Label"},
    {2, CAMPO_TEXTO, 255, 0, 'S', "NOME - Nome Empresarial"},
    {3, CAMPO_TEXTO, 255, 0, 'S', "END - Endereço completo"},
    {4, CAMPO_CEP, 8, 0, 'S', "CEP da instituição White-Label"},
    {5, CAMPO_MUNICIPIO, 7, 0, 'S', "COD_MUN - Código IBGE do Município"},
    {6, CAMPO_UF, 2, 0, 'S', "UF - Sigla da Unidade da Federação"},
    {7, CAMPO_TEXTO, 255, 0, 'N', "NOME_RESP - Nome da pessoa para contato"},
    {8, CAMPO_NUMERICO, 20, 0, 'N', "FONE_CONT - Telefone para contato"},
    {9, CAMPO_EMAIL, 255, 0, 'N', "EMAIL_CONT - e-mail do contato"},
};
// From the CNPJ on, the fields repeat those of 0209 one position later, since COD_IP_PAR takes
// position 1: the CEP is 5 here and 4 there. COD_IP_PAR is required in this record but optional in
// 1100, 1200, 1500 and 1600.
constexpr DescricaoCampo kCampos0300[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 0300"},
    {1, CAMPO_TEXTO, 255, 0, 'S', "COD_IP_PAR - Código de identificação da Instituição de Pagamento Parceira"},
    {2, CAMPO_CNPJ, 14, 0, 'S', "CNPJ da instituição parceira"},
    {3, CAMPO_TEXTO, 255, 0, 'S', "NOME - Nome Empresarial"},
    {4, CAMPO_TEXTO, 255, 0, 'S', "END - Endereço completo"},
    {5, CAMPO_CEP, 8, 0, 'S', "CEP da instituição parceira"},
    {6, CAMPO_MUNICIPIO, 7, 0, 'S', "COD_MUN - Código IBGE do Município"},
    {7, CAMPO_UF, 2, 0, 'S', "UF - Sigla da Unidade da Federação"},
    {8, CAMPO_TEXTO, 255, 0, 'N', "NOME_RESP - Nome da pessoa para contato"},
    {9, CAMPO_NUMERICO, 20, 0, 'N', "FONE_CONT - Telefone para contato"},
    {10, CAMPO_EMAIL, 255, 0, 'N', "EMAIL_CONT - e-mail do contato"},
};
// The start date is 'S' and the cancellation date 'N', so code that compares the two must first
// see whether field 13 is filled.
constexpr DescricaoCampo kCampos0600[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 0600"},
    {1, CAMPO_NUMERICO, 1, 0, 'S', "TP_AUTORIZ - Tipo de registro de autorização"},
    {2, CAMPO_CNPJ, 14, 0, 'S', "CNPJ da instituição autorizada"},
    {3, CAMPO_NUMERICO, 1, 0, 'S', "TP_TRANSAC - Existirão transações comverciais"},
    {4, CAMPO_TEXTO, 255, 0, 'S', "FANT - Nome fantasia da instituição autorizada"},
    {5, CAMPO_TEXTO, 255, 0, 'S', "END - Endereço completo"},
    {6, CAMPO_CEP, 8, 0, 'S', "CEP"},
    {7, CAMPO_MUNICIPIO, 7, 0, 'S', "COD_MUN - Código IBGE do Município"},
    {8, CAMPO_UF, 2, 0, 'S', "UF - Sigla da Unidade da Federação"},
    {9, CAMPO_TEXTO, 255, 0, 'S', "NOME_RESP - Nome da pessoa para contato"},
    {10, CAMPO_NUMERICO, 20, 0, 'S', "FONE_CONT - Telefone para contato"},
    {11, CAMPO_EMAIL, 255, 0, 'S', "EMAIL_CONT - e-mail do contato"},
    {12, CAMPO_DATA, 8, 0, 'S', "DT_INI_AUT - Data de habilitação da instituição autorizada"},
    {13, CAMPO_DATA, 8, 0, 'N', "DT_FIM_AUT - Data de cancelamento da habilitação da instituição autorizada"},
};
// ID_PROC is text of up to 255 characters, so letters and separators are admitted and no digit
// check applies.
constexpr DescricaoCampo kCampos0700[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 0700"},
    {1, CAMPO_TEXTO, 255, 0, 'S', "ID_PROC - Identificação do Processo Administrativo"},
};
// A 12-digit count reaches 999999999999, so whatever compares it with the lines read needs 64
// bits.
constexpr DescricaoCampo kCampos0990[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 0990"},
    {1, CAMPO_NUMERICO, 12, 0, 'S', "QTD_LIN_0 - Quantidade total de linhas do bloco 0"},
};
// This record sits in row 15, which cannot be worked out from its number 1001; the way from code
// to row is IndiceRegistro at run time or LinhaRegistro when compiling.
constexpr DescricaoCampo kCampos1001[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 1001"},
    {1, CAMPO_NUMERICO, 1, 0, 'S', "IND_MOV - Indicador de movimento"},
};
// The period's dates are at 5 and 6 here, against 6 and 7 in 0000, so the header's index constants
// must not be used on this record.
constexpr DescricaoCampo kCampos1100[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 1100"},
    {1, CAMPO_TEXTO, 255, 0, 'N', "COD_IP_PAR - Código de identificação da Instituição de Pagamento Parceira"},
    {2, CAMPO_TEXTO, 255, 0, 'S', "COD_CLIENTE - Código de identificação do Cliente"},
    {3, CAMPO_NUMERICO, 1, 0, 'S', "IND_COMEX - Indicador de transação de pagamento ao exterior"},
    {4, CAMPO_NUMERICO, 1, 0, 'S', "IND_EXTEMP - Indicador de informação extemporânea"},
    {5, CAMPO_DATA, 8, 0, 'S', "DT_INI - Data inicial das informações para este CNPJ/CPF"},
    {6, CAMPO_DATA, 8, 0, 'S', "DT_FIN - Data final das informações para este CNPJ/CPF"},
    {7, CAMPO_NUMERICO, 18, 2, 'S', "VALOR - Valor total das operações"},
    {8, CAMPO_NUMERICO, 10, 0, 'S', "QTD - Quantidade de operações"},
};
// This record has no client code of its own. Its Nivel is 3, one below 1100, which carries
// COD_CLIENTE in field 2.
constexpr DescricaoCampo kCampos1110[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 1110"},
    {1, CAMPO_TEXTO, 255, 0, 'S', "COD_MCAPT - Código do meio de captura"},
    {2, CAMPO_DATA, 8, 0, 'S', "DT_OP - Data da operação"},
    {3, CAMPO_NUMERICO, 18, 2, 'S', "VALOR - Valor total diário das operações realizadas na data"},
    {4, CAMPO_NUMERICO, 10, 0, 'S', "QTD - Quantidade total diária de operações realizadas na data"},
    {5, CAMPO_CNPJ, 14, 0, 'N', "CNPJ_LIQ - da instituição que efetuou o pagamento ao vendedor ou prestador de serviço"},
};
// HORA gives only the time as hhmmss, such as "134502"; the day is not in this record but in DT_OP
// of 1110, one level up. NSU may be empty, so it cannot serve alone as a key, while COD_AUT and
// ID_TRANSAC are required.
constexpr DescricaoCampo kCampos1115[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 1115"},
    {1, CAMPO_TEXTO, 255, 0, 'N', "NSU - Número sequencial único"},
    {2, CAMPO_TEXTO, 255, 0, 'S', "COD_AUT - Identificação do código de identificação da autorização"},
    {3, CAMPO_TEXTO, 255, 0, 'S', "ID_TRANSAC - Identificação da transação de pagamento"},
    {4, CAMPO_NUMERICO, 1, 0, 'S', "IND_SPLIT - Indicador de operação splitada"},
    {5, CAMPO_NUMERICO, 2, 0, 'N', "BANDEIRA - Bandeira do Cartão do Cliente"},
    {6, CAMPO_HORA, 6, 0, 'S', "HORA - Hora da transação"},
    {7, CAMPO_NUMERICO, 18, 2, 'S', "VALOR - Valor da operação"},
    {8, CAMPO_NUMERICO, 2, 0, 'S', "NAT_OPER - Natureza da operação"},
    {9, CAMPO_TEXTO, 255, 0, 'N', "GEO - Georeferenciamento"},
    {10, CAMPO_NUMERICO, 1, 0, 'N', "IND_NAT_JUR - Natureza Jurídica da Origem da Operação"},
    {11, CAMPO_NUMERICO, 1, 0, 'N', "IND_TP_PIX - Indicador de tipo de PIX"},
};
// The three keys, at 2, 6 and 7, have 44 digits, far beyond any built-in integer, and stay text.
// They and the recipient's CNPJ, CPF and ID_DEST are all 'N': a mark speaks for one field, so a
// rule that ties several of them together cannot be expressed in this array.
constexpr DescricaoCampo kCampos1120[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 1120"},
    {1, CAMPO_UF, 2, 0, 'S', "UF_DEST - UF para qual foi destinada a transação comercial ou prestação de serviço"},
    {2, CAMPO_CHAVE, 44, 0, 'N', "CHAVE_NF - Chave da NFe ou NFCe"},
    {3, CAMPO_CNPJ, 14, 0, 'N', "CNPJ_DEST - CNPJ do destinatário da transação"},
    {4, CAMPO_CPF, 11, 0, 'N', "CPF_DEST - CPF do destinatário da transação"},
    {5, CAMPO_TEXTO, 255, 0, 'N', "ID_DEST - Identificação de destinatários sem cadastro de CPF ou CNPJ"},
    {6, CAMPO_CHAVE, 44, 0, 'N', "CHAVE_NFSE - Chave da NFS-e"},
    {7, CAMPO_CHAVE, 44, 0, 'N', "CHAVE_DCE - Chave da DC-e"},
    {8, CAMPO_UF, 2, 0, 'N', "UF da saída da mercadoria ou prestação do serviço"},
    {9, CAMPO_CNPJ, 14, 0, 'N', "CNPJ de quem promoveu a saída da mercadoria ou prestação de serviço"},
    {10, CAMPO_TEXTO, 255, 0, 'S', "ID_PEDIDO - Identificador do pedido"},
    {11, CAMPO_CPF, 11, 0, 'N', "CPF_ORIGEM -  CPF que promoveu a saída física da mercadoria ao destinatário"},
    {12, CAMPO_TEXTO, 255, 0, 'S', "ID_SELLER - código de identificação do seller"},
    {13, CAMPO_MUNICIPIO, 7, 0, 'S', "COD_MUN - Códido IBGE do Município"},
};
// With 15 fields this is the longest record and equals kMaxCamposRegistro; a sixteenth field means
// raising that constant. NSU, COD_AUT and ID_TRANSAC are at 4, 5 and 6, three places later than in
// 1115. VL_ORIG and VL_CANC have identical formats, so a mix-up of indices 10 and 11 would not
// show as a format error.
constexpr DescricaoCampo kCampos1200[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 1200"},
    {1, CAMPO_TEXTO, 255, 0, 'N', "COD_IP_PAR - Código de identificação da Instituição de Pagamento Parceira"},
    {2, CAMPO_TEXTO, 255, 0, 'S', "COD_CLIENTE - Código do cliente"},
    {3, CAMPO_TEXTO, 255, 0, 'S', "COD_MCAPT - Código do Meio de Captura"},
    {4, CAMPO_TEXTO, 255, 0, 'N', "NSU - Número sequencial único da transação original"},
    {5, CAMPO_TEXTO, 255, 0, 'S', "COD_AUT - Identificação do código de autorização da transação original"},
    {6, CAMPO_TEXTO, 255, 0, 'S', "ID_TRANSAC - Identificação da transação de pagamento original"},
    {7, CAMPO_DATA, 8, 0, 'S', "DT_OP - Data da transação original"},
    {8, CAMPO_DATA, 8, 0, 'S', "DT_CANC - Data do cancelamento"},
    {9, CAMPO_NUMERICO, 1, 0, 'S', "TIPO_CANC - Tipo de cancelamento"},
    {10, CAMPO_NUMERICO, 18, 2, 'S', "VL_ORIG - Valor original total"},
    {11, CAMPO_NUMERICO, 18, 2, 'S', "VL_CANC - Valor cancelado"},
    {12, CAMPO_NUMERICO, 2, 0, 'S', "NAT_OPER - Natureza da operação"},
    {13, CAMPO_NUMERICO, 1, 0, 'N', "IND_NAT_JUR - Natureza Jurídica da Origem da Operação"},
    {14, CAMPO_NUMERICO, 1, 0, 'N', "IND_TP_PIX - Indicador de tipo de PIX"},
};
// Fields 1 to 5 match 1120 in position, kind, size and mark, but the match ends there: ID_PEDIDO
// is 6 here and 10 in 1120, where 6 is CHAVE_NFSE.
constexpr DescricaoCampo kCampos1220[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 1220"},
    {1, CAMPO_UF, 2, 0, 'S', "UF_DEST - UF para qual foi destinada a transação comercial ou de prestação de serviço"},
    {2, CAMPO_CHAVE, 44, 0, 'N', "CHAVE_NF - Chave da NFe ou NFCe"},
    {3, CAMPO_CNPJ, 14, 0, 'N', "CNPJ_DEST - CNPJ do destinatário da transação"},
    {4, CAMPO_CPF, 11, 0, 'N', "CPF_DEST - CPF do destinatário da transação"},
    {5, CAMPO_TEXTO, 255, 0, 'N', "ID_DEST - Identificação do destinatário sem cadastro de CPF ou CNPJ"},
    {6, CAMPO_TEXTO, 255, 0, 'S', "ID_PEDIDO - Identificação do pedido"},
};
// PERIODO is a month as AAAAMM, such as "202403", not a day, so it cannot be compared directly
// with an eight-digit date. The record brings its own client and capture codes, which in 1100 and
// 1110 are split over two levels.
constexpr DescricaoCampo kCampos1500[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 1500"},
    {1, CAMPO_TEXTO, 255, 0, 'N', "COD_IP_PAR - Código de identificação da Instituição de Pagamento Parceira"},
    {2, CAMPO_TEXTO, 255, 0, 'S', "COD_CLIENTE - Código de identificação do Cliente"},
    {3, CAMPO_NUMERICO, 1, 0, 'S', "IND_COMEX - Indicador de transação de pagamento ao exterior"},
    {4, CAMPO_NUMERICO, 1, 0, 'S', "IND_EXTEMP - Indicador de informação extemporânea"},
    {5, CAMPO_PERIODO, 6, 0, 'S', "PERIODO - Período das informações consolidadas"},
    {6, CAMPO_NUMERICO, 18, 2, 'S', "VALOR - Valor total das operações"},
    {7, CAMPO_NUMERICO, 10, 0, 'S', "QTD - Quantidade de operações"},
    {8, CAMPO_TEXTO, 255, 0, 'S', "COD_MCAPT - Código de identificação do meio de captura"},
    {9, CAMPO_NUMERICO, 2, 0, 'S', "NAT_OPER - Natureza da operação"},
    {10, CAMPO_NUMERICO, 1, 0, 'N', "IND_NAT_JUR - Natureza Jurídica da Origem da Operação"},
    {11, CAMPO_NUMERICO, 1, 0, 'N', "IND_TP_PIX - Indicador de tipo de PIX"},
};
// Much the same data as 1500 in another order: the value is 4 and the quantity 7, with NAT_OPER
// and COD_MCAPT between them, so the indices of 1500 cannot be reused.
constexpr DescricaoCampo kCampos1600[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 1600"},
    {1, CAMPO_TEXTO, 255, 0, 'N', "COD_IP_PAR - Código de identificação da Instituição de Pagamento Parceira"},
    {2, CAMPO_TEXTO, 255, 0, 'S', "COD_CLIENTE - Código do cliente"},
    {3, CAMPO_PERIODO, 6, 0, 'S', "PERIODO - Período das transações consolidadas"},
    {4, CAMPO_NUMERICO, 18, 2, 'S', "VL_CANC - Valor cancelado das operações"},
    {5, CAMPO_NUMERICO, 2, 0, 'S', "NAT_OPER - Natureza da operação"},
    {6, CAMPO_TEXTO, 255, 0, 'S', "COD_MCAPT - Código do Meio de Captura"},
    {7, CAMPO_NUMERICO, 10, 0, 'S', "QTD - Quantidade de operações"},
    {8, CAMPO_NUMERICO, 1, 0, 'N', "IND_NAT_JUR - Natureza Jurídica da Origem da Operação"},
    {9, CAMPO_NUMERICO, 1, 0, 'N', "IND_TP_PIX - Indicador de tipo de PIX"},
};
// QTD_LIN_1 is field 1, as are the line counts of 0990, 9990 and 9999, so one routine can read all
// four.
constexpr DescricaoCampo kCampos1990[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 1990"},
    {1, CAMPO_NUMERICO, 12, 0, 'S', "QTD_LIN_1 - Quantidade total de linhas do bloco 1"},
};
// Kept apart from the arrays of 0001 and 1001 although the format is equal, because the Nome of
// element 0 names the record.
constexpr DescricaoCampo kCampos9001[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 9001"},
    {1, CAMPO_NUMERICO, 1, 0, 'S', "IND_MOV - Indicador de movimento"},
};
// REG_BLC names a record by its full code, leading zeros included: IndiceRegistro accepts "0100"
// but gives -1 for "100". The limit 0 on QTD_REG_BLC means no limit, not an empty field, so a size
// check has to test for 0 first.
constexpr DescricaoCampo kCampos9900[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 9900"},
    {1, CAMPO_NUMERICO, 4, 0, 'S', "REG_BLC - Registro que será totalizado no próximo campo"},
    {2, CAMPO_NUMERICO, 0, 0, 'S', "QTD_REG_BLC - Total de registros do tipo informado no campo anterior"},
};
// Differs from 0990 and 1990 in the Nome texts alone, so a changed kind or size belongs in all
// three.
constexpr DescricaoCampo kCampos9990[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 9990"},
    {1, CAMPO_NUMERICO, 12, 0, 'S', "QTD_LIN_9 - Quantidade total de linhas do bloco 9"},
};
// Counts the whole file rather than one block, with the same 12-digit limit as the block counts.
constexpr DescricaoCampo kCampos9999[] = {
    {0, CAMPO_NUMERICO, 4, 0, 'S', "Tipo 9999"},
    {1, CAMPO_NUMERICO, 12, 0, 'S', "QTD_LIN - Quantidade total de linhas do arquivo digital"},
};

}  // namespace

// The header's extern declaration gives this constexpr array external linkage; without the include
// it would be local to this unit. Row order matters, since indices such as kLinha0000 and the
// result of LinhaRegistro are used on it. The number before each pointer must equal the length of
// that array, because the pointer carries none: 0000 has fields 0 to 9, hence 10.
constexpr std::array<DescricaoRegistro, kQtdRegistros> kDescricaoRegistros = {{
    {"0000", 'S', 0, "1", 10, kCampos0000},
    {"0001", 'S', 1, "1", 2, kCampos0001},
    {"0002", ' ', 1, "V", 4, kCampos0002},
    {"0005", 'S', 2, "1", 9, kCampos0005},
    {"0006", ' ', 2, "1:N", 4, kCampos0006},
    {"0100", ' ', 2, "V", 14, kCampos0100},
    {"0105", ' ', 3, "1:N", 5, kCampos0105},
    {"0109", ' ', 3, "1:N", 4, kCampos0109},
    {"0200", ' ', 2, "V", 8, kCampos0200},
    {"0201", ' ', 2, "1:N", 2, kCampos0201},
    {"0209", ' ', 3, "1:N", 10, kCampos0209},
    {"0300", ' ', 2, "V", 11, kCampos0300},
    {"0600", ' ', 2, "V", 14, kCampos0600},
    {"0700", ' ', 2, "V", 2, kCampos0700},
    {"0990", 'S', 1, "1", 2, kCampos0990},
    {"1001", 'S', 1, "1", 2, kCampos1001},
    {"1100", ' ', 2, "V", 9, kCampos1100},
    {"1110", ' ', 3, "1:N", 6, kCampos1110},
    {"1115", ' ', 4, "1:N", 12, kCampos1115},
    {"1120", ' ', 4, "1:1", 14, kCampos1120},
    {"1200", ' ', 2, "V", 15, kCampos1200},
    {"1220", ' ', 2, "1:1", 7, kCampos1220},
    {"1500", ' ', 2, "V", 12, kCampos1500},
    {"1600", ' ', 2, "V", 10, kCampos1600},
    {"1990", 'S', 1, "1", 2, kCampos1990},
    {"9001", 'S', 1, "1", 2, kCampos9001},
    {"9900", 'S', 2, "V", 3, kCampos9900},
    {"9990", 'S', 1, "1", 2, kCampos9990},
    {"9999", 'S', 0, "1", 2, kCampos9999},
}};

namespace {
// Runs while compiling, which is possible because both tables are constexpr here. It walks the two
// lists in step and stops at the first row whose codes differ.
constexpr bool MesmosCodigos() {
  for (std::size_t i = 0; i < kCodigosRegistros.size(); ++i) {
    // The view on the left makes this a comparison of text, not of pointers. A row left out of
    // kDescricaoRegistros would have a null Codigo, which cannot be read in a constant expression,
    // so that stops the build as well.
    if (kCodigosRegistros[i] != kDescricaoRegistros[i].Codigo) return false;
  }
  return true;
}
// Keeps the header's list and the descriptions in step. If 1110 and 1115 were swapped in one of
// them, LinhaRegistro("1115") would still give 18 but reach the description of 1110. Codes alone
// are compared; a row's count and field pointer have to be matched by hand.
static_assert(MesmosCodigos(), "kCodigosRegistros lists the rows in table order");
}  // namespace
