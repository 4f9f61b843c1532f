#!/bin/sh
# What a merge read is freed behind it on a thread of its own: a program ending right after
# a merge of real files must end cleanly every time (a crash at exit showed about one run in ten).
# $1: the sheet tool, $2: the folder of qpdf's test files.
set -u
tool=$1
corpus=${BREVANE_QPDF_CORPUS:-$2}
if [ ! -d "$corpus" ]; then
  echo "the qpdf corpus is not here (set BREVANE_QPDF_CORPUS)"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
i=0
while [ $i -lt 60 ]; do
  "$tool" merge "$out/merged.pdf" "D:20261229000000Z" "$corpus/11-pages.pdf" "$corpus/comment-annotation.pdf" \
    "$corpus/add-attachments-1.pdf" "$corpus/11-pages-with-labels.pdf" > /dev/null
  rc=$?
  if [ $rc -ne 0 ]; then
    echo "run $i ended with $rc"
    exit 1
  fi
  i=$((i + 1))
done
qpdf --check "$out/merged.pdf" > /dev/null || { echo "the merged file does not pass qpdf --check"; exit 1; }
