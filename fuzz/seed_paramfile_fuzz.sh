#!/usr/bin/env bash
# Seed corpus of the parameter-file fuzz target: a file of every row kind with
# odd spacing, quotes, comments, LF and CR LF line ends, and other sections.
# Usage: fuzz/seed_paramfile_fuzz.sh BUILD_DIR CORPUS_DIR
set -euo pipefail
corpus=${2:?corpus folder}
mkdir -p "$corpus"
printf '[Parameters]\nText=  "Arial"  \nInteger=12\nReal=0.123456\nChoice:A,B,C=Z\nYesNo=1\nFlag=7\nBounded=-60.01\n' \
  > "$corpus/every_kind"
printf '; comment\r\n[General]\r\nFont=x\r\n\r\n[ parameters ]\r\n integer = -99999999999 \r\nreal=1e999\r\nBOUNDED=\r\nchoice:a,b,c=\r\n' \
  > "$corpus/odd_spacing"
printf '[Parameters]\nReal=-1.5e-40\nText=%s\n[Parameters]\nInteger=2e3\n' "$(head -c 900 /dev/zero | tr '\0' 'a')" \
  > "$corpus/long_text"
