// The exported C routines over one default reader and one default writer,
// each behind its mutex.
#include <mutex>
#include <string>

#include "support/arquivo_cripto.h"
#include "support/falha_utilitario.h"
#include "support/log.h"

namespace {

// Keeps the reader next to the mutex that guards it. Reader and writer have separate mutexes, so
// one file can be read while another is written.
struct LeitorPadrao {
  std::mutex trava;
  LeitorCripto leitor;
};
struct GravadorPadrao {
  std::mutex trava;
  GravadorCripto gravador;
};
// A local static is built on first use, and the language makes that safe when several threads
// arrive together.
LeitorPadrao& Leitor() {
  static LeitorPadrao padrao;
  return padrao;
}
// Destroyed at normal program exit, where the writer's destructor removes a file that was never
// closed with FecharArquivoEncripto.
GravadorPadrao& Gravador() {
  static GravadorPadrao padrao;
  return padrao;
}

// Runs f under the reader's mutex and copies the message to the caller after releasing it. The
// lock covers one call, not a sequence: two threads reading in turn share one file position and
// each get different records.
template <typename F>
int ComLeitor(char* msg, int tam, F f) {
  std::string texto;
  int r;
  {
    std::lock_guard<std::mutex> trava(Leitor().trava);
    r = f(Leitor().leitor, texto);
  }
  CopiarTextoCortado(msg, tam, texto);
  return r;
}
// Same scheme for the writer. Records written by two threads go into the one open file in the
// order in which they get the mutex.
template <typename F>
int ComGravador(char* msg, int tam, F f) {
  std::string texto;
  int r;
  {
    std::lock_guard<std::mutex> trava(Gravador().trava);
    r = f(Gravador().gravador, texto);
  }
  CopiarTextoCortado(msg, tam, texto);
  return r;
}

}  // namespace

// A null name becomes an empty one, which open refuses, so the caller gets E#C0101.
int AbrirArquivoCripto(const char* nome, char* msg, int tam) {
  GravarLog(3, "AbrirArquivoCripto(%s, %x, %d)\n", nome ? nome : "(null)", EnderecoTrace(msg), tam);
  return ComLeitor(msg, tam, [&](LeitorCripto& l, std::string& m) { return l.Abrir(nome ? nome : "", m); });
}

// A null name becomes an empty one, which Criar refuses with E#C0114.
int CriarArquivoEncripto(const char* nome, char* msg, int tam) {
  GravarLog(3, "CriarArquivoEncripto(%s, %x, %d)\n", nome ? nome : "(null)", EnderecoTrace(msg), tam);
  return ComGravador(msg, tam,
                     [&](GravadorCripto& g, std::string& m) { return g.Criar(nome ? nome : "", m); });
}

// Returns 0 even when no file is open.
int FecharArquivoCripto(void) {
  GravarLog(3, "FecharArquivoCripto()\n");
  std::lock_guard<std::mutex> trava(Leitor().trava);
  Leitor().leitor.Fechar();
  return 0;
}

int FecharArquivoEncripto(void) {
  GravarLog(3, "FecharArquivoEncripto()\n");
  // Has no way out to the caller; Fechar has already logged the same text.
  std::string msg;
  std::lock_guard<std::mutex> trava(Gravador().trava);
  return Gravador().gravador.Fechar(msg);
}

// The log gets the address of the text, not its content.
int GravarArquivoEncripto(const char* texto, char* msg, int tam) {
  GravarLog(3, "GravarArquivoEncripto(%x, %x, %d)\n", EnderecoTrace(texto), EnderecoTrace(msg), tam);
  return ComGravador(msg, tam, [&](GravadorCripto& g, std::string& m) { return g.Gravar(texto, m); });
}

int GravarArquivoEncriptoEx(const char* texto, const char* campo, const char* texto12, char* msg,
                            int tam) {
  GravarLog(3, "GravarArquivoEncriptoEx(%x, %x, %x, %x, %d)\n", EnderecoTrace(texto), EnderecoTrace(campo),
            EnderecoTrace(texto12), EnderecoTrace(msg), tam);
  return ComGravador(msg, tam, [&](GravadorCripto& g, std::string& m) {
    return g.GravarEx(texto, campo, texto12, m);
  });
}

int GravarArquivoAgenda(const char* texto, char* msg, int tam) {
  GravarLog(3, "GravarArquivoAgenda(%x, %x, %d)\n", EnderecoTrace(texto), EnderecoTrace(msg), tam);
  return ComGravador(msg, tam,
                     [&](GravadorCripto& g, std::string& m) { return g.GravarAgenda(texto, m); });
}

int LerArquivoCripto(char* buffer, int tamanho, char* msg, int tam, int* comprimento) {
  GravarLog(3, "LerArquivoCripto(%x, %d, %x, %d, %x)\n", EnderecoTrace(buffer), tamanho, EnderecoTrace(msg),
            tam, EnderecoTrace(comprimento));
  // A local count lets the caller pass a null comprimento. The reader zeroes it on entry, so a
  // failed call reports 0.
  int lido = 0;
  int r = ComLeitor(msg, tam, [&](LeitorCripto& l, std::string& m) {
    return l.Ler(buffer, tamanho, m, lido);
  });
  if (comprimento) *comprimento = lido;
  return r;
}

// reservado is logged and has no other effect.
int LerArquivoCriptoEx(char* buffer, int tamanho, char* msg, int tam, int* comprimento, char* hexa,
                       void* reservado) {
  GravarLog(3, "LerArquivoCriptoEx(%x, %d, %x, %d, %x, %x, %x)\n", EnderecoTrace(buffer), tamanho,
            EnderecoTrace(msg), tam, EnderecoTrace(comprimento), EnderecoTrace(hexa),
            EnderecoTrace(reservado));
  int lido = 0;
  int r = ComLeitor(msg, tam, [&](LeitorCripto& l, std::string& m) {
    return l.LerEx(buffer, tamanho, m, lido, hexa);
  });
  if (comprimento) *comprimento = lido;
  return r;
}

// A result of -2 still fills buffer and comprimento, so the caller must test the result before
// using the text.
int LerArquivoAgenda(char* buffer, int tamanho, char* msg, int tam, int* comprimento) {
  GravarLog(3, "LerArquivoAgenda(%x, %d, %x, %d, %x)\n", EnderecoTrace(buffer), tamanho, EnderecoTrace(msg),
            tam, EnderecoTrace(comprimento));
  int lido = 0;
  int r = ComLeitor(msg, tam, [&](LeitorCripto& l, std::string& m) {
    return l.LerAgenda(buffer, tamanho, m, lido);
  });
  if (comprimento) *comprimento = lido;
  return r;
}
