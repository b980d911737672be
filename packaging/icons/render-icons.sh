#!/bin/sh
# Renders the PNG sizes of the program's icon from its SVG, after the drawing
# has changed. The PNGs are kept in the repository so that neither the build
# nor the package needs an SVG renderer; this needs rsvg-convert (librsvg2-bin).
set -eu
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" zr7v-configurator.svg --output "zr7v-configurator-$size.png"
done
