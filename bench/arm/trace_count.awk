# Counts executed guest instructions between the region marks in a qemu log
# of "-one-insn-per-tb -d in_asm,exec,nochain": "IN:" blocks name each
# translated instruction's address and word, "Trace" lines each execution.
function key(hex) { sub(/^0x/, "", hex); sub(/^0+/, "", hex); return hex }
/^0x[0-9a-f]+:  d5032e1f/ { split($1, a, ":"); mark[key(a[1])] = 1; next }
/^0x[0-9a-f]+:  d5032e3f/ { split($1, a, ":"); mark[key(a[1])] = 2; next }
/^Trace / {
  if (!match($0, /\[[0-9a-f]+\/[0-9a-f]+\//)) next
  s = substr($0, RSTART + 1, RLENGTH - 2); sub(/^[0-9a-f]+\//, "", s)
  m = mark[key(s)]
  if (m == 1) { if (open++ == 0) n = 0 }
  else if (m == 2) { if (open > 0 && --open == 0) { sum += n; regions++ } }
  else if (open > 0) n++
}
END { printf "regions %d instructions %d\n", regions, sum }
