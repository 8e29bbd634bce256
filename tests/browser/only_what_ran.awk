# Drops from Node's test output the tests that --test-name-pattern left out:
# in TAP, the "# Subtest:" line before each, its "ok ... # SKIP test name does
# not match pattern" line and the YAML block after it; in the default reporter,
# the one line each.
/test name does not match pattern/ {
  held = ""
  skipping = 1
  next
}
/^ *# Subtest: / {
  printf "%s", held
  held = $0 "\n"
  skipping = 0
  next
}
skipping && /^ *(---|duration_ms:|type:|\.\.\.)/ {
  if ($0 ~ /^ *\.\.\.$/) skipping = 0
  next
}
{
  skipping = 0
  printf "%s", held
  held = ""
  print
}
END { printf "%s", held }
