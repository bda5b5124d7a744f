#!/usr/bin/env bash
# scripts/check-source on small trees built here: a clean tree passes; each
# planted fault fails naming its file, line and rule; the same words in
# comments and strings are no fault. Then the real tree passes.
set -uo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
verificador="$raiz/scripts/check-source"
trabalho="$(mktemp -d "${TMPDIR:-/tmp}/check-source.XXXXXX")"
trap 'rm -rf "$trabalho"' EXIT
falhas=0

falhar() { echo "FALHOU: $*"; falhas=$((falhas + 1)); }

# A tree with one header per layer, each including the one below it.
arvore_limpa() { # pasta
  local p="$1"
  rm -rf "$p" && mkdir -p "$p"/{platform,support,transfer,transmitter/lote}
  printf '#pragma once\nint Plataforma();\n' >"$p/platform/plataforma.h"
  printf '#include "platform/plataforma.h"\n// system("x") and rename() in a comment\n' >"$p/support/suporte.cpp"
  printf '#include "support/suporte.h"\nconst char* t = "popen( sprintf( fsync(";\n' >"$p/transfer/transporte.cpp"
  printf '#pragma once\n' >"$p/support/suporte.h"
  printf '#include "transfer/transporte.h"\n#include "transmitter/lote/lote.h"\n' >"$p/transmitter/topo.cpp"
  printf '#pragma once\n' >"$p/transfer/transporte.h"
  printf '#pragma once\n#include "support/suporte.h"\n' >"$p/transmitter/lote/lote.h"
  # Tests may do what product code may not.
  mkdir -p "$p/transmitter/lote/tests"
  printf '#include "transmitter/topo.h"\nint x = system("true");\n' >"$p/transmitter/lote/tests/t.cpp"
  printf '#pragma once\n' >"$p/transmitter/topo.h"
  # The crash-report writer keeps its own calls.
  printf 'void F(int fd) { fsync(fd); }\n' >"$p/support/relatorio_falha.cpp"
  # platform/ owns the durable writes.
  printf 'int G() { return rename("a", "b"); }\n' >"$p/platform/arquivos.cpp"
}

# case: name, file, text appended, expected "file:line: rule"
casos=(
  "include reaching up a layer|support/suporte.cpp|#include \"transfer/transporte.h\"|support/suporte.cpp:3: camada"
  "a library including the top above it|transmitter/lote/lote.h|#include \"transmitter/topo.h\"|transmitter/lote/lote.h:3: camada"
  "system call|transfer/transporte.cpp|int r = system(\"ls\");|transfer/transporte.cpp:3: shell"
  "std::system call|transfer/transporte.cpp|int r = std::system(cmd);|transfer/transporte.cpp:3: shell"
  "popen|transmitter/topo.cpp|auto* f = popen(\"ls\", \"r\");|transmitter/topo.cpp:3: shell"
  "a shell by name|transmitter/topo.cpp|const char* argv[] = {\"/bin/sh\", \"-c\", x};|transmitter/topo.cpp:3: shell"
  "rename outside platform|transfer/transporte.cpp|int r = rename(a, b);|transfer/transporte.cpp:3: gravacao"
  "renameat outside platform|support/suporte.cpp|renameat(AT_FDCWD, a, AT_FDCWD, b);|support/suporte.cpp:3: gravacao"
  "fsync outside platform|transmitter/topo.cpp|  if (::fsync(fd) != 0) return;|transmitter/topo.cpp:3: gravacao"
  "rename in a stand-in|standins/zuvmarkview/zuvmarkview.cpp|if (rename(a, b) == 0) return true;|standins/zuvmarkview/zuvmarkview.cpp:1: gravacao"
  "fsync in a tool|tools/zuvsample/zuvsample.cpp|if (erro == 0 && fsync(fd) != 0) erro = errno;|tools/zuvsample/zuvsample.cpp:1: gravacao"
  "fsync in the validator|validator/rcad.cpp|if (erro_ == 0 && fsync(fd_) != 0) erro_ = errno;|validator/rcad.cpp:1: gravacao"
  "sprintf|support/suporte.cpp|std::sprintf(b, \"%d\", 1);|support/suporte.cpp:3: insegura"
  "strcpy|transfer/transporte.cpp|strcpy(a, b);|transfer/transporte.cpp:3: insegura"
  "a folder outside the layers|novo/solto.cpp|#include \"support/suporte.h\"|novo/solto.cpp:1: camada"
)

arvore="$trabalho/arvore"
arvore_limpa "$arvore"
if ! saida="$("$verificador" "$arvore" 2>&1)"; then falhar "clean tree: $saida"; fi

for caso in "${casos[@]}"; do
  IFS='|' read -r nome arquivo texto esperado <<<"$caso"
  arvore_limpa "$arvore"
  mkdir -p "$arvore/$(dirname "$arquivo")"
  printf '%s\n' "$texto" >>"$arvore/$arquivo"
  saida="$("$verificador" "$arvore" 2>&1)"
  codigo=$?
  [[ $codigo -eq 1 ]] || falhar "$nome: exit $codigo, not 1"
  grep -q "^$esperado: " <<<"$saida" || falhar "$nome: no \"$esperado\" in: $saida"
done

# A circle between two folders, each include allowed on its own.
arvore_limpa "$arvore"
printf '#pragma once\n#include "support/documentos/d.h"\n' >"$arvore/support/s.h"
mkdir -p "$arvore/support/documentos"
printf '#pragma once\n#include "support/s.h"\n' >"$arvore/support/documentos/d.h"
saida="$("$verificador" "$arvore" 2>&1)"
grep -q ": circulo: include circle support" <<<"$saida" || falhar "folder circle not found: $saida"

if ! saida="$("$verificador" "$raiz" 2>&1)"; then falhar "the tree itself: $saida"; fi

[[ $falhas -eq 0 ]] && echo "check-source: ${#casos[@]} planted faults found, clean trees pass"
exit $((falhas > 0))
