#!/usr/bin/env bash
# scripts/check-format must fail on a drifting line that landed in any commit, not only the last:
# a clone gets a commit with a badly formatted line, then a clean commit on top.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GIT_AUTHOR_NAME=plant GIT_AUTHOR_EMAIL=plant@example.invalid
export GIT_COMMITTER_NAME=plant GIT_COMMITTER_EMAIL=plant@example.invalid
git clone --quiet "$root" "$work/tree"
cd "$work/tree"
scripts/check-format >/dev/null || { echo "check-format fails on the tree as it stands" >&2; exit 1; }
printf 'int plantedDrift( int a ){return a;}\n' >> src/Logging/Logging.cpp
git commit --quiet -am "a drifting line"
printf '// a clean line\n' >> src/Logging/Logging.h
git commit --quiet -am "a clean commit on top"
if scripts/check-format >/dev/null 2>&1; then
  echo "check-format missed a drifting line two commits back" >&2
  exit 1
fi
echo "the drifting line was caught"
