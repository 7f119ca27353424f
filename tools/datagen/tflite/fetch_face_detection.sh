#!/bin/sh
# Fetches the face-detection package, folds its short-range model to float32
# and writes it to OUT. Cached: does nothing when OUT exists. Without the
# package registry it says so and leaves OUT absent; the tests that need the
# model then skip.
# usage: fetch_face_detection.sh FLATC SCHEMA FOLD_SCRIPT WORKDIR OUT
set -u
flatc=$1 schema=$2 fold=$3 work=$4 out=$5
[ -f "$out" ] && exit 0
mkdir -p "$work" || exit 0
cd "$work" || exit 0
if ! ls mediapipe-face_detection-*.tgz >/dev/null 2>&1; then
  if ! command -v npm >/dev/null 2>&1 ||
     ! npm pack --silent @mediapipe/face_detection >/dev/null 2>&1; then
    echo "face-detection model not fetched (no npm or no registry); its tests skip"
    exit 0
  fi
fi
tar xzf mediapipe-face_detection-*.tgz package/face_detection_short_range.tflite &&
  "$flatc" --json --strict-json --raw-binary -o . "$schema" -- \
    package/face_detection_short_range.tflite &&
  /usr/bin/python3 "$fold" face_detection_short_range.json folded.json &&
  "$flatc" -b -o . "$schema" folded.json &&
  mv folded.tflite "$out" ||
  echo "face-detection model could not be folded; its tests skip"
exit 0
