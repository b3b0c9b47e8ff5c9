#!/usr/bin/env bash
# Checks what scripts/setup.sh does for each kind of account: root installs
# the missing packages, an ordinary account installs them through sudo, and
# one with no way to become root is told which packages are missing and the
# command that installs them (and setup.sh fails).
#
#   tests/scripts/test_setup.sh [SETUP_SH]
#
# SETUP_SH runs with a PATH of stand-ins only: "id" answers the case's user
# number, "dpkg-query" reports the case's packages as missing, and
# "apt-get" and "sudo" (when the case has one) only note how they were
# called. Nothing is installed. Prints one line per case; exits non-zero
# when any case fails.
set -u
here=$(cd "$(dirname "$0")" && pwd)
setup=${1:-$here/../../scripts/setup.sh}
bash_bin=$(command -v bash)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failed=0
n=0
# Columns: name | user number | sudo (yes/no) | missing packages | expected
# exit status | expected install command (- for none) | words the message must hold
cases=(
  "ordinary account without sudo, packages missing|1000|no|cmake xdotool|1|-|cmake xdotool apt-get install"
  "ordinary account with sudo|1000|yes|xdotool|0|sudo apt-get install -y --no-install-recommends xdotool|"
  "root|0|no|xdotool|0|apt-get install -y --no-install-recommends xdotool|"
  "nothing missing, no sudo|1000|no||0|-|"
)
k=0
for row in "${cases[@]}"; do
  IFS='|' read -r name uid sudo missing status_want install words <<<"$row"
  k=$((k + 1))
  n=$((n + 1))
  bin="$tmp/case$k/bin"
  calls="$tmp/case$k/calls"
  mkdir -p "$bin"
  : >"$calls"
  ln -s "$(command -v grep)" "$bin/grep"
  cat >"$bin/id" <<EOF
#!$bash_bin
[ "\$1" = -u ] && { echo $uid; exit 0; }
echo "unexpected: id \$*" >&2; exit 1
EOF
  cat >"$bin/dpkg-query" <<EOF
#!$bash_bin
for p in $missing; do [ "\${!#}" = "\$p" ] && exit 1; done
printf 'install ok installed'
EOF
  cat >"$bin/apt-get" <<EOF
#!$bash_bin
echo "apt-get \$*" >>"$calls"
EOF
  if [ "$sudo" = yes ]; then
    cat >"$bin/sudo" <<EOF
#!$bash_bin
echo "sudo \$*" >>"$calls"
EOF
  fi
  chmod +x "$bin/id" "$bin/dpkg-query" "$bin/apt-get"
  [ "$sudo" = yes ] && chmod +x "$bin/sudo"
  status=0
  out=$(PATH="$bin" "$bash_bin" "$setup" 2>&1 </dev/null) || status=$?
  last=$(grep install "$calls" | tail -n 1)
  problems=""
  [ "$status" = "$status_want" ] || problems+=" exit status $status (expected $status_want);"
  if [ "$install" = - ]; then
    [ -z "$last" ] || problems+=" it ran: $last;"
  else
    [ "$last" = "$install" ] || problems+=" ran '${last}', expected '$install';"
  fi
  for w in $words; do
    grep -qw -- "$w" <<<"$out" || problems+=" the message lacks '$w';"
  done
  if [ -z "$problems" ]; then
    echo "ok   - $name"
  else
    echo "FAIL - $name:$problems it wrote: $(echo "$out" | tr '\n' ' ')"
    failed=$((failed + 1))
  fi
done

if [ "$failed" -gt 0 ]; then
  echo "$failed of $n cases failed"
  exit 1
fi
echo "all $n cases passed"
