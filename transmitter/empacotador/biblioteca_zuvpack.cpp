/*
 * Loads the packer library from the program folder and calls its two entries through an interface
 * of std::string and plain structs. Carregar is the way in, since the constructor is private: it
 * tests the file, opens it and resolves both symbols, so an object that exists has both function
 * pointers set. Empacotar holds a request to the limits of the C entry before it calls, then turns
 * the message buffer back into a string. The two functions on package kinds stand apart from the
 * class: the caller uses them to choose the password it puts in the request.
 */
#include "transmitter/empacotador/biblioteca_zuvpack.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "constantes_servidor.h"
#include "platform/texto_erro.h"
#include "support/versoes.h"

namespace {

// The text of a library's message buffer: up to its first zero, and never
// past the buffer even when the library left it unterminated.
std::string TextoBuffer(const char* buffer, std::size_t tamanho) {
  return std::string(buffer, strnlen(buffer, tamanho));
}

// The library takes C strings, so a text with a zero inside would arrive cut short: "ab", zero,
// "cd" would be read as "ab".
bool TemByteZero(const std::string& texto) { return texto.find('\0') != std::string::npos; }

}  // namespace

// The match is exact, with case and blanks counted: "tef" or "TEF-DIMP " gives nullopt.
std::optional<TipoPacote> TipoPacoteDoDocumento(std::string_view tipo_documento) {
  if (tipo_documento == "TEF") return TipoPacote::TEF;
  if (tipo_documento == "TEF-DIMP") return TipoPacote::TEF_DIMP;
  if (tipo_documento == "TEF-PDF") return TipoPacote::TEF_PDF;
  return std::nullopt;
}

const char* SenhaPacote(TipoPacote tipo) {
  switch (tipo) {
    case TipoPacote::TEF: return zuv::constantes::SENHA_PACOTE_TEF;
    case TipoPacote::TEF_DIMP: return zuv::constantes::SENHA_PACOTE_TEF_DIMP;
    case TipoPacote::TEF_PDF: return zuv::constantes::SENHA_PACOTE_TEF_PDF;
    case TipoPacote::RCAD_DE_TEF_DIMP: return zuv::constantes::SENHA_PACOTE_RCAD;
  }
  // Reached only by a value outside the enumerators. With no default above, a compiler that checks
  // enum switches can point at a new kind left without its case.
  return "";
}

std::unique_ptr<BibliotecaZuvPack> BibliotecaZuvPack::Carregar(std::string_view pasta_programa,
                                                               std::string& erro) {
  erro.clear();
  std::string caminho(pasta_programa);
  // An empty folder means the current one: "" becomes "." and then "./" plus the module name. It
  // must be settled before back(), which is undefined on an empty string.
  if (caminho.empty()) caminho = ".";
  if (caminho.back() != '/') caminho += '/';
  caminho += kModuloZuvPack;

  // A path with "/" is opened as it is: dlopen never searches for it.
  struct stat st {};
  if (stat(caminho.c_str(), &st) != 0) {
    // errno is copied first, because building the message may change it.
    const int e = errno;
    erro = "Não encontrou a biblioteca de empacotamento " + caminho + ". " + TextoErroSistema(e);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    erro = "A biblioteca de empacotamento " + caminho + " não é um arquivo regular.";
    return nullptr;
  }
  // Kept mapped after dlclose: the library's support code holds process-wide
  // state (its log) whose memory must stay reachable until the process ends.
  void* handle = dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    // dlerror clears its message as it returns it, so it is called once and kept; a null must not
    // reach the string.
    const char* motivo = dlerror();
    erro = "Não conseguiu carregar a biblioteca de empacotamento " + caminho + ": " +
           (motivo != nullptr ? motivo : "");
    return nullptr;
  }
  void* versao = dlsym(handle, kEntradaVersaoZuvPack);
  void* empacotar = dlsym(handle, kEntradaZuvPackEx);
  if (versao == nullptr || empacotar == nullptr) {
    erro = "A biblioteca de empacotamento " + caminho + " não tem a função " +
           (versao == nullptr ? kEntradaVersaoZuvPack : kEntradaZuvPackEx) + ".";
    // No object owns the handle yet, so this path closes it itself.
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<BibliotecaZuvPack>(
      new BibliotecaZuvPack(handle, std::move(caminho), reinterpret_cast<FuncaoVersaoZuvPack>(versao),
                            reinterpret_cast<FuncaoZuvPackEx>(empacotar)));
}

BibliotecaZuvPack::BibliotecaZuvPack(void* handle, std::string caminho, FuncaoVersaoZuvPack versao,
                                     FuncaoZuvPackEx empacotar)
    : handle_(handle), caminho_(std::move(caminho)), versao_(versao), empacotar_(empacotar) {}

// Copying is deleted, so each handle is closed once.
BibliotecaZuvPack::~BibliotecaZuvPack() { dlclose(handle_); }

long BibliotecaZuvPack::ObterVersao(std::string& versao, std::string& mensagem) const {
  std::array<char, kTamVersaoZuvPack> texto{};
  std::array<char, kTamMsgVersaoZuvPack> msg{};
  // Only the message buffer's size is passed: the version text has to fit kTamVersaoZuvPack
  // without the library being told.
  const long r = versao_(texto.data(), msg.data(), static_cast<int>(msg.size()));
  versao = TextoBuffer(texto.data(), texto.size());
  mensagem = TextoBuffer(msg.data(), msg.size());
  return r;
}

long BibliotecaZuvPack::Empacotar(const PedidoPacote& pedido, std::string& mensagem) const {
  mensagem.clear();
  for (std::size_t i = 0; i < pedido.versao_validador.size(); ++i) {
    if (pedido.versao_validador[i].size() > static_cast<std::size_t>(kTamNumeroVersaoPacote)) {
      // Numbers count from 1: in {"10", "100", "6"} the message names number 2.
      mensagem = "O número " + std::to_string(i + 1) +
                 " da versão do validador tem mais de 2 caracteres: " + pedido.versao_validador[i];
      return -1;
    }
  }
  if (pedido.info_adicional.size() > static_cast<std::size_t>(kTamInfoAdicionalPacote)) {
    mensagem = "A informação adicional tem " + std::to_string(pedido.info_adicional.size()) +
               " bytes, mais que " + std::to_string(kTamInfoAdicionalPacote) + ".";
    return -1;
  }
  // A new text field of the request must be added to this list too. info_adicional is left out, as
  // it may hold zeros.
  for (const std::string* texto :
       {&pedido.lista_arquivos, &pedido.pacote, &pedido.comprovante, &pedido.tipo_documento,
        &pedido.descricao_documento, &pedido.chave_seguranca, &pedido.versao_validador[0],
        &pedido.versao_validador[1], &pedido.versao_validador[2], &pedido.uf, &pedido.senha}) {
    if (TemByteZero(*texto)) {
      mensagem = "Um dos textos do pedido de empacotamento contém um byte zero.";
      return -1;
    }
  }
  // The block goes whole: it is blank-filled, but may hold a zero of its own.
  std::array<char, kTamInfoAdicionalPacote + 1> info{};
  // The array is one byte longer than the limit and starts zeroed, so even a full block of 512
  // bytes is followed by a zero.
  std::memcpy(info.data(), pedido.info_adicional.data(), pedido.info_adicional.size());

  std::array<char, kTamMsgZuvPackEx> msg{};
  // Nearly all arguments are const char*, so the compiler would not notice two of them swapped.
  const long r = empacotar_(pedido.lista_arquivos.c_str(), pedido.pacote.c_str(),
                            pedido.comprovante.c_str(), kClassePacote, pedido.tipo_documento.c_str(),
                            pedido.descricao_documento.c_str(), pedido.chave_seguranca.c_str(),
                            kCodigoPacote, pedido.versao_validador[0].c_str(),
                            pedido.versao_validador[1].c_str(), pedido.versao_validador[2].c_str(),
                            pedido.uf.c_str(), info.data(), pedido.senha.c_str(), msg.data(),
                            static_cast<int>(msg.size()));
  mensagem = TextoBuffer(msg.data(), msg.size());
  return r;
}
