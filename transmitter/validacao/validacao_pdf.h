// The signature step of a TEF-PDF's validation run: the file-type lookup
// names the Java runtime, which runs the PDF signature viewer ZuvMarkView.jar
// on the document. Its output gives the facts of the certificate that signed
// the PDF (checked here: present, in force, the company's CNPJ) and it leaves
// the document's text in "<file>.txt", which then goes the TEF way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "transmitter/validacao/execucao_comando.h"

inline constexpr char kProgramaTipoArquivo[] = "zuvftype";  // the file-type lookup ("ftype")
inline constexpr char kTipoArquivoJar[] = "jarfile";
inline constexpr char kArquivoZuvMarkView[] = "ZuvMarkView.jar";
inline constexpr char kNomeComandoTipoArquivo[] = "cmd";
inline constexpr char kNomeComandoJava[] = "ZuvMarkView";
inline constexpr char kExtensaoTextoPDF[] = ".txt";
inline constexpr std::size_t kTamComandoJava = 999;
inline constexpr std::size_t kTamNomeCertificadoPDF = 99;  // owner and issuer
inline constexpr std::size_t kTamCNPJPDF = 14;
inline constexpr int kResultadoCNPJInvalidoPDF = 255;

// The facts of a TEF-PDF's own signature, as the validation run took them
// from the PDF signature tool's output.
struct InfosAssinaturaPDF {
  std::string dono;
  std::string cnpj;  // empty: not known, no line
  std::string emissor;
  std::string numero_serie;
  std::string inicio_validade;
  std::string fim_validade;
};

// What the signature step takes from its surroundings; tests replace each.
struct AmbientePDF {
  // The 14 digits of the company's e-CNPJ; empty function: CNPJCertificado().
  std::function<std::string()> cnpj_certificado;
  std::chrono::milliseconds limite = kLimiteComandoPadrao;  // for each command
};

// The facts as read from the tool's output, before they are checked. The
// dates are "%s/%s/%s %s" (day, month, year, time); month "00" for an
// unknown month name.
struct LeituraAssinaturaPDF {
  InfosAssinaturaPDF infos;
  bool tem_inicio = false;
  bool tem_fim = false;
};
LeituraAssinaturaPDF LerSaidaZuvMarkView(std::string_view saida);

// The Java command from the lookup's output "jarfile=<command> -jar ...": its
// argument vector (blanks separate, double quotes group), with a runtime
// named "javaw" replaced by the console one ("java") in the same folder.
// Empty when the output does not start with "jarfile=" or names no program.
std::vector<std::string> ComandoJava(std::string_view saida);

// Seconds since 1970 of a "dd/mm/yyyy hh:mm:ss" local time; false when it is
// not a real date.
bool SegundosDataPDF(const std::string& data, std::int64_t& segundos);

// The signature step for the PDF arquivo (uf "UF": any UF, nothing rejected).
// 0 with texto holding the path of the text extract, which is not empty; 1
// when the PDF was rejected or could not be checked; 255 when the signing
// certificate holds no CNPJ or an invalid one (rejected too). pasta is the
// program folder with its trailing "/". The facts read become the process's
// AssinaturaPDFAtual(), also when the step fails.
int VerificarAssinaturaPDF(const std::string& uf, const std::string& tipo, const std::string& arquivo,
                           const std::string& pasta, const AmbientePDF& ambiente, std::string& texto);

// The facts of the last PDF whose signature this process read (the receipt
// of the PDF that is being packed shows them).
InfosAssinaturaPDF AssinaturaPDFAtual();
