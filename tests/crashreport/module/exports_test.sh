#!/usr/bin/env bash
# The built program's dynamic symbol table: it defines exactly the functions
# platform/crashreport/exports.list exports, and nothing else of its own.
#   exports_test.sh <path-to-program>
# Besides the list, the linker puts two kinds of symbol there that are not
# the program's to choose, and this test lets them through by name or by
# checking that a shared library the program uses defines them too:
#   - its own markers __bss_start, _edata and _end;
#   - a definition the program shares with a library: a copy of a library's
#     data (environ, stderr, a vtable, marked name@VERSION; xcb_randr_id, in
#     the bss from a library without symbol versions), a template function
#     both compiled (std::string's members, marked weak) or a template's
#     static object both use (std::make_shared's tag, a GNU unique object,
#     u), which the linker must export so that the library's uses bind to the
#     same one.
set -euo pipefail
program=$1
want=(TraceProcess __cxa_throw pthread_create)
linker=(__bss_start _edata _end)
fail() { echo "FAIL: $*"; exit 1; }

# "type name" per defined dynamic symbol, name with any @VERSION.
table=$(nm -D --defined-only "$program" | awk '{print $(NF-1), $NF}')
[[ -n $table ]] || fail "no dynamic symbols in $program"

# Global functions (T): exactly the list.
got=$(awk '$1 == "T" {print $2}' <<<"$table" | sort)
extra=$(comm -23 <(echo "$got") <(printf '%s\n' "${want[@]}" | sort))
missing=$(comm -13 <(echo "$got") <(printf '%s\n' "${want[@]}" | sort))
[[ -z $missing ]] || fail "not exported: ${missing//$'\n'/ }"
[[ -z $extra ]] ||
  fail "$(wc -l <<<"$extra") more functions exported, such as $(head -n 5 <<<"$extra" | paste -sd ' ')"

# Every other symbol: the linker's own, or shared with a library.
shared=$(mktemp)
trap 'rm -f "$shared"' EXIT
for library in $(ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// {print $3}'); do
  nm -D --defined-only "$library" | awk '{sub(/@.*/, "", $NF); print $NF}'
done >"$shared"
others=$(awk -v linker="${linker[*]}" '
  BEGIN { split(linker, names, " "); for (i in names) own[names[i]] = 1 }
  FNR == NR { shared[$0] = 1; next }
  $1 == "T" || ($2 in own) { next }
  {
    bare = $2; sub(/@.*/, "", bare)
    if ($1 !~ /^[WVBu]$/ && $2 !~ /@/) { print "FAIL: " $2 " (" $1 ") is exported and is neither weak nor a library copy"; bad = 1 }
    else if (!(bare in shared)) { print "FAIL: " $2 " (" $1 ") is exported and no library the program uses defines it"; bad = 1 }
    else count++
  }
  END { if (bad) exit 1; print count + 0 }' "$shared" - <<<"$table") || { echo "$others"; exit 1; }
echo "exported: ${want[*]}; $others shared with libraries; the linker's ${linker[*]}"
echo PASS
