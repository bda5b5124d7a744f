/*
 * Writes the encrypted zip in three stages: the request is checked, the entries are registered
 * with libzip, and closing the archive does the real reading, compressing and writing. A refused
 * request therefore touches no file, and an early return while entries are being added only has to
 * discard the archive. After a successful close the file is flushed, and it is removed again if
 * that fails.
 */
#include "standins/zuvpack/pacote_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string_view>

#include "platform/gravacao_duravel.h"
#include "platform/partes_caminho.h"
#include "platform/texto_erro.h"

namespace {

enum ResultadoPacote { kPacoteGravado = 0, kPedidoInvalido = 1, kArquivoInvalido = 2, kFalhaZip = 3 };

// Closes the archive without writing anything, unless it was handed to zip_close.
class ArquivoZip {
 public:
  // Sole owner of the handle; copying is disabled because two owners would discard the same
  // archive twice.
  explicit ArquivoZip(zip_t* zip) : zip_(zip) {}
  ~ArquivoZip() {
    if (zip_ != nullptr) zip_discard(zip_);
  }
  ArquivoZip(const ArquivoZip&) = delete;
  ArquivoZip& operator=(const ArquivoZip&) = delete;
  zip_t* get() const { return zip_; }
  // zip_close: 0, or -1 with the archive discarded and the reason in erro.
  int Fechar(std::string& erro) {
    // libzip frees the archive only when zip_close succeeds. After a failure zip_ stays set, so
    // the message can still be read from it and the destructor discards it.
    if (zip_close(zip_) == 0) {
      zip_ = nullptr;
      return 0;
    }
    erro = zip_strerror(zip_);
    return -1;
  }

 private:
  zip_t* zip_;
};

std::string Minusculas(std::string_view texto) {
  std::string r(texto);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Adds one entry, deflated and AES-256 encrypted; takes the source over.
bool IncluirFonte(zip_t* zip, const std::string& nome, zip_source_t* fonte, const std::string& senha,
                  std::string& erro) {
  // zip_file_add takes the source over only when it succeeds. On failure it is still ours and must
  // be freed; after success the archive frees it, so the later error return must not.
  const zip_int64_t indice = zip_file_add(zip, nome.c_str(), fonte, ZIP_FL_ENC_GUESS);
  if (indice < 0) {
    zip_source_free(fonte);
    erro = "Não conseguiu incluir " + nome + " no pacote: " + zip_strerror(zip);
    return false;
  }
  const auto i = static_cast<zip_uint64_t>(indice);
  if (zip_set_file_compression(zip, i, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_encryption(zip, i, ZIP_EM_AES_256, senha.c_str()) != 0) {
    erro = "Não conseguiu encriptar " + nome + " no pacote: " + zip_strerror(zip);
    return false;
  }
  return true;
}

// An outside file: no symbolic link, a regular file; read by libzip when the
// archive is written.
bool IncluirArquivo(zip_t* zip, const std::string& caminho, const std::string& nome,
                    const std::string& senha, std::string& erro) {
  const int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // errno is saved first, because building the message may change it.
    const int e = errno;
    erro = "Não conseguiu abrir o arquivo " + caminho + ". " + TextoErroSistema(e);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    erro = "O arquivo " + caminho + " não é um arquivo regular.";
    return false;
  }
  // Ownership moves from fd to the FILE and then to the zip source, so each failure closes just
  // the current holder. After fdopen succeeds, fd must not be closed on its own.
  FILE* arquivo = fdopen(fd, "rb");
  if (arquivo == nullptr) {
    const int e = errno;
    close(fd);
    erro = "Não conseguiu abrir o arquivo " + caminho + ". " + TextoErroSistema(e);
    return false;
  }
  // Start 0 and length -1 take the file whole. It stays open until libzip releases the source.
  zip_source_t* fonte = zip_source_filep(zip, arquivo, 0, -1);
  if (fonte == nullptr) {
    std::fclose(arquivo);
    erro = "Não conseguiu incluir " + caminho + " no pacote: " + zip_strerror(zip);
    return false;
  }
  return IncluirFonte(zip, nome, fonte, senha, erro);
}

// The written package reaches the disk before the caller renames it.
int SincronizarPacote(const std::string& caminho) {
  // libzip has closed its own file by now, so the package is reopened to flush its data; the
  // folder follows, so that the new name lasts too.
  const int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  int erro = SincronizarArquivo(fd) == 0 ? 0 : errno;
  close(fd);
  if (erro == 0) erro = SincronizarPasta(PastaDe(caminho));
  return erro;
}

}  // namespace

int GravarPacoteZip(const std::string& caminho, const ConteudoPacote& conteudo,
                    const std::string& senha, std::string& erro) {
  if (senha.empty()) {
    erro = "A senha do pacote está vazia.";
    return kPedidoInvalido;
  }
  if (caminho.empty()) {
    erro = "O nome do pacote está vazio.";
    return kPedidoInvalido;
  }

  // Every name once (case-insensitive, as the server's file system may be).
  std::vector<std::pair<std::string, std::string>> entradas;  // name, path
  // Only base names enter the archive, so "/x/nota.pdf" and "/y/NOTA.pdf" collide and the request
  // is refused.
  for (const ArquivoPacote& a : conteudo.arquivos) entradas.emplace_back(NomeNoPacote(a), a.caminho);
  if (!conteudo.comprovante.empty()) {
    entradas.emplace_back(std::string(NomeBase(conteudo.comprovante)), conteudo.comprovante);
  }
  std::set<std::string> vistos;
  // The additional information is not in entradas, so its name is reserved here, but only when
  // that entry will really be written.
  if (!conteudo.info_adicional.empty()) vistos.insert(Minusculas(kNomeInfoAdicional));
  for (const auto& [nome, origem] : entradas) {
    if (nome.empty() || nome == "." || nome == "..") {
      erro = "O arquivo " + origem + " não tem um nome utilizável no pacote.";
      return kPedidoInvalido;
    }
    if (!vistos.insert(Minusculas(nome)).second) {
      erro = "O pacote teria dois arquivos com o nome " + nome + ".";
      return kPedidoInvalido;
    }
  }

  int erro_zip = 0;
  // ZIP_EXCL makes an existing file an error instead of opening it for changes.
  zip_t* aberto = zip_open(caminho.c_str(), ZIP_CREATE | ZIP_EXCL, &erro_zip);
  if (aberto == nullptr) {
    if (erro_zip == ZIP_ER_EXISTS) {
      erro = "O pacote " + caminho + " já existe.";
    } else {
      // There is no archive to ask for the message when opening fails, so the text is built from
      // the bare code.
      zip_error_t e;
      zip_error_init_with_code(&e, erro_zip);
      erro = "Não conseguiu criar o pacote " + caminho + ": " + zip_error_strerror(&e);
      zip_error_fini(&e);
    }
    return kFalhaZip;
  }
  ArquivoZip zip(aberto);

  for (const auto& [nome, origem] : entradas) {
    if (!IncluirArquivo(zip.get(), origem, nome, senha, erro)) return kArquivoInvalido;
  }
  if (!conteudo.info_adicional.empty()) {
    // The 0 means libzip will not free the buffer. It reads the bytes only at closing, so conteudo
    // must stay alive and unchanged until then.
    zip_source_t* fonte = zip_source_buffer(zip.get(), conteudo.info_adicional.data(),
                                            conteudo.info_adicional.size(), 0);
    if (fonte == nullptr) {
      erro = std::string("Não conseguiu incluir ") + kNomeInfoAdicional + " no pacote: " +
             zip_strerror(zip.get());
      return kFalhaZip;
    }
    if (!IncluirFonte(zip.get(), kNomeInfoAdicional, fonte, senha, erro)) return kFalhaZip;
  }
  // The comment stays readable without the password, since zip encryption covers the entries' data
  // only.
  if (!conteudo.comentario.empty() &&
      zip_set_archive_comment(zip.get(), conteudo.comentario.c_str(),
                              static_cast<zip_uint16_t>(conteudo.comentario.size())) != 0) {
    erro = std::string("Não conseguiu gravar o comentário do pacote: ") + zip_strerror(zip.get());
    return kFalhaZip;
  }

  // libzip writes a temporary file beside the package and renames it into
  // place only when it is complete; a failure leaves nothing at caminho.
  std::string motivo;
  // The listed files are read here, so a read error in one of them returns kFalhaZip, not
  // kArquivoInvalido.
  if (zip.Fechar(motivo) != 0) {
    erro = "Não conseguiu gravar o pacote " + caminho + ":\n" + motivo;
    return kFalhaZip;
  }
  // The package already stands at caminho and the archive object no longer owns anything, so a
  // failed flush has to remove the file explicitly.
  if (const int e = SincronizarPacote(caminho); e != 0) {
    unlink(caminho.c_str());
    erro = "Não conseguiu gravar o pacote " + caminho + ":\n" + TextoErroSistema(e);
    return kFalhaZip;
  }
  return kPacoteGravado;
}
