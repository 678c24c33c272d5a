#!/usr/bin/env bash
# scripts/check-format must fail on a drifting line that landed in any commit, not only the last:
# a clone gets a commit with a badly formatted line, then a clean commit on top. Only the lines of
# those two commits are checked (the tree as it stands is the CI's own check), so that the test does
# not format every file since the gate twice.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GIT_AUTHOR_NAME=plant GIT_AUTHOR_EMAIL=plant@example.invalid
export GIT_COMMITTER_NAME=plant GIT_COMMITTER_EMAIL=plant@example.invalid
git clone --quiet "$root" "$work/tree"
cd "$work/tree"
base=$(git rev-parse HEAD)
scripts/check-format "$base" >/dev/null || { echo "check-format fails on an unchanged tree" >&2; exit 1; }
printf 'int plantedDrift( int a ){return a;}\n' >> src/Logging/Logging.cpp
git commit --quiet -am "a drifting line"
printf '// a clean line\n' >> src/Logging/Logging.h
git commit --quiet -am "a clean commit on top"
if scripts/check-format "$base" >/dev/null 2>&1; then
  echo "check-format missed a drifting line two commits back" >&2
  exit 1
fi
echo "the drifting line was caught"
