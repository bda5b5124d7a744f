// The receipt texts of TEF, TEF-DIMP and TEF-PDF documents, whole, against
// texts written here; the additional information; data that must not move the
// layout; and the failures that leave nothing behind.
#include "transmitter/recibos/comprovante.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transmitter/recibos/tests/comprovante_ajuda.h"

namespace {

using recibos_teste::ComCRLF;
using recibos_teste::ComprovanteTeste;

// The expected texts print these instants in UTC hours, such as 01/03/2024 12:00:00 for this one,
// so the comparisons hold only where the receipt's local time is UTC.
constexpr std::int64_t k1Mar2024Meio = 1709294400;  // 01/03/2024 12:00:00 UTC
constexpr std::int64_t k1Jan2024 = 1704067200;       // 01/01/2024 00:00:00 UTC
constexpr std::int64_t k1Jan2024Hora = 1704070923;   // 01/01/2024 01:02:03 UTC

// The report of a TEF file, as the reader leaves it.
ResultadoValidacao ResultadoTEF() {
  ResultadoValidacao r;
  // Longer than the receipt line takes: the expected texts end this name after ADMINISTRADORA,
  // without DE PAGAMENTOS.
  r.NomeInstituicao = "CARTÕES DO BRASIL ADMINISTRADORA DE PAGAMENTOS";
  r.MunicipioInstituicao = "SÃO PAULO";
  r.UF_Instituicao = "SP";
  // Fifteen digits on purpose: the receipt is expected to show the first fourteen, 12345678901234,
  // so that the CNPJ after it keeps its column.
  r.IE_Instituicao = "123456789012345";
  r.CNPJ_Instituicao = "12345678000195";
  r.DataInicial = "20240101";
  r.DataFinal = "20240131";
  r.NaturezaOperacao = "4";
  r.FinalidadeArquivo = "1";
  // Positions follow the rows of the summary: 0 is type 10, 1 is 11, 2 is 65, 3 is 66, 4 is 90 and
  // 5 the grand total. Position 3 stays unset, and here one count is an empty text and another is
  // absent; all of these must print as 0.
  r.ContagensTEF[0] = {"1", "", std::nullopt, "1"};
  r.ContagensTEF[1] = {"1000", "2", "0", "1002"};
  r.ContagensTEF[2] = {"1234567", "0", "1", "1234568"};
  r.ContagensTEF[4] = {"1", "0", "0", "1"};
  r.ContagensTEF[5] = {"1235569", "2", "1", "1235572"};
  r.SituacaoArquivo = "Arquivo validado";
  return r;
}

// The report of a DIMP file. Positions of ContagensDIMP follow the list of record types in the
// TEF-DIMP test: 0 is type 0000, 5 is 0100, 28 is 9999, and 29 is the grand total. The total is
// the sum of the rows set here, 1 + 1000 + 1 = 1002. The validation month, March, differs from the
// period, February, so that a mix-up of the two would show.
ResultadoValidacao ResultadoDIMP() {
  ResultadoValidacao r;
  r.DIMP = 1;
  r.NomeInstituicao = "PAGAMENTOS EXEMPLO LTDA";
  r.EnderecoInstituicao = "RUA DAS FLORES, 100";
  r.CEP_Instituicao = "01234567";
  r.UF_Instituicao = "SP";
  r.CNPJ_Instituicao = "98765432000198";
  r.ContatoInstituicao = "MARIA DA SILVA";
  r.EmailContato = "maria@exemplo.com.br";
  r.VersaoLayout = "008";
  r.DataInicial = "20240201";
  r.DataFinal = "20240229";
  r.FinalidadeArquivo = "9";
  r.UF_Fisco = "SP";
  r.TipoAmbiente = "2";
  r.AnoMesValidacao = "202403";
  r.NomeArquivo = "SP_DIMP_202402.txt";
  r.ContagensDIMP[0] = {"1", "0", "0", "1"};
  r.ContagensDIMP[5] = {"1000", "0", "0", "1000"};
  r.ContagensDIMP[28] = {"1", "0", "0", "1"};
  r.ContagensDIMP[29] = {"1002", "0", "0", "1002"};
  r.DataHoraValidacao = "01/03/2024 10:00:00";
  r.SituacaoArquivo = "Arquivo validado";
  return r;
}

// Closes the receipts of each type tested here. The line with the program versions is not part of
// it, because a receipt of an unknown type ends without that line.
const std::string kFechamento =
    "\nApontamos o recebimento do arquivo descrito acima. Para sua maior segurança\n"
    "quanto à entrega de seus documentos, recomendamos guardar esse comprovante.\n\n"
    "Comprovante de transmissão representativo de documentos (sem valor fiscal).\n\n";

// The certificate section for the fixture's default certificate. With two responsible names the
// label is plural and the second name stands under the first; the tests with one name or none
// expect a singular label or no such line.
const std::string kCertificadoDoisResponsaveis =
    "   CNPJ:            12.345.678/0001-95\n"
    "   Responsáveis:    FULANO DE TAL\n"
    "                    EMPRESA TESTE LTDA\n"
    "   Número de Série: 123456789\n"
    "   Validade:        01/01/2024 00:00:00 a 31/12/2024 23:59:59\n"
    "   Emissor:         AC ZUV Teste v1\n\n";

// The summary expected for the counts of ResultadoTEF. Type 66 has no count in the report and
// still gets its row of zeros.
const std::string kContagensTEF =
    "   Registros:         Válidos   Advertências     Rejeitados          Total\n"
    "   Tipo 10:                 1              0              0              1\n"
    "   Tipo 11:             1.000              2              0          1.002\n"
    "   Tipo 65:         1.234.567              0              1      1.234.568\n"
    "   Tipo 66:                 0              0              0              0\n"
    "   Tipo 90:                 1              0              0              1\n"
    "   Total Geral:     1.235.569              2              1      1.235.572\n"
    "   Situação do arquivo: Arquivo validado\n";

// Copies tam characters from offset pos. The length is explicit, so blanks and zero bytes stay in
// the result and comparisons cover the whole field. Nothing checks the range: pos + tam must stay
// within the array.
std::string Info(const InfoAdicionalTEF& info, std::size_t pos, std::size_t tam) {
  return std::string(info.data() + pos, tam);
}

// Lists the entries of a folder without "." and "..". A folder that can't be opened gives an empty
// list, the same as an empty folder. Names come in the order of readdir, which is not defined, so
// tests that expect more than one name sort them first.
std::vector<std::string> Nomes(const std::string& pasta) {
  std::vector<std::string> nomes;
  if (DIR* d = opendir(pasta.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") nomes.push_back(e->d_name);
    }
    closedir(d);
  }
  return nomes;
}

using ComprovanteTEF = ComprovanteTeste;

// Covers the whole path of a signed TEF document: return value, receipt path, text, log line,
// additional information, folder contents and file mode.
TEST_F(ComprovanteTEF, TextoCompletoDeTEFAssinado) {
  const std::string doc = Documento("SP_TEF_202401.txt", "registros do arquivo TEF\r\n");
  const std::string assinatura = Assinar(doc);
  std::string caminho;
  InfoAdicionalTEF info{};
  // The size passed, 1234567, is not the length of the small document on disk. The receipt must
  // print the argument, so the expected text has 1.234.567 bytes.
  ASSERT_EQ(CriarArquivoComprovante("SP", "TEF", doc, 1234567, k1Jan2024, assinatura, caminho, info, ResultadoTEF(),
                                    ambiente_),
            0)
      << Log();
  EXPECT_EQ(caminho, Receita("SP", "TEF"));
  // The digest is computed from the document's bytes when the test runs, so changing the document
  // text above needs no change in the expected receipt.
  const std::string digest = recibos_teste::Sha256(LerArquivoTeste(doc));
  const std::string esperado =
      "\n\n1. Identificação do Contribuinte:\n"
      "   CARTÕES DO BRASIL ADMINISTRADORA\n"
      "   SÃO PAULO - SP\n"
      "   IE: 12345678901234 CNPJ: 12.345.678/0001-95\n"
      "\n\n2. Documento Fiscal apresentado:\n"
      "   Período:    01/01/2024 a 31/01/2024\n"
      "   Natureza:   4 - Com autorização das empresas\n"
      "   Finalidade: 1 - Normal\n"
      "   Tamanho:    1.234.567 bytes\n"
      "   SHA1:       " + digest + "\n"
      "\n\n3. Resumo da validação:\n" + kContagensTEF +
      "\n\n4. Certificado e-CNPJ usado pelo ZUVSEND na assinatura digital:\n" + kCertificadoDoisResponsaveis +
      kFechamento + "\n\n        (zuvcheckold 1.16.0 - ZuvPack 5.9.0.0 - ZUVSEND 3.1.4)\n";
  // The expected text is written with plain line feeds and converted here, because the receipt
  // file ends its lines with CR LF.
  EXPECT_EQ(LerArquivoTeste(caminho), ComCRLF(esperado));
  // The call is logged with its arguments in order: UF, type, document, size and file time. The
  // search stops before the signature path.
  EXPECT_NE(Log().find("  CriarArquivoComprovante(SP, TEF, " + doc + ", 1234567, 1704067200, "), std::string::npos);

  // The additional information of a TEF document.
  EXPECT_EQ(Info(info, 0, 39), "012024123456780001952024010120240131411");
  // Offset 38 tells whether the document was signed: 1 here, 0 in the test without a signature.
  // Before it come month and year (6 characters), the CNPJ (14), first and last day of the period
  // (8 each), then the nature at 36 and the purpose at 37.
  EXPECT_EQ(Info(info, 38, 1), "1");
  // Blanks fill the rest up to the layout code: 39 + 471 = 510. A TEF document leaves its digest
  // out of this area, unlike TEF-DIMP.
  EXPECT_EQ(Info(info, 39, 471), std::string(471, ' '));
  EXPECT_EQ(Info(info, 510, 2), "01");

  // Only the receipt is left in its folder, readable by the group only.
  EXPECT_EQ(Nomes(Pasta()), std::vector<std::string>{"zuvsend_SP_TEF_4242.txt"});
  struct stat dados {};
  ASSERT_EQ(::stat(caminho.c_str(), &dados), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions alone.
  EXPECT_EQ(dados.st_mode & 0777, 0640u);
}

// An empty signature path means an unsigned document: it is no error, the digest line disappears
// from section 2 and the signature mark becomes 0. The altered fields check codes without a text
// and optional lines.
TEST_F(ComprovanteTEF, SemAssinaturaFinalidadeENaturezaSemTexto) {
  ResultadoValidacao r = ResultadoTEF();
  // Nature 6 has no entry in the table, so the receipt shows the bare code with no dash or text
  // after it.
  r.NaturezaOperacao = "6";
  r.FinalidadeArquivo = "2";
  r.IE_Instituicao = "IS";  // two characters: shown empty
  // The blanks around the name must be gone in the receipt, where the line starts right after its
  // three-blank margin.
  r.NomeInstituicao = "  CARTOES S.A.  ";
  // One responsible name brings the singular label. The CNPJ must be cleared after this
  // assignment, which replaces the whole certificate; with it empty, the CNPJ line is left out.
  certificado_ = recibos_teste::Certificado(1);
  certificado_.cnpj[0] = '\0';
  std::string caminho;
  InfoAdicionalTEF info{};
  ASSERT_EQ(CriarArquivoComprovante("SP", "TEF", Documento("a.txt", "x"), 999, k1Jan2024, "", caminho, info, r,
                                    ambiente_),
            0)
      << Log();
  const std::string esperado =
      "\n\n1. Identificação do Contribuinte:\n"
      "   CARTOES S.A.\n"
      "   SÃO PAULO - SP\n"
      "   IE:                CNPJ: 12.345.678/0001-95\n"
      "\n\n2. Documento Fiscal apresentado:\n"
      "   Período:    01/01/2024 a 31/01/2024\n"
      "   Natureza:   6\n"
      "   Finalidade: 2 - Retificação total\n"
      "   Tamanho:    999 bytes\n"
      "\n\n3. Resumo da validação:\n" + kContagensTEF +
      "\n\n4. Certificado e-CNPJ usado pelo ZUVSEND na assinatura digital:\n"
      "   Responsável:     FULANO DE TAL\n"
      "   Número de Série: 123456789\n"
      "   Validade:        01/01/2024 00:00:00 a 31/12/2024 23:59:59\n"
      "   Emissor:         AC ZUV Teste v1\n\n" +
      kFechamento + "\n\n        (zuvcheckold 1.16.0 - ZuvPack 5.9.0.0 - ZUVSEND 3.1.4)\n";
  EXPECT_EQ(LerArquivoTeste(caminho), ComCRLF(esperado));
  // Nature 6, purpose 2, and 0 for the missing signature.
  EXPECT_EQ(Info(info, 36, 3), "620");
}

// Covers a signed TEF-DIMP document, whose receipt has its own contributor lines, more document
// fields, a row for each DIMP record type and a different program name in the last line.
TEST_F(ComprovanteTEF, TextoCompletoDeTEFDIMPAssinado) {
  const std::string doc = Documento("SP_DIMP_202402.txt", "|0000|008|9|SP|\r\n");
  const std::string assinatura = Assinar(doc);
  // A certificate without responsible names: section 4 goes from the CNPJ straight to the serial
  // number.
  certificado_ = recibos_teste::Certificado(0);
  std::string caminho;
  InfoAdicionalTEF info{};
  // The file time, noon of 1 March, must appear as the document's date. It must not reach the
  // additional information, whose month stays 02 as in the period.
  ASSERT_EQ(CriarArquivoComprovante("SP", "TEF-DIMP", doc, 999, k1Mar2024Meio, assinatura, caminho, info,
                                    ResultadoDIMP(), ambiente_),
            0)
      << Log();
  EXPECT_EQ(caminho, Receita("SP", "TEF-DIMP"));
  const std::string digest = recibos_teste::Sha256(LerArquivoTeste(doc));
  std::string contagens;
  // The order matters: it is both the order of the rows in the receipt and that of the positions
  // in ContagensDIMP. A type added in the middle shifts the positions used in ResultadoDIMP.
  const char* tipos[] = {"0000", "0001", "0002", "0005", "0006", "0100", "0105", "0109", "0200", "0201",
                         "0209", "0300", "0600", "0700", "0990", "1001", "1100", "1110", "1115", "1120",
                         "1200", "1220", "1500", "1600", "1990", "9001", "9900", "9990", "9999"};
  // Builds the 29 rows. Types without a count in the report still get a row of zeros; only 0000,
  // 0100 and 9999 carry the values set in ResultadoDIMP.
  for (const char* tipo : tipos) {
    const std::string t = tipo;
    if (t == "0000" || t == "9999") {
      contagens += "   Tipo " + t + ":               1              0              0              1\n";
    } else if (t == "0100") {
      contagens += "   Tipo 0100:           1.000              0              0          1.000\n";
    } else {
      contagens += "   Tipo " + t + ":               0              0              0              0\n";
    }
  }
  // Shows the values reshaped for reading: CEP 01234567 becomes 01234.567, validation month 202403
  // becomes 03/2024, and 20240201 becomes 01/02/2024.
  const std::string esperado =
      "\n\n1. Identificação do Contribuinte:\n"
      "   PAGAMENTOS EXEMPLO LTDA\n"
      "   RUA DAS FLORES, 100\n"
      "   01234.567 - SP\n"
      "   CNPJ:    98.765.432/0001-98\n"
      "   Contato: MARIA DA SILVA <maria@exemplo.com.br>\n"
      "\n\n2. Documento Fiscal apresentado:\n"
      "   Versão do leiaute: 008\n"
      "   Período:           01/02/2024 a 29/02/2024\n"
      "   Finalidade:        9 - Apenas transações White-Label\n"
      "   UF do Fisco:       SP\n"
      "   Tipo de Ambiente:  2\n"
      "   Mês da Validação:  03/2024\n"
      "   Tamanho:           999 bytes\n"
      "   Nome do Arquivo:   SP_DIMP_202402.txt\n"
      "   Data do Arquivo:   01/03/2024  12:00:00\n"
      "   SHA256:  " + digest + "\n"
      "\n\n3. Resumo da validação:\n"
      "   Registros:         Válidos   Advertências     Rejeitados          Total\n" + contagens +
      "   Total Geral:         1.002              0              0          1.002\n"
      "   Data da validação:   01/03/2024 10:00:00\n"
      "   Situação do arquivo: Arquivo validado\n"
      "\n\n4. Certificado e-CNPJ usado pelo ZUVSEND na assinatura digital:\n"
      "   CNPJ:            12.345.678/0001-95\n"
      "   Número de Série: 123456789\n"
      "   Validade:        01/01/2024 00:00:00 a 31/12/2024 23:59:59\n"
      "   Emissor:         AC ZUV Teste v1\n\n" +
      kFechamento + "\n\n        (zuvcheck 10.0.6 - ZuvPack 5.9.0.0 - ZUVSEND 3.1.4)\n";
  EXPECT_EQ(LerArquivoTeste(caminho), ComCRLF(esperado));

  // TEF-DIMP: environment at 36, the digest at 39, layout "02".
  EXPECT_EQ(Info(info, 0, 39), "022024987654320001982024020120240229291");
  // At 36 and 37 this layout has the environment, 2, and the purpose, 9; the signature mark keeps
  // its place at 38.
  EXPECT_EQ(Info(info, 38, 1), "1");
  EXPECT_EQ(Info(info, 39, 64), digest);
  // The digest takes 64 characters from 39, so the blanks start at 103 and run to the layout code:
  // 103 + 407 = 510.
  EXPECT_EQ(Info(info, 103, 407), std::string(407, ' '));
  EXPECT_EQ(Info(info, 510, 2), "02");
}

// A TEF-PDF receipt describes two files: the PDF, by the size and time passed in, and the TEF text
// extracted from it, found under the PDF's path plus ".txt". Three sections come first, so the
// usual four are numbered 4 to 7.
TEST_F(ComprovanteTEF, TextoCompletoDeTEFPDFComSeteSecoes) {
  const std::string pdf = Documento("SP_TEF_2024.pdf", "%PDF-1.4 documento");
  // The extract has 384 bytes, and the receipt must show this size, read from the disk, both in
  // section 3 and in section 5.
  const std::string extrato = Documento("SP_TEF_2024.pdf.txt", std::string(384, 'x'));
  // Access and modification time are both set to 01:02:03, an hour different from the midnight
  // passed for the PDF, so that swapping the two files' times would show in the text.
  const timespec tempos[2] = {{k1Jan2024Hora, 0}, {k1Jan2024Hora, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, extrato.c_str(), tempos, 0), 0);
  // The signature and the digest belong to the extracted text, not to the PDF.
  const std::string assinatura = Assinar(extrato);
  ambiente_.versoes.zuvcheckfile = {"01", "16", "0"};
  ambiente_.assinatura_pdf = {"EMPRESA PDF LTDA", "", "AC PDF", "0A1B", "01/01/2024 00:00:00", "31/12/2025 23:59:59"};
  ResultadoValidacao r = ResultadoTEF();
  r.FinalidadeArquivo = "3";
  r.NaturezaOperacao = "5";
  std::string caminho;
  InfoAdicionalTEF info{};
  // The PDF's size and time come from the arguments 2048 and k1Jan2024, whatever the small file on
  // disk has.
  ASSERT_EQ(CriarArquivoComprovante("SP", "TEF-PDF", pdf, 2048, k1Jan2024, assinatura, caminho, info, r, ambiente_),
            0)
      << Log();
  EXPECT_EQ(caminho, Receita("SP", "TEF-PDF"));
  const std::string digest = recibos_teste::Sha256(LerArquivoTeste(extrato));
  const std::string esperado =
      "\n\n1. Informações sobre o arquivo de formato PDF:\n"
      "   Nome:     SP_TEF_2024.pdf\n"
      "   Tamanho:  2.048 bytes\n"
      "   Criação:  01/01/2024  00:00:00\n"
      "\n\n2. Certificado e-CNPJ usado na assinatura digital do arquivo de formato PDF:\n"
      "   Dono:            EMPRESA PDF LTDA\n"
      "   Número de Série: 0A1B\n"
      "   Validade:        01/01/2024 00:00:00 a 31/12/2025 23:59:59\n"
      "   Emissor:         AC PDF\n"
      "\n\n3. Informações sobre o arquivo TEF extraído:\n"
      "   Nome:     SP_TEF_2024.pdf.txt\n"
      "   Tamanho:  384 bytes\n"
      "   Criação:  01/01/2024  01:02:03\n"
      "\n\n4. Identificação do Contribuinte:\n"
      "   CARTÕES DO BRASIL ADMINISTRADORA\n"
      "   SÃO PAULO - SP\n"
      "   IE: 12345678901234 CNPJ: 12.345.678/0001-95\n"
      "\n\n5. Documento Fiscal apresentado:\n"
      "   Período:    01/01/2024 a 31/01/2024\n"
      "   Natureza:   5 - Sob intimação do fisco\n"
      "   Finalidade: 3 - Retificação aditiva\n"
      "   Tamanho:    384 bytes\n"
      "   SHA1:       " + digest + "\n"
      "\n\n6. Resumo da validação do arquivo TEF extraído:\n" + kContagensTEF +
      "\n\n7. Certificado e-CNPJ usado pelo ZUVSEND na assinatura digital do arquivo TEF extraído:\n" +
      kCertificadoDoisResponsaveis + kFechamento +
      "\n\n        (zuvcheckold 1.16.0 - ZuvPack 5.9.0.0 - ZUVSEND 3.1.4)\n";
  EXPECT_EQ(LerArquivoTeste(caminho), ComCRLF(esperado));
  // Nature 5, purpose 3, signed. The layout code below is that of plain TEF, since the extracted
  // document is a TEF file.
  EXPECT_EQ(Info(info, 36, 3), "531");
  EXPECT_EQ(Info(info, 510, 2), "01");
}

// An unknown type is not refused: the call returns 0 and writes only the certificate and the
// closing text. The certificate section is then number 1, since numbers follow the sections really
// written.
TEST_F(ComprovanteTEF, OutroTipoSoTemCertificadoEFechamento) {
  std::string caminho;
  InfoAdicionalTEF info{};
  ASSERT_EQ(CriarArquivoComprovante("SP", "OUTRO", Documento("a.txt", "x"), 1, k1Jan2024, "", caminho, info,
                                    ResultadoTEF(), ambiente_),
            0);
  EXPECT_EQ(LerArquivoTeste(caminho),
            ComCRLF("\n\n1. Certificado e-CNPJ usado pelo ZUVSEND na assinatura digital:\n" +
                    kCertificadoDoisResponsaveis + kFechamento));
}

// Without facts read (the process-wide ones are empty in this test) the
// certificate section keeps its lines with empty values.
TEST_F(ComprovanteTEF, FatosDoCertificadoNaoLidosDeixamValoresVazios) {
  // With no certificate given, the facts come from the process-wide ones.
  ambiente_.certificado = nullptr;
  std::string caminho;
  InfoAdicionalTEF info{};
  ASSERT_EQ(CriarArquivoComprovante("SP", "OUTRO", Documento("a.txt", "x"), 1, k1Jan2024, "", caminho, info,
                                    ResultadoTEF(), ambiente_),
            0);
  // The CNPJ and responsible lines vanish when empty, while serial number, validity and issuer
  // stay. The validity keeps its " a " between two empty dates.
  EXPECT_EQ(LerArquivoTeste(caminho),
            ComCRLF("\n\n1. Certificado e-CNPJ usado pelo ZUVSEND na assinatura digital:\n"
                    "   Número de Série: \n"
                    "   Validade:         a \n"
                    "   Emissor:         \n\n" +
                    kFechamento));
}

// A value of the document holding line ends or other control characters
// stays on its own line, each such character a blank.
TEST_F(ComprovanteTEF, DadosDoDocumentoNaoMudamOLeiaute) {
  ResultadoValidacao r = ResultadoDIMP();
  // The name imitates a section heading. Its CR and two line feeds become three blanks and the
  // final \x01 one more, so the false heading stays inside the name's line.
  r.NomeInstituicao = "EMPRESA\r\n\n4. Certificado falso:\x01";
  r.EmailContato = "a@b\nc";
  // Formatting cuts by position and the line feed counts as a character: "98", then "76" and a
  // blank, then nothing, which gives "98.76 ./-".
  r.CNPJ_Instituicao = "9876\n";
  r.DataInicial = "2024";  // short: the missing pieces are empty
  std::string caminho;
  InfoAdicionalTEF info{};
  ASSERT_EQ(CriarArquivoComprovante("SP", "TEF-DIMP", Documento("d.txt", "x"), 1, k1Jan2024, "", caminho, info, r,
                                    ambiente_),
            0);
  const std::string texto = LerArquivoTeste(caminho);
  EXPECT_NE(texto.find("\r\n   EMPRESA   4. Certificado falso: \r\n   RUA DAS FLORES, 100\r\n"), std::string::npos)
      << texto;
  EXPECT_NE(texto.find("\r\n   CNPJ:    98.76 ./-\r\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find("   Contato: MARIA DA SILVA <a@b c>\r\n"), std::string::npos);
  EXPECT_NE(texto.find("   Período:           //2024 a 29/02/2024\r\n"), std::string::npos);
  // Every line feed of the file is part of a CR LF, and only one section 4 exists.
  for (std::size_t i = 0; i < texto.size(); ++i) {
    // Checks both directions: no line feed without a CR before it, and no CR without a line feed
    // after it. A stray one from the data would split a line in some readers.
    if (texto[i] == '\n') {
      EXPECT_TRUE(i > 0 && texto[i - 1] == '\r') << i;
    }
    if (texto[i] == '\r') {
      EXPECT_TRUE(i + 1 < texto.size() && texto[i + 1] == '\n') << i;
    }
  }
  // First and last match being the same place means that the false heading in the name did not
  // become a second section 4.
  EXPECT_EQ(texto.find("\n4. "), texto.rfind("\n4. "));
  // The CNPJ field has a fixed width of 14: the four digits, then blanks, with no line feed
  // carried over from the data.
  EXPECT_EQ(Info(info, 6, 14), "9876          ");
}

// The receipt's name depends on UF, type and process number, so a repeated call of one process
// meets its own earlier file. That file and a leftover ".temp" must both give way to the new text.
TEST_F(ComprovanteTEF, ComprovanteAnteriorDoMesmoProcessoESubstituido) {
  // The folder is made by hand because the old files must be in place before the first call.
  ASSERT_EQ(::mkdir(Pasta().c_str(), 0750), 0);
  ASSERT_TRUE(EscreverArquivoTeste(Receita("SP", "TEF"), "comprovante anterior muito mais longo que o novo"));
  ASSERT_TRUE(EscreverArquivoTeste(Receita("SP", "TEF") + ".temp", "resto de outra tentativa"));
  std::string caminho;
  InfoAdicionalTEF info{};
  // A receipt of another type by the same process has another name and must survive the call that
  // follows.
  ASSERT_EQ(CriarArquivoComprovante("SP", "OUTRO", Documento("a.txt", "x"), 1, k1Jan2024, "", caminho, info,
                                    ResultadoTEF(), ambiente_),
            0);
  ASSERT_EQ(CriarArquivoComprovante("SP", "TEF", Documento("a.txt", "x"), 1, k1Jan2024, "", caminho, info,
                                    ResultadoTEF(), ambiente_),
            0);
  // The start of the new text is enough to prove that the earlier content is gone.
  EXPECT_EQ(LerArquivoTeste(caminho).substr(0, 8), "\r\n\r\n1. I");
  std::vector<std::string> nomes = Nomes(Pasta());
  std::sort(nomes.begin(), nomes.end());
  EXPECT_EQ(nomes, (std::vector<std::string>{"zuvsend_SP_OUTRO_4242.txt", "zuvsend_SP_TEF_4242.txt"}));
}

// A batch child killed while it packed leaves its receipt text (or its
// ".temp") in the folder; the next writer removes those of processes that
// no longer exist, never a running one's.
TEST_F(ComprovanteTEF, ComprovantesDeFilhosMortosSaoRemovidos) {
  ASSERT_EQ(::mkdir(Pasta().c_str(), 0750), 0);
  // A child that ends at once gives a process number that was real and is now free. Until waitpid
  // collects it, the child stays as a zombie and its number still exists.
  const pid_t morto = ::fork();
  ASSERT_GE(morto, 0);
  // _exit skips the exit handlers and buffers copied from the parent, so the child can't repeat
  // test output.
  if (morto == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(morto, nullptr, 0), morto);
  // The test's parent process is certainly running, and its number is not that of the writer, so
  // it serves as the living neighbour.
  const std::string m = std::to_string(morto), vivo = std::to_string(::getppid());
  // The first two must go, whatever their UF or type and with or without ".temp". The third
  // belongs to a living process, and the last has a dead number but not the zuvsend_ prefix, so
  // both must stay.
  for (const std::string& nome : {"zuvsend_JW_TEF_" + m + ".txt", "zuvsend_JW_RCAD_" + m + ".txt.temp",
                                  "zuvsend_SP_TEF_" + vivo + ".txt", "outro_" + m + ".txt"}) {
    ASSERT_TRUE(EscreverArquivoTeste(Pasta() + "/" + nome, "x"));
  }
  std::string caminho;
  InfoAdicionalTEF info{};
  ASSERT_EQ(CriarArquivoComprovante("SP", "TEF", Documento("a.txt", "x"), 1, k1Jan2024, "", caminho, info,
                                    ResultadoTEF(), ambiente_),
            0);
  std::vector<std::string> nomes = Nomes(Pasta());
  std::sort(nomes.begin(), nomes.end());
  std::vector<std::string> esperados = {"outro_" + m + ".txt", "zuvsend_SP_TEF_4242.txt",
                                        "zuvsend_SP_TEF_" + vivo + ".txt"};
  // The parent's number varies between runs, so its name may sort before or after the one with
  // 4242: 100 comes before, 999 after.
  std::sort(esperados.begin(), esperados.end());
  EXPECT_EQ(nomes, esperados);
}

// Runs one failing call for each case and checks that it returns 1, logs its message, leaves the
// output arguments as they were and leaves no file in the folder.
TEST_F(ComprovanteTEF, FalhasNaoDeixamComprovante) {
  struct Caso {
    const char* nome;
    std::string uf;
    std::string tipo;
    std::string assinatura;
    bool pasta_ocupada;  // "Temp" is a file
    std::string mensagem;
  };
  const std::string doc = Documento("SP_TEF.pdf", "%PDF-");
  // Exists and can be read, but its content is no DER signature; the second case names a signature
  // file that does not exist.
  const std::string invalida = Documento("invalida.p7b", "não é DER");
  // The PDF case fails because no ".txt" extract was made beside the document. The UF with a slash
  // fails because it would change the folder of the receipt.
  const std::vector<Caso> casos = {
      {"assinatura ilegível", "SP", "TEF", invalida, false, "E#C7700: "},
      {"assinatura ausente", "SP", "TEF", doc + ".nada.p7b", false, "E#C7700: "},
      {"pasta que é arquivo", "SP", "TEF", "", true, "E#C7806: Não conseguiu criar " + Receita("SP", "TEF") + ": "},
      {"UF com barra", "S/P", "TEF", "", false, "E#C7806: Não conseguiu criar zuvsend_S/P_TEF"},
      {"PDF sem extrato", "SP", "TEF-PDF", "", false, "Não conseguiu obter tamanho e data do arquivo "},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // An ordinary file takes the place of the folder, so the folder can't be made and the receipt
    // can't be opened.
    if (caso.pasta_ocupada) {
      ASSERT_TRUE(EscreverArquivoTeste(Pasta(), "ocupado"));
    }
    // The log grows over the cases; remembering its length keeps a message of an earlier case from
    // satisfying this one.
    const std::size_t antes = Log().size();
    std::string caminho = "intocado";
    InfoAdicionalTEF info{};
    // A filler that no receipt data contains, so that a write to the array's start before the
    // failure would be seen.
    info.fill('#');
    EXPECT_EQ(CriarArquivoComprovante(caso.uf, caso.tipo, doc, 5, k1Jan2024, caso.assinatura, caminho, info,
                                      ResultadoTEF(), ambiente_),
              1);
    EXPECT_EQ(caminho, "intocado");
    EXPECT_EQ(info[0], '#');
    const std::string log = Log().substr(antes);
    EXPECT_NE(log.find(caso.mensagem), std::string::npos) << log;
    EXPECT_NE(log.find("  retorno CriarArquivoComprovante: 1"), std::string::npos);
    // The file in the folder's place must survive untouched. It is then removed, or the later
    // cases would fail for this reason instead of their own.
    if (caso.pasta_ocupada) {
      EXPECT_EQ(LerArquivoTeste(Pasta()), "ocupado");
      ASSERT_EQ(::unlink(Pasta().c_str()), 0);
    } else {
      // Also holds when the failure came before the folder was made, since Nomes gives an empty
      // list for a missing folder.
      EXPECT_TRUE(Nomes(Pasta()).empty());
    }
  }
}

// The folder Temp is a sibling of the program's folder, with or without a final slash in the
// argument. An empty result means that no valid path can be built.
TEST(CaminhoComprovante, PastaTempAoLadoDaPastaDoPrograma) {
  EXPECT_EQ(CaminhoComprovante("/opt/zuv/bin/", "SP", "TEF", 7), "/opt/zuv/Temp/zuvsend_SP_TEF_7.txt");
  EXPECT_EQ(CaminhoComprovante("/opt/zuv/bin", "RJ", "RCAD", 12), "/opt/zuv/Temp/zuvsend_RJ_RCAD_12.txt");
  EXPECT_EQ(CaminhoComprovante("/bin/", "SP", "TEF-DIMP", 1), "/Temp/zuvsend_SP_TEF-DIMP_1.txt");
  EXPECT_EQ(CaminhoComprovante("", "SP", "TEF", 1), "");
  // UF and type become part of a file name, so an empty text, either kind of slash or a control
  // character is refused in both.
  for (const char* ruim : {"", "a/b", "a\\b", "a\nb"}) {
    EXPECT_EQ(CaminhoComprovante("/opt/zuv/bin/", ruim, "TEF", 1), "") << ruim;
    EXPECT_EQ(CaminhoComprovante("/opt/zuv/bin/", "SP", ruim, 1), "") << ruim;
  }
  // A path beyond the size limit gives an empty text rather than a cut one, which could name
  // another file.
  EXPECT_EQ(CaminhoComprovante("/" + std::string(kTamCaminhoComprovante, 'p') + "/bin/", "SP", "TEF", 1), "");
}

}  // namespace
