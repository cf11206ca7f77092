#!/usr/bin/env bash
# Makes the four sound cues in Resources/Sounds/ with sox (run once; the files are committed).
#   Tink  recording starts          Pop    recording stops
#   Basso recognition failed        Glass  a call is offered for recording
set -euo pipefail
cd "$(dirname "$0")/../Resources/Sounds"
fmt=(-r 22050 -c 1 -b 16 -e signed-integer)
sox -n "${fmt[@]}" Tink.wav  synth 0.12 sine 2093 sine 4186 remix 1,2 fade q 0.002 0.12 0.1 vol 0.5
sox -n "${fmt[@]}" Pop.wav   synth 0.09 sine 900:380 fade q 0.003 0.09 0.07 vol 0.6
sox -n "${fmt[@]}" Basso.wav synth 0.35 square 110 lowpass 900 fade q 0.01 0.35 0.25 vol 0.35
sox -n "${fmt[@]}" Glass.wav synth 0.6 sine 1319 sine 2637 remix 1,2 fade q 0.002 0.6 0.55 vol 0.45
