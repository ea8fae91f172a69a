#!/usr/bin/env bash
# The 64-bit program's main window under Wine at another density than the
# 120 pixels per inch its layout is made for. The layout's font height
# scales by the ratio of densities, and every stored position and size by
# the ratio of that font's text height, as GDI measures it here, to the
# stored text height; the window's own place on the screen stays as stored.
# The expectations come from the stored numbers and the probe's own
# measurement of the font, not from the program.
#   tools/xvfb-session tests/windows/scaling_test.sh <Quorvik.exe> <probe.exe> <prefix-dir>
# The prefix must be made first, at its density (wine_prefix.sh --dpi <n>).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"
source "$here/window_session.sh"

program_session "<Quorvik.exe> <probe.exe> <prefix-dir>" 3 "$@"
require_prefix "wine_prefix.sh --dpi <n>"

# muldiv <a> <b> <c>: a*b/c rounded half away from zero, as Win32's MulDiv
# (c > 0).
muldiv() {
  local product=$(($1 * $2))
  if ((product < 0)); then
    echo $((-((-2 * product + $3) / (2 * $3))))
  else
    echo $(((2 * product + $3) / (2 * $3)))
  fi
}

# What the layout stores: its density, text height and font height, the
# form's client size, the controls' bounds (class, left, top, width, height,
# caption) and the list's column widths.
stored_dpi=120
stored_text_height=16
stored_font_height=-14
stored_client="295 160"
stored_controls=("SysListView32 0 48 295 112 " "Button 8 6 169 17 Show Checkboxes"
                 "Button 8 26 165 17 No Checkboxes" "Button 192 14 90 26 Help")
stored_columns=(130 130)

stop_wine  # a session of its own, on this display

ask dpi
dpi=$(field logpixelsy)
[[ $dpi =~ ^[0-9]+$ && $dpi != "$stored_dpi" ]] ||
  fail "the prefix's density is '$dpi': this test needs one other than the layout's $stored_dpi"
font_height=$(muldiv "$stored_font_height" "$dpi" "$stored_dpi")
ask font Arial "$font_height"
expect "face answering Arial $font_height" Arial "$(field face)"
text_height=$(field height)
[[ $text_height =~ ^[0-9]+$ && $text_height != "$stored_text_height" ]] ||
  fail "Arial $font_height measures '$text_height' high at $dpi per inch: nothing would scale"
echo "$dpi per inch: font height $font_height, text height $text_height (stored $stored_text_height)"
scaled() {  # scaled <stored numbers...>: each scaled, on one line
  local out=() value
  for value; do out+=("$(muldiv "$value" "$text_height" "$stored_text_height")"); done
  echo "${out[*]}"
}

start_program "$exe"

ask window "$main"
expect "window's left and top (not scaled)" "560 335" "$(field rect | cut -d' ' -f1-2)"
read -r width height <<<"$stored_client"
expect "client size ($stored_client scaled)" "$(scaled "$width" "$height")" "$(field client)"

ask children "$main"
children=$answer
for control in "${stored_controls[@]}"; do
  read -r class x y w h text <<<"$control"
  place=$(scaled "$x" "$y" "$w" "$h")
  grep -q " class $class .* place $place center .* text ${text}\$" <<<"$children" ||
    fail "no $class '$text' at $place (stored $x $y $w $h, scaled); children: $children"
done

ask listview "$main"
expect "columns" "${#stored_columns[@]}" "$(field columns)"
for index in "${!stored_columns[@]}"; do
  expect "column $((index + 1)) width (${stored_columns[index]} scaled)" \
    "$(scaled "${stored_columns[index]}")" "$(field "column $index" | cut -d' ' -f2)"
done

# Ended by cleanup with the rest of the prefix's session: closing cleanly is
# the other window test's, and a closing window costs Wine seconds here.
echo "PASS: scaling at $dpi per inch in $((SECONDS - start)) s"
