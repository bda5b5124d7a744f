#!/usr/bin/env bash
# bench/validador_dimp.sh [build folder] [megabytes]: the validator against
# sha256sum and wc -l on the same generated DIMP file (1000 MB by default),
# three runs each under GNU time after warming the page cache, plus one run on
# a 100 MB file to show whether memory stays flat. Writes its section of
# docs/benchmarks.md.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$raiz/build}"
mb="${2:-1000}"
cmake --build "$build" --target bench_validador_dimp zuvcheck >/dev/null
driver="$build/bench/bench_validador_dimp"
trabalho="$(mktemp -d /var/tmp/zuvbench.XXXXXX)"
trap 'rm -rf "$trabalho"' EXIT
cd "$trabalho"  # the validator reads the municipality table here

mediana() { sort -n | sed -n 2p; }
# medir <rotulo> <comando...>: three runs; prints "rotulo segundos rss_kb".
medir() {
  local rotulo="$1"; shift
  local tempos=() rss=()
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$trabalho/tempo" "$@" >/dev/null
    read -r t m < "$trabalho/tempo"
    tempos+=("$t"); rss+=("$m")
  done
  echo "$rotulo $(printf '%s\n' "${tempos[@]}" | mediana) $(printf '%s\n' "${rss[@]}" | mediana)"
}

"$driver" gerar "$trabalho/grande.txt" "$mb" > "$trabalho/linhas"
bytes=$(stat -c %s "$trabalho/grande.txt")
linhas=$(wc -l < "$trabalho/grande.txt")
cat "$trabalho/grande.txt" > /dev/null  # warm the cache

resultados=()
resultados+=("$(medir sha256sum sha256sum "$trabalho/grande.txt")")
resultados+=("$(medir 'wc -l' wc -l "$trabalho/grande.txt")")
resultados+=("$(medir zuvcheck "$driver" validar "$trabalho/grande.txt")")
grep -q '<SituacaoArquivo>Arquivo validado</SituacaoArquivo>' "$trabalho/grande.validacao.xml"

"$driver" gerar "$trabalho/medio.txt" 100 > /dev/null
bytes_medio=$(stat -c %s "$trabalho/medio.txt")
cat "$trabalho/medio.txt" > /dev/null
medio="$(medir zuvcheck "$driver" validar "$trabalho/medio.txt")"

maquina="$(nproc) × $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
secao="$trabalho/secao.md"
{
  echo "<!-- validador_dimp -->"
  echo "## bench/validador_dimp: the DIMP validator on a large file"
  echo
  echo "Measured $(date -u +%Y-%m-%d) by \`bench/validador_dimp.sh\`, RelWithDebInfo, $maquina,"
  echo "file on local disk and in the page cache; medians of three runs under GNU time."
  echo "File: $((bytes / 1000000)) MB, $linhas lines, mostly 1115 lines in consistent"
  echo "1100/1110 groups; the validator runs at log level 0 through libzuvcheck.so."
  echo
  echo "| command | seconds | MB/s | peak RSS |"
  echo "|---|---|---|---|"
  for r in "${resultados[@]}"; do
    rotulo="${r% * *}"; resto="${r##"$rotulo" }"; t="${resto% *}"; m="${resto#* }"
    echo "| \`$rotulo\` | $t | $(awk -v b="$bytes" -v t="$t" 'BEGIN { printf "%.0f", (t > 0 ? b / 1e6 / t : 0) }') | $((m / 1024)) MB |"
  done
  m="${medio##* }"
  echo
  echo "The same validator on a $((bytes_medio / 1000000)) MB file: peak RSS $((m / 1024)) MB, so memory"
  echo "does not grow with the file (one line buffer, one read buffer, the layout slots)."
  echo "<!-- /validador_dimp -->"
} > "$secao"
documento="$raiz/docs/benchmarks.md"
if grep -q '<!-- validador_dimp -->' "$documento"; then
  awk -v secao="$secao" '
    /<!-- validador_dimp -->/ { while ((getline l < secao) > 0) print l; pular = 1; next }
    /<!-- \/validador_dimp -->/ { pular = 0; next }
    !pular { print }' "$documento" > "$trabalho/doc" && cat "$trabalho/doc" > "$documento"
else
  { echo; cat "$secao"; } >> "$documento"
fi
cat "$secao"
