/*
 * Creates and queries encrypted certificate bases by feeding SQL scripts to the sqlcipher tool.
 * ConstruirBaseCertificados composes the table, its rows and optional index damage into one
 * script, while ConsultarBaseCertificados wraps a single statement. Both start with Preambulo and
 * run through Executar, which reports failure as text and success as an empty string.
 */
#include "testing/construtor_base_certificados.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "testing/executar_processo.h"

namespace {

// A quoted SQL text literal, or NULL for an empty text.
std::string Literal(std::string_view texto) {
  // Empty columns therefore read back as NULL, not as ''.
  if (texto.empty()) return "NULL";
  std::string saida = "'";
  for (char c : texto) {
    // A quote inside the text is doubled, or it would end the literal early: D'Avila becomes
    // 'D''Avila'.
    if (c == '\'') saida += '\'';
    saida += c;
  }
  saida += '\'';
  return saida;
}

// The key and page settings, first in every script.
std::string Preambulo(const std::string& senha) {
  // The key has to come before anything touches the base, and a later opening needs the same
  // settings to decrypt the pages. An empty senha is written as '' here because Literal would turn
  // it into NULL.
  std::string sql = "PRAGMA key = " + (senha.empty() ? std::string("''") : Literal(senha)) + ";\n";
  sql += "PRAGMA cipher_use_hmac = OFF;\n";
  sql += "PRAGMA kdf_iter = 4000;\n";
  sql += "PRAGMA cipher_page_size = 1024;\n";
  return sql;
}

// Writes the script 0600 beside the base (it holds the pass phrase), runs the
// tool on it and removes it.
std::string Executar(const std::string& arquivo, const std::string& script, std::string& saida) {
  const std::string nome = arquivo + ".sql";
  const int fd = ::open(nome.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "não criou " + nome + ": " + std::strerror(errno);
  // A short write counts as a failure, so a truncated script is never run.
  const bool gravou = ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  ::close(fd);
  if (!gravou) {
    ::unlink(nome.c_str());
    return "não gravou " + nome;
  }
  PedidoProcesso pedido;
  // -bail stops at the first failing statement instead of carrying on with the rest of the script.
  pedido.programa = kProgramaSqlcipher;
  // Quoted, so that a folder with blanks reads as one name.
  pedido.argumentos = {"-batch", "-bail", arquivo, ".read '" + nome + "'"};
  const ResultadoProcesso r = ExecutarProcesso(pedido);
  ::unlink(nome.c_str());
  // Set before the checks, so the caller also gets whatever the tool printed before failing.
  saida = r.saida;
  if (r.erro_partida != 0) return std::string("sqlcipher não partiu: ") + std::strerror(r.erro_partida);
  // Text on standard error is a failure even when the exit status is 0.
  if (r.status != 0 || !r.erros.empty()) {
    return "sqlcipher terminou com " + std::to_string(r.status) + ": " + r.erros;
  }
  return {};
}

}  // namespace

// The trailing breaks go first, then LF and CR LF both become one bracket: "A\r\nB\n" gives "A]B".
// A CR inside the text with no LF after it is kept.
std::string JuntarLinhasBase(std::string_view texto) {
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) texto.remove_suffix(1);
  std::string saida;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') continue;
    saida += texto[i] == '\n' ? ']' : texto[i];
  }
  return saida;
}

std::string ConstruirBaseCertificados(const PedidoBaseCertificados& pedido) {
  // A missing file is fine, but an old base left in place would make the CREATE TABLE below fail.
  if (::unlink(pedido.arquivo.c_str()) != 0 && errno != ENOENT) {
    return "não removeu " + pedido.arquivo + ": " + std::strerror(errno);
  }
  std::string sql = Preambulo(pedido.senha);
  sql +=
      "CREATE TABLE Certificados (Dono TEXT, Emitente TEXT, DataInicial TEXT, DataFinal TEXT, "
      "Certificado TEXT, Chave TEXT, Senha TEXT, Detalhes TEXT, Tipo TEXT, UsarNoZuvTx INTEGER, "
      "UsarNoZuvRx INTEGER, ProviderName TEXT, ProviderType TEXT, ContainerName TEXT, ContainerType TEXT);\n";
  for (const auto& l : pedido.linhas) {
    // The INSERT names no columns, so these fifteen values must keep the order of the CREATE TABLE
    // above.
    sql += "INSERT INTO Certificados VALUES (" + Literal(l.dono) + ", " + Literal(l.emitente) + ", " +
           Literal(l.data_inicial) + ", " + Literal(l.data_final) + ", " +
           Literal(JuntarLinhasBase(l.certificado)) + ", " + Literal(JuntarLinhasBase(l.chave)) + ", " +
           Literal(l.senha) + ", " + Literal(JuntarLinhasBase(l.detalhes)) + ", " + Literal(l.tipo) + ", " +
           std::to_string(l.usar_tx) + ", " + std::to_string(l.usar_rx) + ", " + Literal(l.provider_name) +
           ", " + Literal(l.provider_type) + ", " + Literal(l.container_name) + ", " +
           Literal(l.container_type) + ");\n";
  }
  // The index keeps its entries '1' and '2' from Extra, while Outra's only row holds '3', so that
  // row has no index entry.
  if (pedido.nao_integra) {
    // An index moved onto another table through the schema: the integrity
    // check then reports rows missing from it.
    sql +=
        "CREATE TABLE Extra (a TEXT); CREATE TABLE Outra (b TEXT); CREATE INDEX IndiceExtra ON Extra(a);\n"
        "INSERT INTO Extra VALUES ('1'); INSERT INTO Extra VALUES ('2'); INSERT INTO Outra VALUES ('3');\n"
        "PRAGMA writable_schema = ON;\n"
        "UPDATE sqlite_master SET tbl_name = 'Outra', sql = 'CREATE INDEX IndiceExtra ON Outra(b)' "
        "WHERE name = 'IndiceExtra';\n";
  }
  std::string saida;
  return Executar(pedido.arquivo, sql, saida);
}

std::string ConsultarBaseCertificados(const std::string& arquivo, const std::string& senha,
                                      const std::string& comando, std::string& erro) {
  std::string saida;
  // Each run is a new process that knows nothing of earlier ones, so the key and settings are sent
  // again.
  erro = Executar(arquivo, Preambulo(senha) + comando + "\n", saida);
  return saida;
}
