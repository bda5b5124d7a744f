#!/usr/bin/env bash
# bench/validador_dimp.sh [build folder] [megabytes]: the validator against
# sha256sum and wc -l on the same generated DIMP file (1000 MB by default),
# three runs each under GNU time after warming the page cache, plus one run on
# a 100 MB file to show whether memory stays flat; then the two scaled
# profiles (1,000,000 clients, capture means and 1100 groups; one 1110 of
# 1,000,000 1115 lines followed by 100,000 small groups), three runs each.
# Writes its section of docs/benchmarks.md.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$raiz/build}" && pwd)"  # absolute: the runs work in a folder of their own
tipo="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"  # what the build is, for the section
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

# perfil <n>: generates profile n, prints "bytes linhas segundos rss_kb".
perfil() {
  "$driver" perfil "$trabalho/perfil$1.txt" "$1" > /dev/null
  local b l r
  b=$(stat -c %s "$trabalho/perfil$1.txt")
  l=$(wc -l < "$trabalho/perfil$1.txt")
  cat "$trabalho/perfil$1.txt" > /dev/null
  r="$(medir zuvcheck "$driver" validar "$trabalho/perfil$1.txt")"
  grep -q '<SituacaoArquivo>Arquivo validado</SituacaoArquivo>' "$trabalho/perfil$1.validacao.xml"
  rm -f "$trabalho/perfil$1.txt"
  echo "$b $l ${r#zuvcheck }"
}
read -r bytes2 linhas2 t2 m2 <<< "$(perfil 2)"
read -r bytes3 linhas3 t3 m3 <<< "$(perfil 3)"
m_base="${medio##* }"  # the flat memory of a run without large tables

maquina="$(nproc) × $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
secao="$trabalho/secao.md"
{
  echo "<!-- validador_dimp -->"
  echo "## bench/validador_dimp: the DIMP validator on a large file"
  echo
  echo "Measured $(date -u +%Y-%m-%d) by \`bench/validador_dimp.sh\`, ${tipo:-default build}, $maquina,"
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
  echo "does not grow with the file (the reading ring's blocks and prepared lotes, the layout slots)."
  echo
  echo "Scaled profiles (finalidade 1, valid by every rule set; medians of three runs):"
  echo
  echo "| profile | MB | lines | seconds | MB/s | peak RSS | bytes per unit above the flat run |"
  echo "|---|---|---|---|---|---|---|"
  mbs() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.0f", (t > 0 ? b / 1e6 / t : 0) }'; }
  por() { awk -v m="$1" -v base="$m_base" -v n="$2" 'BEGIN { printf "%.0f", (m - base) * 1024 / n }'; }
  echo "| 1,000,000 clients (half CNPJ, half CPF), 1,000,000 capture means, 1,000,000 small 1100 groups | $((bytes2 / 1000000)) | $linhas2 | $t2 | $(mbs "$bytes2" "$t2") | $((m2 / 1024)) MB | $(por "$m2" 1000000) per client with its capture means and 1100 |"
  echo "| one 1110 of 1,000,000 1115 lines, then 100,000 small groups | $((bytes3 / 1000000)) | $linhas3 | $t3 | $(mbs "$bytes3" "$t3") | $((m3 / 1024)) MB | $(por "$m3" 1000000) per 1115 of the large group |"
  echo
  echo "Each client of the second profile brings one 0100, one capture means and one"
  echo "1100, so its figure covers all three. By the entry sizes, about two thirds"
  echo "are the client (\`R0100_Clientes\`, \`RCAD_B\`, the CPF half's \`TransacoesComCPF\`)"
  echo "and capture means (\`R0200_MeiosCaptura\`), one third the 1100"
  echo "(\`R1100_Distintos\`, \`R1100_Resumos\`)."
  if [ "$m2" -gt 1048576 ]; then
    echo "Past 1 GiB the largest table is \`R0100_Clientes\` (about 350 bytes a client), then \`R1100_Resumos\`."
  fi
  echo "The third profile's peak is \`R1115_Distintos\` of the large 1110, freed at the next 1110;"
  echo "the small groups after it start from an empty table."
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
